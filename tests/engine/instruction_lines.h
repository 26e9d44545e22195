// Writes an instructions record as an instruction text file, line by line in
// the reader's order, so tests can round-trip records and mutate single lines
// (and the fuzz seeds start from good files). No test framework here.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tn_instructions.h"

// The format attribute lets the compiler check the arguments against the format string. Output
// longer than 2047 characters is cut by vsnprintf.
inline std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// Each line puts its values first and its keyword last. Colour spaces map 2 to 1, 17 to 2, 19 to 3
// and anything else to 0. Formats map 2 to BMP, 15 to JFIF, 16 to FPX and anything else to TIFF.
// Empty profile names are written as NONE.
inline std::vector<std::string> InstructionLines(const TNInstructionRecord& r) {
  auto space = [](std::int32_t s) { return s == 2 ? 1 : s == 17 ? 2 : s == 19 ? 3 : 0; };
  auto format = [](std::int32_t f) { return f == 2 ? "BMP" : f == 15 ? "JFIF" : f == 16 ? "FPX" : "TIFF"; };
  auto text = [](const char* t) { return std::string(*t ? t : "NONE"); };
  std::vector<std::string> l;
  for (int s = 0; s < TN_SWITCH_COUNT; ++s) l.push_back(Fmt("%s Switch%d", r.switches[s] ? "ON" : "OFF", s));
  l.push_back(Fmt("%d InputInMemory", r.inputInMemory));
  l.push_back(Fmt("%d OutputInMemory", r.outputInMemory));
  l.push_back(Fmt("%d InputSpace", space(r.inputColourSpace)));
  l.push_back(Fmt("%d OutputSpace", space(r.outputColourSpace)));
  l.push_back(Fmt("%s InputPath", r.inputPath));
  l.push_back(Fmt("%s OutputPath", r.outputPath));
  l.push_back(Fmt("%s InputFormat", format(r.inputFormat)));
  l.push_back(Fmt("%s OutputFormat", format(r.outputFormat)));
  l.push_back(text(r.sourceProfileName) + " Source");
  l.push_back(text(r.destinationProfileName) + " Destination");
  l.push_back(text(r.secondSourceProfileName) + " Source2");
  l.push_back(text(r.secondDestinationProfileName) + " Destination2");
  l.push_back(Fmt("%d Intent", r.intentCode));
  l.push_back(Fmt("%d %d Noise", r.noiseChannels, r.noiseStrength));
  // %.9g for floats and %.17g for doubles print enough digits to read back the exact same value.
  l.push_back(Fmt("%.9g %.9g DensityOffsets", r.densityOffsets[0], r.densityOffsets[1]));
  // The targets go out in the order 4, 3, 1, 2, which follows the reader's order and not the field
  // numbers.
  l.push_back(Fmt("%.17g Target4", r.targetParameter4));
  l.push_back(Fmt("%.17g Target3", r.targetParameter3));
  l.push_back(Fmt("%.17g Target1", r.targetParameter1));
  l.push_back(Fmt("%.17g Target2", r.targetParameter2));
  l.push_back(Fmt("%.9g %.9g BalanceAdjust", r.balanceAdjustments[0], r.balanceAdjustments[1]));
  l.push_back(Fmt("%d SizeMode", r.printSize.mode));
  l.push_back(Fmt("%d SizeEdge", r.printSize.edge));
  l.push_back(Fmt("%.9g SizeValue", r.printSize.value));
  l.push_back(Fmt("%u %u %u %u Crop", r.cropRect[0], r.cropRect[1], r.cropRect[2], r.cropRect[3]));
  l.push_back(Fmt("%.9g %u Rotation", r.rotationAngle, r.rotationFillWhite));
  l.push_back(Fmt("%.9g %.9g %.9g %.9g %.9g %.9g %.9g Gammas", r.threeToneGammas[0], r.threeToneGammas[1],
                  r.threeToneGammas[2], r.fourToneGammas[0], r.fourToneGammas[1], r.fourToneGammas[2],
                  r.fourToneGammas[3]));
  l.push_back(Fmt("%u %u Bits", r.sourceChainOptions.bits, r.destinationChainOptions.bits));
  l.push_back(Fmt("%d BalanceTable", r.balanceTableReference));
  l.push_back(Fmt("%d Quality", r.outputQuality));
  l.push_back(Fmt("%.9g Stage", r.stageValue));
  // The stage parameters are written as [0], [2], [1]. UnusualRecord gives them three different
  // values, so a swap would show up.
  l.push_back(Fmt("%.9g %.9g %.9g StageParameters", r.stageParameters[0], r.stageParameters[2],
                  r.stageParameters[1]));
  l.push_back(Fmt("%.9g BalanceLevel", r.balanceLevelFactor));
  l.push_back(Fmt("%d %u %u Morph", r.morphMode, r.morphWindow, r.morphByte));
  const TNRedEyeRegions& e = r.redEyeRegions;
  l.push_back(Fmt("%u %u RedEye", e.pointCheck, e.count));
  l.push_back(Fmt("%d %d %d %d RedEyeBounds", e.minX, e.minY, e.maxX, e.maxY));
  std::string points;
  // Every entry of points is written whatever count says, each followed by a space before the
  // keyword.
  for (const auto& p : e.points) points += Fmt("%d %d ", p[0], p[1]);
  l.push_back(points + "RedEyePoints");
  l.push_back(Fmt("%d %u FpxRead", r.fpxReadOptions.mode, r.fpxReadOptions.resolution));
  l.push_back(Fmt("%u %u %d %d FpxWrite", r.fpxWriteOptions.first, r.fpxWriteOptions.second,
                  r.fpxWriteOptions.third, r.fpxWriteOptions.fourth));
  l.push_back(Fmt("%u %u %u %u Placement", r.placementRect[0], r.placementRect[1], r.placementRect[2],
                  r.placementRect[3]));
  l.push_back(Fmt("%d %u Size2", r.printSize2.mode, r.printSize2.keep));
  l.push_back(Fmt("%.9g %.9g Size2Values", r.printSize2.first, r.printSize2.second));
  l.push_back(Fmt("%u TwoStage", r.twoStage));
  l.push_back(Fmt("%.9g %.9g %.9g Unsharp", r.unsharpTuning[0], r.unsharpTuning[1], r.unsharpTuning[2]));
  l.push_back(Fmt("%u %d %d %u Median", r.medianTuning.count, r.medianTuning.level, r.medianTuning.mode,
                  r.medianTuning.check));
  return l;
}

