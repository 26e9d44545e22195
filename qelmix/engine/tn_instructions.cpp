/*
 * Moves instruction records between their internal and public forms and works out what they ask
 * for. CopyFields serves both copy directions. The tree choice maps the processing switches to a
 * tree number and refuses combinations that no tree serves. DefaultProfiles fills empty profile
 * names from the colour spaces. ValidateInstructions applies the value rules, collecting a status
 * instead of stopping at the first failure, and clears some fields whose switch is off. The
 * encoder and decoder walk every field of the public struct and write or read each one as
 * little-endian bytes at that field's own offset.
 */
#include "engine/tn_instructions.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "qelmix.h"
#include "engine/tn_engine_status.h"
#include "engine/tn_exportframe.h"
#include "engine/tn_library.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_samples.h"

// Copies at most TN_INSTRUCTION_TEXT_SIZE - 1 characters and always ends the copy with a NUL, so a
// source that fills its whole field with no NUL loses its last character.
void TNCopyRecordText(char (&to)[TN_INSTRUCTION_TEXT_SIZE], const char (&from)[TN_INSTRUCTION_TEXT_SIZE]) {
  const std::size_t n = strnlen(from, TN_INSTRUCTION_TEXT_SIZE - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

namespace {

template <class To, class From>
void CopyFields(To& to, const From& from) {
  // One template serves both directions, and text fields pass through TNCopyRecordText, so the
  // destination's texts always end with a NUL. reservedBlock is the only reserved field copied;
  // the other reserved fields listed in VisitInstructionFields keep what the destination held.
  std::memcpy(to.switches, from.switches, sizeof to.switches);
  std::memcpy(to.reservedBlock, from.reservedBlock, sizeof to.reservedBlock);
  to.inputInMemory = from.inputInMemory;
  to.outputInMemory = from.outputInMemory;
  TNCopyRecordText(to.inputPath, from.inputPath);
  TNCopyRecordText(to.outputPath, from.outputPath);
  to.inputFormat = from.inputFormat;
  to.outputFormat = from.outputFormat;
  TNCopyRecordText(to.sourceProfileName, from.sourceProfileName);
  TNCopyRecordText(to.destinationProfileName, from.destinationProfileName);
  to.intentCode = from.intentCode;
  to.noiseChannels = from.noiseChannels;
  to.noiseStrength = from.noiseStrength;
  to.targetParameter1 = from.targetParameter1;
  to.targetParameter2 = from.targetParameter2;
  to.targetParameter3 = from.targetParameter3;
  to.targetParameter4 = from.targetParameter4;
  for (int i = 0; i < 2; ++i) {
    to.densityOffsets[i] = from.densityOffsets[i];
    to.balanceAdjustments[i] = from.balanceAdjustments[i];
  }
  to.printSize.mode = from.printSize.mode;
  to.printSize.edge = from.printSize.edge;
  to.printSize.value = from.printSize.value;
  for (int i = 0; i < 4; ++i) {
    to.cropRect[i] = from.cropRect[i];
    to.placementRect[i] = from.placementRect[i];
    to.fourToneGammas[i] = from.fourToneGammas[i];
  }
  to.rotationAngle = from.rotationAngle;
  to.rotationFillWhite = from.rotationFillWhite;
  for (int i = 0; i < 3; ++i) {
    to.threeToneGammas[i] = from.threeToneGammas[i];
    to.stageParameters[i] = from.stageParameters[i];
    to.unsharpTuning[i] = from.unsharpTuning[i];
  }
  to.balanceTableReference = from.balanceTableReference;
  to.sourceChainOptions.sampleType = from.sourceChainOptions.sampleType;
  to.sourceChainOptions.bits = from.sourceChainOptions.bits;
  to.destinationChainOptions.sampleType = from.destinationChainOptions.sampleType;
  to.destinationChainOptions.bits = from.destinationChainOptions.bits;
  to.stageValue = from.stageValue;
  to.balanceLevelFactor = from.balanceLevelFactor;
  to.morphMode = from.morphMode;
  to.morphWindow = from.morphWindow;
  to.morphByte = from.morphByte;
  to.redEyeRegions.pointCheck = from.redEyeRegions.pointCheck;
  to.redEyeRegions.count = from.redEyeRegions.count;
  to.redEyeRegions.minX = from.redEyeRegions.minX;
  to.redEyeRegions.minY = from.redEyeRegions.minY;
  to.redEyeRegions.maxX = from.redEyeRegions.maxX;
  to.redEyeRegions.maxY = from.redEyeRegions.maxY;
  for (int i = 0; i < TN_RED_EYE_POINTS; ++i) {
    to.redEyeRegions.points[i][0] = from.redEyeRegions.points[i][0];
    to.redEyeRegions.points[i][1] = from.redEyeRegions.points[i][1];
  }
  to.inputColourSpace = from.inputColourSpace;
  to.outputColourSpace = from.outputColourSpace;
  to.fpxReadOptions.mode = from.fpxReadOptions.mode;
  to.fpxReadOptions.resolution = from.fpxReadOptions.resolution;
  to.fpxWriteOptions.first = from.fpxWriteOptions.first;
  to.fpxWriteOptions.second = from.fpxWriteOptions.second;
  to.fpxWriteOptions.third = from.fpxWriteOptions.third;
  to.fpxWriteOptions.fourth = from.fpxWriteOptions.fourth;
  TNCopyRecordText(to.secondSourceProfileName, from.secondSourceProfileName);
  TNCopyRecordText(to.secondDestinationProfileName, from.secondDestinationProfileName);
  to.printSize2.mode = from.printSize2.mode;
  to.printSize2.keep = from.printSize2.keep;
  to.printSize2.first = from.printSize2.first;
  to.printSize2.second = from.printSize2.second;
  to.twoStage = from.twoStage;
  to.medianTuning.mode = from.medianTuning.mode;
  to.medianTuning.count = from.medianTuning.count;
  to.medianTuning.level = from.medianTuning.level;
  to.medianTuning.check = from.medianTuning.check;
}

// Tree numbers by the index of the switch bits.
constexpr std::uint8_t kTreeByIndex[16] = {0, 1, 2, 2, 3, 5, 7, 7, 4, 6, 8, 8, 4, 6, 8, 8};

// Every switch-driven refusal throws TN_TREE_CHOICE with a detail and no text.
[[noreturn]] void ThrowTreeChoice(std::int32_t detail) { TNThrowStatus(TN_TREE_CHOICE, detail, nullptr); }

// Steps 1 and 2 of the choice: the tree number the switches select.
int TreeNumber(const TNInstructionRecord& r) {
  // The index bits are 1 for sharpness, 2 for noise, 4 for any of the three balance switches and 8
  // for balance adjust. Traced through kTreeByIndex, sharpness plus balance adjust gives 9 and
  // tree 6. With the noise bit set, the sharpness bit never changes the tree (2 and 3 both give
  // 2). Once bit 8 is set, bit 4 makes no difference (12 gives 4, like 8).
  int index = 0;
  if (r.SwitchOn(TN_SW_SHARPNESS)) index |= 1;
  if (r.SwitchOn(TN_SW_NOISE)) index |= 2;
  if (r.SwitchOn(TN_SW_AUTO_BALANCE) || r.SwitchOn(TN_SW_BALANCE_LEVEL) || r.SwitchOn(TN_SW_BALANCE_TABLE))
    index |= 4;
  if (r.SwitchOn(TN_SW_BALANCE_ADJUST)) index |= 8;

  // Colour matching is required by any selected stage, by a balance table switch of 1, or by any
  // switch from the three-tone gamma through target 2 set to 1. Without it the choice fails with
  // detail 300 before any tree is returned.
  bool needsColourMatch = index != 0 || r.SwitchIs1(TN_SW_BALANCE_TABLE);
  for (int s = TN_SW_THREE_TONE_GAMMA; s <= TN_SW_TARGET_2; ++s) needsColourMatch |= r.SwitchIs1(s);
  if (needsColourMatch && !r.SwitchOn(TN_SW_COLOUR_MATCH)) ThrowTreeChoice(300);

  if (index != 0) return kTreeByIndex[index];
  // With no stage selected, the tree depends on colour matching alone: 9 without it; 11 when
  // either side is density or morphology is set; 0 otherwise.
  if (!r.SwitchIs1(TN_SW_COLOUR_MATCH)) return 9;
  const bool density = r.inputColourSpace == TN_RECORD_DENSITY || r.outputColourSpace == TN_RECORD_DENSITY;
  return density || r.SwitchIs1(TN_SW_MORPHOLOGY) ? 11 : 0;
}

// Step 4: switch combinations that no tree serves.
void CheckCombinations(const TNInstructionRecord& r) {
  // The tests run in a fixed order and the first one that holds is thrown. Morphology with median
  // therefore reports 366 even when density output would also refuse the median.
  const bool median = r.SwitchIs1(TN_SW_MEDIAN);
  const bool unsharp = r.SwitchIs1(TN_SW_UNSHARP);
  const bool densityOut = r.outputColourSpace == TN_RECORD_DENSITY;
  const bool sharpOrNoise = r.SwitchIs1(TN_SW_SHARPNESS) || r.SwitchIs1(TN_SW_NOISE);
  if (r.SwitchIs1(TN_SW_MORPHOLOGY) && median) ThrowTreeChoice(366);
  if (densityOut && median) ThrowTreeChoice(368);
  if (densityOut && unsharp) ThrowTreeChoice(367);
  if (sharpOrNoise && median) ThrowTreeChoice(368);
  if (sharpOrNoise && unsharp) ThrowTreeChoice(367);
  if (r.SwitchIs1(TN_SW_MORPHOLOGY) && !r.SwitchOn(TN_SW_COLOUR_MATCH)) ThrowTreeChoice(300);
}

// One side of the default profiles.
void DefaultSide(const char* common, std::int32_t space, char (&first)[TN_INSTRUCTION_TEXT_SIZE],
                 const char (&second)[TN_INSTRUCTION_TEXT_SIZE]) {
  // When both names are empty, a refused space fails, Photo YCC gets the common folder joined to
  // the Photo YCC profile name, and any other space stays empty. When either name is given, a
  // Photo YCC or refused space fails.
  if (first[0] == '\0' && second[0] == '\0') {
    if (space == TN_RECORD_REFUSED_SPACE) TNThrowStatus(TN_TREE_CHOICE, TN_DETAIL_NONE, nullptr);
    if (space == TN_RECORD_PHOTO_YCC) {
      // `first` is a reference to the array, so sizeof gives the whole field and not a pointer's
      // size.
      const int n = std::snprintf(first, sizeof first, "%s%s", common, kTNPhotoYccProfile);
      if (n < 0 || n >= static_cast<int>(sizeof first)) {
        // On truncation the name is cleared, so no partial path is left behind.
        first[0] = '\0';
        TNThrowStatus(TN_VALUE_RANGE, TN_DETAIL_TEXT, "Common folder too long for a profile name");
      }
    }
  } else if (space == TN_RECORD_PHOTO_YCC || space == TN_RECORD_REFUSED_SPACE) {
    TNThrowStatus(TN_TREE_CHOICE, TN_DETAIL_NONE, nullptr);
  }
}

}  // namespace

void CopyCStructToRecord(TNInstructionRecord& record, const TNInstructions& instructions) {
  CopyFields(record, instructions);
}

void CopyRecordToCStruct(const TNInstructionRecord& record, TNInstructions& instructions) {
  CopyFields(instructions, record);
}

void DefaultProfiles(TNInstructionRecord& record) {
  char common[kTNFolderSize];
  // The common-files folder is read once for both sides. The input side runs first, so its failure
  // is the one thrown when both sides would fail.
  TNReadDataLocation(kTNCommonFilesLocation, common, sizeof common);
  DefaultSide(common, record.inputColourSpace, record.sourceProfileName, record.secondSourceProfileName);
  DefaultSide(common, record.outputColourSpace, record.destinationProfileName,
              record.secondDestinationProfileName);
}

int ChooseTreeIndex(const TNInstructionRecord& record) {
  // TreeNumber runs before CheckCombinations, so a missing colour match is reported ahead of any
  // combination refusal.
  const int tree = TreeNumber(record);
  CheckCombinations(record);
  return tree;
}

void TNTreeFilePath(char* path, std::size_t size, int tree) {
  char folder[kTNFolderSize];
  TNReadDataLocation(kTNToolboxFilesLocation, folder, sizeof folder);
  char name[16];
  TNTreeFileName(tree, name, sizeof name);
  // The path is the toolbox folder followed by the tree's file name. A result that does not fit
  // `size` throws TN_VALUE_RANGE instead of returning a cut path.
  const int n = std::snprintf(path, size, "%s%s", folder, name);
  if (n < 0 || static_cast<std::size_t>(n) >= size)
    TNThrowStatus(TN_VALUE_RANGE, TN_DETAIL_TEXT, "Toolbox folder too long for a tree path");
}

void ChooseTreeFile(char* path, std::size_t size, const TNInstructionRecord& record) {
  // The path is written before the combinations are checked, so `path` is already filled even when
  // CheckCombinations then throws.
  TNTreeFilePath(path, size, TreeNumber(record));
  CheckCombinations(record);
}

bool CheckFpxInput(const TNInstructionRecord& record) {
  // True means the FlashPix input is refused. Modes 0 and 3 are always refused, mode 1 is decided
  // below, and any other mode is never refused.
  switch (record.fpxReadOptions.mode) {
    case 0:
    case 3:
      return true;
    case 1: {
      // Refused unless the level asked for is the full resolution (the
      // file's count is index + 1); a file that cannot be read is refused.
      TNFpxInfo info;
      if (TNGetFpxInfo(record.inputPath, &info) != 0) return true;
      // For example, a file with three levels passes only when resolution is 2.
      return info.resolutionCount != record.fpxReadOptions.resolution + 1;
    }
    default:
      return false;
  }
}

// Bits 0 to 8 map to 8-bit samples, 9 to 16 to 16-bit and 17 to 32 to 32-bit. 33 and above give
// 10, which the instruction file reader refuses.
std::int32_t SampleTypeForBits(std::uint8_t bits) {
  if (bits <= 8) return TN_SAMPLE_UINT8;
  if (bits <= 16) return TN_SAMPLE_UINT16;
  if (bits <= 32) return TN_SAMPLE_UINT32;
  return 10;  // unspecified
}

namespace {

// Collects the validation's outcome: every failure replaces the one before;
// a failure with a detail also goes to the last-error record.
class RuleStatus {
 public:
  void Fail(std::int32_t code) { status_ = code; }
  void Fail(std::int32_t code, std::int32_t detail) {
    status_ = code;
    // Only failures with a detail touch the last-error record. A later failure without a detail
    // therefore leaves an earlier detail in the record while Status reports the later code.
    TNLastError::Set(code, detail, nullptr);
  }
  std::int32_t Status() const { return status_; }

 private:
  std::int32_t status_ = 0;
};

// Range tests written so that NaN fails them.
bool Within(double v, double lo, double hi) { return v >= lo && v <= hi; }
bool AtMost(double v, double hi) { return v <= hi; }
bool Above(double v, double lo) { return v > lo; }

}  // namespace

// Every rule is tested and none stops the others; the result is the last failing status, or 0 when
// all pass. The record also changes: with unsharp off its first tuning value is zeroed, and with
// median off the median count is zeroed.
std::int32_t ValidateInstructions(TNInstructionRecord& r) {
  RuleStatus s;
  // Most colour rules below apply only while this switch is 1.
  const bool match = r.SwitchIs1(TN_SW_COLOUR_MATCH);

  // 1. Texts end within their fields.
  for (const auto* text : {&r.inputPath, &r.outputPath, &r.sourceProfileName, &r.destinationProfileName,
                           &r.secondSourceProfileName, &r.secondDestinationProfileName})
    if (!TNTextTerminated(*text)) s.Fail(TN_TEXT_UNTERMINATED);
  // 2. JPEG quality.
  if (r.outputFormat == TN_FORMAT_JPEG && !(r.outputQuality >= 1 && r.outputQuality <= 100))
    s.Fail(TN_JPEG_QUALITY);
  // 3. Rendering intent.
  if (match && !(r.intentCode >= 0 && r.intentCode <= 3)) s.Fail(TN_INSTRUCTION_RULE);
  // 4. Density offsets.
  if (match && r.SwitchIs1(TN_SW_DENSITY_OFFSETS)) {
    // fabs with AtMost bounds each offset to the range -1 to 1 and fails NaN.
    if (!AtMost(std::fabs(r.densityOffsets[0]), 1.0)) s.Fail(TN_INSTRUCTION_RULE, 314);
    if (!AtMost(std::fabs(r.densityOffsets[1]), 1.0)) s.Fail(TN_INSTRUCTION_RULE, 315);
  }
  // 5, 6. Tone gammas.
  for (int i = 0; i < 3; ++i)
    if (match && r.SwitchIs1(TN_SW_THREE_TONE_GAMMA + i) && !Above(r.threeToneGammas[i], 0.0))
      s.Fail(TN_INSTRUCTION_RULE, 307 + i);
  for (int i = 0; i < 4; ++i)
    if (match && r.SwitchIs1(TN_SW_FOUR_TONE_GAMMA + i) && !Above(r.fourToneGammas[i], 0.0))
      s.Fail(TN_INSTRUCTION_RULE, 310 + i);
  // 7 to 10. Target parameters.
  if (match && r.SwitchOn(TN_SW_TARGET_4) && !(r.targetParameter4 >= 0.0 && r.targetParameter4 < 2.0))
    s.Fail(TN_INSTRUCTION_RULE, 317);
  if (match && r.SwitchIs1(TN_SW_TARGET_3) && !Within(r.targetParameter3, 0.5, 5.0))
    s.Fail(TN_INSTRUCTION_RULE, 316);
  if (match && r.SwitchIs1(TN_SW_TARGET_1) && !AtMost(r.targetParameter1, 0.75))
    s.Fail(TN_INSTRUCTION_RULE, 300);
  if (match && r.SwitchIs1(TN_SW_TARGET_2) && !(r.targetParameter2 >= 0.75)) s.Fail(TN_INSTRUCTION_RULE, 300);
  // 11. Sharpness stage value.
  if (r.SwitchIs1(TN_SW_SHARPNESS) && !AtMost(std::fabs(r.stageValue), 6.0)) s.Fail(TN_INSTRUCTION_RULE, 301);
  // 12. Noise reduction.
  if (r.SwitchIs1(TN_SW_NOISE)) {
    if (r.noiseChannels != 1 && r.noiseChannels != 3) s.Fail(TN_INSTRUCTION_RULE, 302);
    if (r.noiseStrength < 1 || r.noiseStrength > 3) s.Fail(TN_INSTRUCTION_RULE, 303);
  }
  // 13. Balance adjustments.
  if (r.SwitchIs1(TN_SW_BALANCE_ADJUST)) {
    if (!Within(r.balanceAdjustments[0], -1.0, 1.0)) s.Fail(TN_INSTRUCTION_RULE, 320);
    if (!Within(r.balanceAdjustments[1], -1.0, 1.0)) s.Fail(TN_INSTRUCTION_RULE, 321);
  }
  // 14. Rotation.
  if (r.SwitchIs1(TN_SW_ROTATION)) {
    // Both angle bounds are strict: -360 and 360 fail, while 359.9 passes. The fill flag must be 0
    // or 1.
    if (!(r.rotationAngle > -360.0f && r.rotationAngle < 360.0f)) s.Fail(TN_INSTRUCTION_RULE, 332);
    if (r.rotationFillWhite > 1) s.Fail(TN_INSTRUCTION_RULE, 333);
  }
  // 15. First print size.
  if (r.SwitchIs1(TN_SW_PRINT_SIZE)) {
    if (r.printSize.mode < 0 || r.printSize.mode > 3) s.Fail(TN_INSTRUCTION_RULE, 327);
    if (r.printSize.edge < 0 || r.printSize.edge > 3) s.Fail(TN_INSTRUCTION_RULE, 328);
    if (!Above(r.printSize.value, 0.0)) s.Fail(TN_INSTRUCTION_RULE, 329);
  }
  // 16. Second print size.
  if (r.SwitchOn(TN_SW_PRINT_SIZE_2)) {
    if (r.printSize2.mode < 0 || r.printSize2.mode > 3) s.Fail(TN_INSTRUCTION_RULE, 327);
    if (!Above(r.printSize2.first, 0.0) || !Above(r.printSize2.second, 0.0)) s.Fail(TN_INSTRUCTION_RULE, 329);
  }
  // 17. Crop.
  if (r.SwitchIs1(TN_SW_CROP)) {
    if (r.cropRect[2] == 0) s.Fail(TN_INSTRUCTION_RULE, 330);
    if (r.cropRect[3] == 0) s.Fail(TN_INSTRUCTION_RULE, 331);
  }
  // 18. Placement.
  if (r.SwitchIs1(TN_SW_PLACEMENT) && (r.placementRect[2] == 0 || r.placementRect[3] == 0))
    s.Fail(TN_INSTRUCTION_RULE, 305);
  // 19. Balance table reference.
  if (r.SwitchIs1(TN_SW_BALANCE_TABLE) && r.balanceTableReference > 3) s.Fail(TN_INSTRUCTION_RULE, 322);
  // 20. Balance level.
  if (r.SwitchIs1(TN_SW_BALANCE_LEVEL) && !AtMost(std::fabs(r.balanceLevelFactor), 13.65))
    s.Fail(TN_INSTRUCTION_RULE, 306);
  // 21. Stage parameters: only the first failing one counts.
  if (r.SwitchOn(TN_SW_STAGE_PARAMETERS)) {
    // The tests follow the order in which the file stores the parameters: 0, then 2, then 1.
    if (!Within(r.stageParameters[0], -2.0, 4.0))
      s.Fail(TN_INSTRUCTION_RULE, 339);
    else if (!Within(r.stageParameters[2], 1.0, 5.0))
      s.Fail(TN_INSTRUCTION_RULE, 341);
    else if (!Within(r.stageParameters[1], 0.0, 5.0))
      s.Fail(TN_INSTRUCTION_RULE, 340);
  }
  // 22. Morphology. A negative mode is no mode.
  if (r.SwitchIs1(TN_SW_MORPHOLOGY)) {
    // The unsigned cast turns a mode of -1 into 4294967295, which fails the test. The window must
    // be odd and at least 3 (3, 5, 7 and so on), and the byte must be exactly 1.
    const bool ok = static_cast<std::uint32_t>(r.morphMode) < 3 && r.morphWindow >= 3 && (r.morphWindow & 1) &&
                    r.morphByte == 1;
    // The detail follows a fixed precedence: 323 whenever the mode is not 1, else 324 when the
    // byte is not 1, else 325.
    if (!ok) s.Fail(TN_INSTRUCTION_RULE, r.morphMode != 1 ? 323 : r.morphByte != 1 ? 324 : 325);
  }
  // 23, 24. Red-eye regions; only the points the record holds are looked at.
  const TNRedEyeRegions& eyes = r.redEyeRegions;
  // The count rule needs the red-eye switch. The point check below runs whenever pointCheck is 1,
  // with the count clamped to the array, so an oversized count reads no further than the last
  // point.
  if (r.SwitchIs1(TN_SW_RED_EYE) && eyes.count > TN_RED_EYE_POINTS) s.Fail(TN_INSTRUCTION_RULE, 326);
  if (eyes.pointCheck == 1 && eyes.count != 0) {
    const int n = eyes.count < TN_RED_EYE_POINTS ? eyes.count : TN_RED_EYE_POINTS;
    for (int i = 0; i < n; ++i) {
      const std::int32_t x = eyes.points[i][0], y = eyes.points[i][1];
      // Bounds are inclusive, and the first point outside them ends the scan with a single
      // failure.
      if (x < eyes.minX || x > eyes.maxX || y < eyes.minY || y > eyes.maxY) {
        s.Fail(TN_INSTRUCTION_RULE, 326);
        break;
      }
    }
  }
  // 25. Colour spaces.
  for (std::int32_t space : {r.inputColourSpace, r.outputColourSpace})
    if (space != TN_RECORD_DENSITY && space != TN_RECORD_RGB && space != TN_RECORD_PHOTO_YCC)
      s.Fail(TN_INSTRUCTION_RULE);
  // 26, 27. FlashPix.
  if (r.outputFormat == TN_FORMAT_FPX && r.fpxWriteOptions.fourth != 0) s.Fail(TN_NOT_SUPPORTED, 349);
  if (r.inputFormat == TN_FORMAT_FPX) {
    const bool sharpening = r.SwitchOn(TN_SW_SHARPNESS) || r.SwitchOn(TN_SW_NOISE);
    // Mode 0 refuses FlashPix input on its own. Other modes refuse it only when sharpening or
    // noise is on and CheckFpxInput answers true.
    if ((sharpening && CheckFpxInput(r)) || r.fpxReadOptions.mode == 0) s.Fail(TN_NOT_SUPPORTED, 348);
  }
  // 28. Density images in files are TIFF only.
  if ((r.inputColourSpace == TN_RECORD_DENSITY && r.inputInMemory == 0 && r.inputFormat != TN_FORMAT_TIFF) ||
      (r.outputColourSpace == TN_RECORD_DENSITY && r.outputInMemory == 0 && r.outputFormat != TN_FORMAT_TIFF))
    s.Fail(TN_COLOUR_SPACE);
  // 29. Unsharp mask.
  if (r.SwitchIs1(TN_SW_UNSHARP)) {
    if (!Within(r.unsharpTuning[0], 0.0, 500.0)) s.Fail(TN_INSTRUCTION_RULE, 350);
    if (!Within(r.unsharpTuning[1], 0.1f, 2.5)) s.Fail(TN_INSTRUCTION_RULE, 351);
    if (!Within(r.unsharpTuning[2], 0.0, 255.0)) s.Fail(TN_INSTRUCTION_RULE, 352);
    // Unsharp masking needs RGB output; any other output space fails TN_COLOUR_SPACE with detail
    // 300.
    if (r.outputColourSpace != TN_RECORD_RGB) s.Fail(TN_COLOUR_SPACE, 300);
  } else {
    // The value is zeroed while unsharp is off, so the first tuning value reads 0 after validation
    // whatever the caller set.
    r.unsharpTuning[0] = 0.0f;
  }
  // 30. Median filter.
  if (r.SwitchIs1(TN_SW_MEDIAN)) {
    const TNMedianTuning& m = r.medianTuning;
    if (m.count < 1 || m.count > 4) s.Fail(TN_INSTRUCTION_RULE, 362);
    if (m.level < 0 || m.level > 255) s.Fail(TN_INSTRUCTION_RULE, 363);
    if (m.mode < 0 || m.mode > 2) s.Fail(TN_INSTRUCTION_RULE, 364);
    if (m.check != 1) s.Fail(TN_INSTRUCTION_RULE, 365);
  } else {
    r.medianTuning.count = 0;
  }
  return s.Status();
}

TN_EXPORT int32_t TNTaskInitInstructions(TNInstructions* instructions) {
  // There is no export frame here, so the library need not be initialised and the last-error
  // record is not cleared. CopyFields skips most reserved fields, so those keep the caller's
  // bytes.
  if (!instructions) return TN_NULL_ARGUMENT;
  const TNInstructionRecord defaults;
  CopyRecordToCStruct(defaults, *instructions);
  return 0;
}

namespace {

// Calls v(field) for every field of the public record, reserved ones too.
template <class V, class S>
void VisitInstructionFields(V&& v, S& s) {
  // S may be const or not, so one list serves both encoding and decoding. The order only sets the
  // visit sequence, since each value goes to its own offset.
  v(s.switches), v(s.reservedBlock), v(s.reserved223), v(s.inputInMemory), v(s.outputInMemory);
  v(s.inputPath), v(s.outputPath), v(s.inputFormat), v(s.outputFormat);
  v(s.sourceProfileName), v(s.destinationProfileName), v(s.intentCode), v(s.noiseChannels), v(s.noiseStrength);
  v(s.reserved1270), v(s.targetParameter1), v(s.targetParameter2), v(s.targetParameter3), v(s.targetParameter4);
  v(s.densityOffsets), v(s.balanceAdjustments), v(s.printSize.mode), v(s.printSize.edge), v(s.printSize.value);
  v(s.cropRect), v(s.rotationAngle), v(s.rotationFillWhite), v(s.reserved1345), v(s.threeToneGammas);
  v(s.fourToneGammas), v(s.balanceTableReference), v(s.sourceChainOptions.sampleType);
  v(s.sourceChainOptions.bits), v(s.destinationChainOptions.sampleType), v(s.destinationChainOptions.bits);
  v(s.reserved1396), v(s.stageValue), v(s.reserved1404), v(s.stageParameters), v(s.balanceLevelFactor);
  v(s.morphMode), v(s.morphWindow), v(s.morphByte), v(s.reserved1443);
  v(s.redEyeRegions.pointCheck), v(s.redEyeRegions.reserved), v(s.redEyeRegions.count);
  v(s.redEyeRegions.minX), v(s.redEyeRegions.minY), v(s.redEyeRegions.maxX), v(s.redEyeRegions.maxY);
  v(s.redEyeRegions.points), v(s.inputColourSpace), v(s.outputColourSpace), v(s.fpxReadOptions.mode);
  v(s.fpxReadOptions.resolution), v(s.fpxWriteOptions.first), v(s.fpxWriteOptions.second);
  v(s.fpxWriteOptions.third), v(s.fpxWriteOptions.fourth), v(s.secondSourceProfileName);
  v(s.secondDestinationProfileName), v(s.placementRect), v(s.printSize2.mode), v(s.printSize2.keep);
  v(s.printSize2.first), v(s.printSize2.second), v(s.twoStage), v(s.reserved2109), v(s.unsharpTuning);
  v(s.reserved2124), v(s.medianTuning.mode), v(s.medianTuning.count), v(s.medianTuning.level);
  v(s.medianTuning.check), v(s.reserved2424);
}

// Offset of a field inside its record, which the bytes share.
inline std::ptrdiff_t OffsetIn(const void* base, const void* field) {
  // Both pointers point into the same struct, so the difference is the field's byte offset in
  // TNInstructions. The encoded bytes use that same layout.
  return static_cast<const unsigned char*>(field) - static_cast<const unsigned char*>(base);
}

struct FieldEncoder {
  const TNInstructions* base;
  std::uint8_t* bytes;

  template <class T>
  void operator()(const T& field) const {
    if constexpr (std::is_array<T>::value) {
      // Arrays recurse per element, twice for the point pairs, so each element lands at its own
      // offset.
      for (const auto& element : field) (*this)(element);
    } else {
      std::uint8_t* at = bytes + OffsetIn(base, &field);
      // float and double are tested first, because by size alone they would go to the integer
      // branches.
      if constexpr (std::is_same<T, float>::value) {
        TNPutLEFloat(at, field);
      } else if constexpr (std::is_same<T, double>::value) {
        TNPutLEDouble(at, field);
      } else if constexpr (sizeof(T) == 1) {
        *at = static_cast<std::uint8_t>(field);
      } else if constexpr (sizeof(T) == 2) {
        TNPutLE16(at, static_cast<std::uint16_t>(field));
      } else {
        static_assert(sizeof(T) == 4, "32-bit integer field");
        // Signed values go through the unsigned type of the same width, so -1 is written as FF FF
        // FF FF.
        TNPutLE32(at, static_cast<std::uint32_t>(field));
      }
    }
  }
};

struct FieldDecoder {
  const TNInstructions* base;
  const std::uint8_t* bytes;

  template <class T>
  void operator()(T& field) const {
    if constexpr (std::is_array<T>::value) {
      for (auto& element : field) (*this)(element);
    } else {
      const std::uint8_t* at = bytes + OffsetIn(base, &field);
      if constexpr (std::is_same<T, float>::value) {
        field = TNGetLEFloat(at);
      } else if constexpr (std::is_same<T, double>::value) {
        field = TNGetLEDouble(at);
      } else if constexpr (sizeof(T) == 1) {
        field = static_cast<T>(*at);
      } else if constexpr (sizeof(T) == 2) {
        // The unsigned value is converted back to the field's type, so FF FF read into a signed
        // 16-bit field gives -1.
        field = static_cast<T>(TNGetLE16(at));
      } else {
        static_assert(sizeof(T) == 4, "32-bit integer field");
        field = static_cast<T>(TNGetLE32(at));
      }
    }
  }
};

}  // namespace

void TNEncodeInstructions(const TNInstructions& instructions, std::uint8_t (&bytes)[kTNInstructionsBytes]) {
  // Zeroing first leaves any padding between fields as 0, since the visit writes only the bytes of
  // fields.
  std::memset(bytes, 0, sizeof bytes);
  VisitInstructionFields(FieldEncoder{&instructions, bytes}, instructions);
}

void TNDecodeInstructions(const std::uint8_t (&bytes)[kTNInstructionsBytes], TNInstructions& instructions) {
  // Zeroing first clears any padding in the struct; every field is then overwritten from the
  // bytes.
  std::memset(&instructions, 0, sizeof instructions);
  VisitInstructionFields(FieldDecoder{&instructions, bytes}, instructions);
}