// Writes only the first `count` lines, each ending in a newline, so tests can build files cut
// short at any line.
inline std::string JoinLines(const std::vector<std::string>& lines, std::size_t count = SIZE_MAX) {
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < count; ++i) text += lines[i] + "\n";
  return text;
}

// A record whose every field read from the file differs from the default.
inline TNInstructionRecord UnusualRecord() {
  TNInstructionRecord r;
  // Sets switches 0, 3, 6 and so on.
  for (int s = 0; s < TN_SWITCH_COUNT; s += 3) r.switches[s] = 1;
  r.inputInMemory = 1;
  r.inputColourSpace = TN_RECORD_DENSITY;
  r.outputColourSpace = TN_RECORD_PHOTO_YCC;
  std::snprintf(r.inputPath, sizeof r.inputPath, "C:\\images\\in.tif");
  std::snprintf(r.outputPath, sizeof r.outputPath, "out.jpg");
  r.inputFormat = TN_FORMAT_FPX;
  r.outputFormat = TN_FORMAT_JPEG;
  std::snprintf(r.sourceProfileName, sizeof r.sourceProfileName, "/profiles/src.icc");
  std::snprintf(r.secondDestinationProfileName, sizeof r.secondDestinationProfileName, "dst2.icc");
  r.intentCode = 3;
  r.noiseChannels = 1;
  r.noiseStrength = 2;
  r.densityOffsets[0] = -0.25f;
  r.densityOffsets[1] = 0.125f;
  r.targetParameter4 = 1.5;
  r.targetParameter3 = 0.1;
  r.targetParameter1 = -3.0;
  r.targetParameter2 = 7.75;
  r.balanceAdjustments[0] = 0.5f;
  r.balanceAdjustments[1] = -0.5f;
  r.printSize = {3, 1, 250.5f};
  r.cropRect[0] = 1, r.cropRect[1] = 2, r.cropRect[2] = 300, r.cropRect[3] = 65535;
  r.rotationAngle = -90.0f;
  r.rotationFillWhite = 1;
  r.threeToneGammas[1] = 2.2f;
  r.fourToneGammas[3] = 0.45f;
  r.sourceChainOptions = {5, 12};
  r.destinationChainOptions = {7, 32};
  r.balanceTableReference = 2;
  r.outputQuality = 90;
  r.stageValue = 1.25f;
  r.stageParameters[0] = 1.0, r.stageParameters[1] = 2.0, r.stageParameters[2] = 3.0;
  r.balanceLevelFactor = -4.5f;
  r.morphMode = 2, r.morphWindow = 7, r.morphByte = 0;
  r.redEyeRegions = {1, 0, 3, -5, -6, 700, 800, {{1, 2}, {3, 4}, {5, 6}}};
  // The record also sets an entry at index 9, so the written point list must carry points beyond
  // those given in the brace list.
  r.redEyeRegions.points[9][0] = -9;
  r.fpxReadOptions = {1, 4};
  r.fpxWriteOptions = {7, 80, 11, -12};
  r.placementRect[2] = 10, r.placementRect[3] = 20;
  r.printSize2 = {1, 1, 50.0f, 75.0f};
  r.twoStage = 1;
  r.unsharpTuning[0] = 100.0f, r.unsharpTuning[1] = 2.0f, r.unsharpTuning[2] = 4.0f;
  // The values appear in the same order as the Median line writes them: count, level, mode, check.
  r.medianTuning = {1, 4, 200, 1};
  return r;
}
