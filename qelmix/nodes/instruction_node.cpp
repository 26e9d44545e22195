/*
 * Turns the task's instructions record into the attributes the tree's other nodes bind to. Prepare
 * reads the record once, and Derive validates it and then publishes the file, colour, noise,
 * orientation, print-size, balance, sharpness, morphology, red-eye, median and FlashPix values in
 * turn, each as a little-endian record; a failure part way leaves the earlier ones published.
 * WriteState and ReadState convert between the in-memory record and the public instructions
 * structure, and ReadState also rebuilds the tree's profiles and its input and output nodes from
 * it.
 */
#include "nodes/instruction_node.h"

#include <cmath>
#include <cstring>

#include "engine/tn_instructions.h"
#include "engine/tn_parameterset.h"
#include "engine/tn_tree.h"
#include "foundation/tn_attributes.h"
#include "foundation/tn_bytes.h"
#include "operators/orient_operator.h"

namespace {

// Every attribute this node carries, with its byte length; the parameter set has length 0 because
// it is set as a link, not as bytes.
constexpr TNNodeTag kTags[] = {
    {TN_TAG_INSTRUCTIONS, kTNInstructionRecordSize, -1, -1},
    {TN_TAG_INPUT_PATH, TN_INSTRUCTION_TEXT_SIZE, -1, -1},
    {TN_TAG_INPUT_FORMAT, 4, -1, -1},
    {TN_TAG_INPUT_SPACE, 4, -1, -1},
    {TN_TAG_OUTPUT_PATH, TN_INSTRUCTION_TEXT_SIZE, -1, -1},
    {TN_TAG_OUTPUT_FORMAT, 4, -1, -1},
    {TN_TAG_OUTPUT_QUALITY, 4, -1, -1},
    {TN_TAG_OUTPUT_SPACE, 4, -1, -1},
    {TN_TAG_PARAMETER_SET, 0, 0, -1},
    {TN_TAG_COLOUR_PASS, 3, -1, -1},
    {TN_TAG_COLMAP_MODE_1, 4, -1, -1},
    {TN_TAG_COLMAP_MODE_2, 4, -1, -1},
    {TN_TAG_COLMAP_MODE_3, 4, -1, -1},
    {TN_TAG_SOURCE_CHAIN, 8, -1, -1},
    {TN_TAG_DESTINATION_CHAIN, 8, -1, -1},
    {TN_TAG_INTENT, 4, -1, -1},
    {TN_TAG_NOISE_CHANNELS, 1, -1, -1},
    {TN_TAG_NOISE_LEVEL, 1, -1, -1},
    {TN_TAG_NOISE_ON, 1, -1, -1},
    {TN_TAG_ORIENTATION_REQUEST, TNOrientRecord::kLength, -1, -1},
    {TN_TAG_PLACEMENT, TNOrientRecord::kLength, -1, -1},
    {kTNTagPrintRecord, kTNPrintRecordSize, -1, -1},
    {TN_TAG_LAYOUT, kTNLayoutRecordSize, -1, -1},
    {TN_TAG_FOUR_A, 4, -1, -1},
    {TN_TAG_FOUR_B, 4, -1, -1},
    {TN_TAG_BALANCE_LEVEL, kTNBalanceLevelSize, -1, -1},
    {TN_TAG_AVERAGE_CHANNELS, 1, -1, -1},
    {TN_TAG_KEEP_CHANNELS, 1, -1, -1},
    {TN_TAG_FIT, 1, -1, -1},
    {TN_TAG_SAMPLE_SIDE, 4, -1, -1},
    {TN_TAG_BALANCE_ADJUST, 8, -1, -1},
    {TN_TAG_BALANCE_TABLE, 4, -1, -1},
    {TN_TAG_STAGE_SWITCHES, kTNStageSwitchesSize, -1, -1},
    {TN_TAG_STAGE_PARAMETERS, 24, -1, -1},
    {TN_TAG_MORPHOLOGY, kTNMorphRecordSize, -1, -1},
    {TN_TAG_RED_EYE, sizeof(TNRedEyeRegions), -1, -1},
    {TN_TAG_UNSHARP, 12, -1, -1},
    {TN_TAG_MEDIAN, 12, -1, -1},
    {TN_TAG_FPX_READ, 8, -1, -1},
    {TN_TAG_FPX_WRITE, 12, -1, -1},
};

// Status details for the two refusals this file raises itself.
enum : std::uint16_t {
  kDetailBothPrintSizes = 342,
  kDetailBalanceLevel = 306,
};

// The record's colour-space code as images carry it: 16 stands for RGB, 0.
std::int32_t ImageSpace(std::int32_t code) { return code == TN_RECORD_RGB ? 0 : code; }

// Checks count consecutive switches starting at first; a count of 0 gives false.
bool AnyOn(const TNInstructionRecord& r, int first, int count) {
  for (int i = first; i < first + count; ++i)
    if (r.SwitchOn(i)) return true;
  return false;
}

// 0x8059 and 0x807a share the orientation record's layout; the
// rectangle is given only with its flag.
TNOrientRecord Rectangle(std::int32_t code, std::uint8_t flag, const std::uint16_t (&rect)[4], std::uint8_t last) {
  TNOrientRecord rec;
  rec.code = code;
  rec.crop = flag;
  // Without the flag, the rectangle fields keep the record's defaults.
  if (flag) rec.cropX = rect[0], rec.cropY = rect[1], rec.cropWidth = rect[2], rec.cropHeight = rect[3];
  rec.leadRows = last;
  return rec;
}

// The colour-map node's 8-byte options layout: sample type little-endian at 0, bits at 4, bytes 5
// to 7 zero.
void EncodeChain(std::uint8_t (&b)[8], const TNChainOptions& chain) {
  std::memset(b, 0, sizeof b);
  TNPutLE32(b, static_cast<std::uint32_t>(chain.sampleType));
  b[4] = chain.bits;
}

// Unit codes by print-size mode; 149 for another mode.
std::int32_t UnitForMode(std::int32_t mode) {
  // Mode 0 gives unit 1, mode 1 unit 3, mode 2 unit 4 and mode 3 unit 0.
  static constexpr std::int32_t kUnits[4] = {1, 3, 4, 0};
  if (mode < 0 || mode > 3) TNThrow(TN_PRINT_REQUEST);
  return kUnits[mode];
}

// A size as a float holding the whole value, truncated toward zero.
float WholeSize(float value) { return std::trunc(value); }

TNPrintRecord FromFirstSize(const TNInstructionRecord& r) {
  const TNPrintSize& size = r.printSize;
  TNPrintRecord p;  // kind 0, factors 1 and 0, unit 4
  if (r.SwitchIs1(TN_SW_PRINT_SIZE)) {
    // Edges 0 and 2 size the width (factorX), edges 1 and 3 the height (factorY); edges 2 and 3
    // also keep the geometry.
    const bool across = size.edge == 0 || size.edge == 2;
    if (!across && size.edge != 1 && size.edge != 3) TNThrow(TN_PRINT_REQUEST);
    p.unit = UnitForMode(size.mode);
    if (size.mode == 2) {
      // Mode 2 is a percentage: a value of 150 across gives factorX 1.5 and leaves factorY 0.
      p.factorX = across ? size.value / 100.0f : 0.0f;
      p.factorY = across ? 0.0f : size.value / 100.0f;
    } else {
      // Sizes carry no factors: 0 makes the two-stage byte follow the request.
      p.kind = TN_PRINT_SIZE;
      p.factorX = p.factorY = 0.0f;
      p.width = across ? WholeSize(size.value) : 0.0f;
      p.height = across ? 0.0f : WholeSize(size.value);
    }
  }
  // Taken from the edge whether or not the switch is 1.
  p.keepGeometry = size.edge == 2 || size.edge == 3 ? 1 : 0;
  // The request's two-stage byte is kept only below factor 1: factorX 0.5 keeps it, 1.5 clears it,
  // and the default factor 1 of an unswitched record clears it.
  p.twoStage = p.factorX < 1.0f ? r.twoStage : 0;
  return p;
}

TNPrintRecord FromSecondSize(const TNInstructionRecord& r) {
  const TNPrintSize2& size = r.printSize2;
  TNPrintRecord p;
  if (r.SwitchIs1(TN_SW_PRINT_SIZE_2)) {
    p.unit = UnitForMode(size.mode);
    // Both axes come from the second request: percentages 50 and 80 give factors 0.5 and 0.8, and
    // the two-stage byte then follows the request because 0.5 is below 1.
    if (size.mode == 2) {
      p.factorX = size.first / 100.0f;
      p.factorY = size.second / 100.0f;
    } else {
      p.kind = TN_PRINT_SIZE;
      p.factorX = p.factorY = 0.0f;
      p.width = WholeSize(size.first);
      p.height = WholeSize(size.second);
    }
  }
  // Any nonzero keep byte counts, read whether or not the switch is 1.
  p.keepGeometry = size.keep != 0 ? 1 : 0;
  p.twoStage = p.factorX < 1.0f ? r.twoStage : 0;
  return p;
}

}  // namespace

TNPrintRecord TNBuildPrintRecord(const TNInstructionRecord& record) {
  // Both requests switched on are refused before either is built.
  if (record.SwitchOn(TN_SW_PRINT_SIZE) && record.SwitchOn(TN_SW_PRINT_SIZE_2))
    TNThrowStatus(TN_TWO_PRINT_SIZES, kDetailBothPrintSizes, nullptr);
  return record.SwitchOn(TN_SW_PRINT_SIZE_2) ? FromSecondSize(record) : FromFirstSize(record);
}

TNInstructionNode::TNInstructionNode(TNTree* owner) : TNTableNode(kTags, 0, 0, owner, nullptr, nullptr) {}

void TNInstructionNode::Evaluate() { TNThrow(TN_NOT_SUPPORTED); }

std::int32_t TNInstructionNode::Prepare() {
  // The flag is set only after a full derivation, so a failed call derives everything again on the
  // next call.
  if (prepared) return 0;
  try {
    TNInstructionRecord record;
    // A record that cannot be read fails the preparation as missing.
    if (GetParameter(TN_TAG_INSTRUCTIONS, sizeof record, &record) != 0) TNThrow(TN_MISSING);
    Derive(record);
  } catch (const TNException& e) {
    return e.Code();
  }
  prepared = 1;
  return 0;
}

void TNInstructionNode::Publish(std::uint32_t tag, std::uint32_t size, const void* data) {
  // Any failure is thrown, which ends Derive and comes back from Prepare as its status.
  TNThrowIfError(SetParameter(tag, size, data));
}

void TNInstructionNode::PublishI32(std::uint32_t tag, std::int32_t value) {
  std::uint8_t b[4];
  TNPutLE32(b, static_cast<std::uint32_t>(value));
  Publish(tag, sizeof b, b);
}

void TNInstructionNode::Derive(TNInstructionRecord& r) {
  // Colour matching needs both first profiles before anything else is checked or published.
  if (r.SwitchIs1(TN_SW_COLOUR_MATCH) && (tree->GetSourceProfile(0) == nullptr || tree->GetDestinationProfile(0) == nullptr))
    TNThrowStatus(TN_MISSING, TN_DETAIL_INSTRUCTION, nullptr);
  TNThrowIfError(ValidateInstructions(r));

  // Files in and out.
  if (r.inputInMemory == 0) {
    Publish(TN_TAG_INPUT_PATH, sizeof r.inputPath, r.inputPath);
    PublishI32(TN_TAG_INPUT_FORMAT, r.inputFormat);
    PublishI32(TN_TAG_INPUT_SPACE, ImageSpace(r.inputColourSpace));
  }
  if (r.outputInMemory == 0) {
    Publish(TN_TAG_OUTPUT_PATH, sizeof r.outputPath, r.outputPath);
    PublishI32(TN_TAG_OUTPUT_FORMAT, r.outputFormat);
    PublishI32(TN_TAG_OUTPUT_QUALITY, r.outputQuality);
    PublishI32(TN_TAG_OUTPUT_SPACE, ImageSpace(r.outputColourSpace));
  }
  if (r.SwitchIs1(TN_SW_COLOUR_MATCH)) PublishColourParameters(r);

  // Noise reduction.
  const bool noise = r.SwitchIs1(TN_SW_NOISE);
  // Without noise reduction, one channel is published, the level is left unset and 0x801c is 0;
  // with it, strength 1 becomes level 3.
  PublishU8(TN_TAG_NOISE_CHANNELS, noise ? r.noiseChannels : 1);
  if (noise) PublishU8(TN_TAG_NOISE_LEVEL, static_cast<std::uint8_t>(4 - r.noiseStrength));
  PublishU8(TN_TAG_NOISE_ON, noise ? 1 : 0);

  // A half turn is taken out of the rotation where the input can be turned
  // whole (not a JPEG file, which may be cropped while it is read).
  float angle = r.rotationAngle;
  std::int32_t code = 0;
  const bool turnable = r.inputInMemory == 1 || r.inputFormat == TN_FORMAT_TIFF || r.inputFormat == TN_FORMAT_BMP ||
                        r.inputFormat == TN_FORMAT_FPX;
  if (r.SwitchIs1(TN_SW_ROTATION) && turnable) {
    // Angles strictly between 135 and 225 degrees, or their negatives, lose a half turn and get
    // code 5: 200 becomes 20 and 180 becomes 0. Exactly 135 or 225 stays as given, as does any
    // angle when rotation is off or the input is not turnable.
    if (angle > 135.0f && angle < 225.0f) {
      angle -= 180.0f;
      code = 5;
    } else if (angle > -225.0f && angle < -135.0f) {
      angle += 180.0f;
      code = 5;
    }
  }
  std::uint8_t record28[TNOrientRecord::kLength];
  const std::uint8_t crop = r.SwitchIs1(TN_SW_CROP) ? 1 : 0;
  // Set only for a JPEG file read with cropping on and a second rectangle value above 0; it fills
  // the last byte of the orientation request.
  const std::uint8_t jpegCrop =
      r.inputInMemory == 0 && r.inputFormat == TN_FORMAT_JPEG && crop && r.cropRect[1] > 0 ? 1 : 0;
  Rectangle(code, crop, r.cropRect, jpegCrop).Encode(record28);
  Publish(TN_TAG_ORIENTATION_REQUEST, sizeof record28, record28);
  const std::uint8_t placement = r.SwitchOn(TN_SW_PLACEMENT) ? 1 : 0;
  // The placement uses its own flag as the last byte as well, and shares the orientation code with
  // the request.
  Rectangle(code, placement, r.placementRect, placement).Encode(record28);
  Publish(TN_TAG_PLACEMENT, sizeof record28, record28);

  // Print size and layout.
  std::uint8_t print[kTNPrintRecordSize];
  TNBuildPrintRecord(r).Encode(print);
  Publish(kTNTagPrintRecord, sizeof print, print);
  // Twenty bytes: the angle, with any half turn already removed, then four fill floats of 255 for
  // white or 0 otherwise; all zero without rotation.
  std::uint8_t layout[kTNLayoutRecordSize] = {};
  if (r.SwitchIs1(TN_SW_ROTATION)) {
    TNPutLEFloat(layout, angle);
    const float fill = r.rotationFillWhite ? 255.0f : 0.0f;
    for (int i = 0; i < 4; ++i) TNPutLEFloat(layout + 4 + 4 * i, fill);
  }
  Publish(TN_TAG_LAYOUT, sizeof layout, layout);
  // Both always carry 4.
  PublishI32(TN_TAG_FOUR_A, 4);
  PublishI32(TN_TAG_FOUR_B, 4);

  // Balance. NaN is refused with the out-of-range factors.
  const float level = r.balanceLevelFactor * 300.0f;
  // Factors above 4094/300, about 13.65, are refused; factor 2 gives a level of 600.
  if (!(level <= 4094.0f)) TNThrowStatus(TN_INSTRUCTION_RULE, kDetailBalanceLevel, nullptr);
  std::uint16_t levelCode = 0;
  // Automatic balance gives 100; otherwise the adjustment gives 0 when the level switch is also on
  // and 100 when it is not; with neither, the code is 0.
  if (r.SwitchOn(TN_SW_AUTO_BALANCE))
    levelCode = 100;
  else if (r.SwitchOn(TN_SW_BALANCE_ADJUST))
    levelCode = r.SwitchOn(TN_SW_BALANCE_LEVEL) ? 0 : 100;
  // Code at 0, level float at 4, the raw level switch byte at 8, the rest zero.
  std::uint8_t balance[kTNBalanceLevelSize] = {};
  TNPutLE16(balance, levelCode);
  TNPutLEFloat(balance + 4, level);
  balance[8] = r.switches[TN_SW_BALANCE_LEVEL];
  Publish(TN_TAG_BALANCE_LEVEL, sizeof balance, balance);

  // Noise reduction uses its own channel count; otherwise an adjustment switch of exactly 1 gives
  // 1. Any balance switch equal to 1 overrides both with 3, and a result of 0 is not published at
  // all.
  std::uint8_t average = noise ? r.noiseChannels : r.SwitchIs1(TN_SW_BALANCE_ADJUST) ? 1 : 0;
  if (r.SwitchIs1(TN_SW_AUTO_BALANCE) || r.SwitchIs1(TN_SW_BALANCE_ADJUST) || r.SwitchIs1(TN_SW_BALANCE_TABLE))
    average = 3;
  if (average != 0) PublishU8(TN_TAG_AVERAGE_CHANNELS, average);
  // Constant values 3, 1 and the sampling side, published every time.
  PublishU8(TN_TAG_KEEP_CHANNELS, 3);
  PublishU8(TN_TAG_FIT, 1);
  PublishI32(TN_TAG_SAMPLE_SIDE, kTNSampleSide);
  if (r.SwitchOn(TN_SW_BALANCE_ADJUST)) {
    std::uint8_t adjust[8];
    // The two adjustments go out in reverse order: element 1 first, element 0 at offset 4.
    TNPutLEFloat(adjust, r.balanceAdjustments[1]);
    TNPutLEFloat(adjust + 4, r.balanceAdjustments[0]);
    Publish(TN_TAG_BALANCE_ADJUST, sizeof adjust, adjust);
  }
  if (r.SwitchOn(TN_SW_BALANCE_TABLE)) PublishI32(TN_TAG_BALANCE_TABLE, r.balanceTableReference);

  // Sharpness stage.
  std::uint8_t stage[kTNStageSwitchesSize] = {};
  // Raw switch bytes for sharpness and noise, a print-size flag at 2 set when either request is
  // exactly 1, the stage value at 4 and the raw stage-parameter switch at 8.
  stage[0] = r.switches[TN_SW_SHARPNESS];
  stage[1] = r.switches[TN_SW_NOISE];
  stage[2] = r.SwitchIs1(TN_SW_PRINT_SIZE) || r.SwitchIs1(TN_SW_PRINT_SIZE_2) ? 1 : 0;
  TNPutLEFloat(stage + 4, r.stageValue);
  stage[8] = r.switches[TN_SW_STAGE_PARAMETERS];
  Publish(TN_TAG_STAGE_SWITCHES, sizeof stage, stage);
  std::uint8_t stageParameters[24];
  // Three doubles, written whatever the switches say.
  for (int i = 0; i < 3; ++i) TNPutLEDouble(stageParameters + 8 * i, r.stageParameters[i]);
  Publish(TN_TAG_STAGE_PARAMETERS, sizeof stageParameters, stageParameters);

  // Morphology, red eyes, unsharp mask, median.
  std::uint8_t morph[kTNMorphRecordSize] = {};
  // The mode is zeroed unless morphology is exactly 1; the window and the byte are written
  // regardless.
  TNPutLE32(morph, static_cast<std::uint32_t>(r.SwitchIs1(TN_SW_MORPHOLOGY) ? r.morphMode : 0));
  TNPutLE16(morph + 4, r.morphWindow);
  morph[6] = r.morphByte;
  Publish(TN_TAG_MORPHOLOGY, sizeof morph, morph);

  const TNRedEyeRegions& eyes = r.redEyeRegions;
  std::uint8_t red[sizeof(TNRedEyeRegions)] = {};
  red[0] = eyes.pointCheck;
  // Point check at 0, count at 2 (0 unless red-eye is exactly 1), four bounds from 4 and the
  // points from 20, 8 bytes each; bounds and points are written even when the count is 0.
  TNPutLE16(red + 2, r.SwitchIs1(TN_SW_RED_EYE) ? eyes.count : 0);
  const std::int32_t bounds[4] = {eyes.minX, eyes.minY, eyes.maxX, eyes.maxY};
  for (int i = 0; i < 4; ++i) TNPutLE32(red + 4 + 4 * i, static_cast<std::uint32_t>(bounds[i]));
  for (int i = 0; i < TN_RED_EYE_POINTS; ++i)
    for (int j = 0; j < 2; ++j) TNPutLE32(red + 20 + 8 * i + 4 * j, static_cast<std::uint32_t>(eyes.points[i][j]));
  Publish(TN_TAG_RED_EYE, sizeof red, red);

  std::uint8_t unsharp[12];
  for (int i = 0; i < 3; ++i) TNPutLEFloat(unsharp + 4 * i, r.unsharpTuning[i]);
  Publish(TN_TAG_UNSHARP, sizeof unsharp, unsharp);
  std::uint8_t median[12] = {};
  // Mode at 0, count at 4, level at 6 and the check byte at 8, the rest zero.
  TNPutLE32(median, static_cast<std::uint32_t>(r.medianTuning.mode));
  TNPutLE16(median + 4, r.medianTuning.count);
  TNPutLE16(median + 6, static_cast<std::uint16_t>(r.medianTuning.level));
  median[8] = r.medianTuning.check;
  Publish(TN_TAG_MEDIAN, sizeof median, median);

  // FlashPix options.
  if (r.inputFormat == TN_FORMAT_FPX) {
    std::uint8_t read[8] = {};
    TNPutLE32(read, static_cast<std::uint32_t>(r.fpxReadOptions.mode));
    TNPutLE16(read + 4, r.fpxReadOptions.resolution);
    Publish(TN_TAG_FPX_READ, sizeof read, read);
  }
  if (r.outputFormat == TN_FORMAT_FPX) {
    std::uint8_t write[12] = {};
    write[0] = r.fpxWriteOptions.first;
    TNPutLE16(write + 2, r.fpxWriteOptions.second);
    TNPutLE32(write + 4, static_cast<std::uint32_t>(r.fpxWriteOptions.third));
    TNPutLE32(write + 8, static_cast<std::uint32_t>(r.fpxWriteOptions.fourth));
    Publish(TN_TAG_FPX_WRITE, sizeof write, write);
  }
}

void TNInstructionNode::PublishColourParameters(const TNInstructionRecord& r) {
  // Three-tone and four-tone gammas exclusive: any switch on in both groups is refused.
  const bool three = AnyOn(r, TN_SW_THREE_TONE_GAMMA, 3), four = AnyOn(r, TN_SW_FOUR_TONE_GAMMA, 4);
  if (three && four) TNThrow(TN_INDEX_RANGE);
  // A new parameter set on each call, holding only the gammas and the values whose switches are
  // on, bound as a link rather than stored as bytes.
  TNRef<TNParameterSet> set = TNRef<TNParameterSet>::Adopt(new TNParameterSet);
  double gammas[4];
  if (three) {
    for (int i = 0; i < 3; ++i) gammas[i] = r.threeToneGammas[i];
    set->SetToneGammas(gammas, 3);
  } else if (four) {
    for (int i = 0; i < 4; ++i) gammas[i] = r.fourToneGammas[i];
    set->SetToneGammas(gammas, 4);
  }
  if (r.SwitchOn(TN_SW_TARGET_4)) set->SetTargetParameter4(r.targetParameter4);
  if (r.SwitchOn(TN_SW_TARGET_3)) set->SetTargetParameter3(r.targetParameter3);
  if (r.SwitchOn(TN_SW_TARGET_1)) set->SetTargetParameter1(r.targetParameter1);
  if (r.SwitchOn(TN_SW_TARGET_2)) set->SetTargetParameter2(r.targetParameter2);
  if (r.SwitchOn(TN_SW_DENSITY_OFFSETS)) set->SetDensityOffsets(r.densityOffsets[0], r.densityOffsets[1]);
  TNThrowIfError(SetLink(TN_TAG_PARAMETER_SET, set.Get()));

  // Byte 0 is 1 when the input is in density and byte 1 when the output is; 0x8079 is also the
  // colour-map node's pass tag.
  const std::uint8_t pass[3] = {r.inputColourSpace == TN_RECORD_DENSITY ? std::uint8_t(1) : std::uint8_t(0),
                                r.outputColourSpace == TN_RECORD_DENSITY ? std::uint8_t(1) : std::uint8_t(0), 0};
  Publish(TN_TAG_COLOUR_PASS, sizeof pass, pass);
  // Three attributes each carry a fixed mode number; the chain, intent and parameter-set tags that
  // follow have the same numbers the colour-map node uses for its own options.
  PublishI32(TN_TAG_COLMAP_MODE_3, 3);
  PublishI32(TN_TAG_COLMAP_MODE_1, 1);
  PublishI32(TN_TAG_COLMAP_MODE_2, 2);
  std::uint8_t chain[8];
  EncodeChain(chain, r.sourceChainOptions);
  Publish(TN_TAG_SOURCE_CHAIN, sizeof chain, chain);
  EncodeChain(chain, r.destinationChainOptions);
  Publish(TN_TAG_DESTINATION_CHAIN, sizeof chain, chain);
  PublishI32(TN_TAG_INTENT, r.intentCode);
}

void TNInstructionNode::WriteState(std::FILE* file, std::uint16_t nodeIndex) {
  TNInstructionRecord record;
  if (GetParameter(TN_TAG_INSTRUCTIONS, sizeof record, &record) != 0) TNThrow(TN_MISSING);
  TNInstructions instructions;
  // Zeroed first, so fields the copy does not set are written as zeros.
  std::memset(&instructions, 0, sizeof instructions);
  CopyRecordToCStruct(record, instructions);
  std::uint8_t head[2];
  // The node index goes first as two little-endian bytes, then the encoded record.
  TNPutLE16(head, nodeIndex);
  std::uint8_t bytes[kTNInstructionsBytes];
  TNEncodeInstructions(instructions, bytes);
  if (std::fwrite(head, 1, sizeof head, file) != sizeof head || std::fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes)
    TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_DATA_FILE, nullptr);
}

void TNInstructionNode::ReadState(std::FILE* file) {
  // Only the record is read here; the two-byte index that WriteState puts before it is not.
  std::uint8_t bytes[kTNInstructionsBytes];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
    TNThrowStatus(TN_SHORT_READ, TN_DETAIL_DATA_FILE, nullptr);
  TNInstructions instructions;
  TNDecodeInstructions(bytes, instructions);
  TNInstructionRecord record;
  CopyCStructToRecord(record, instructions);
  // Defaults are filled in before the record is stored, so the stored record and the profile names
  // used below agree.
  DefaultProfiles(record);
  TNThrowIfError(SetParameter(TN_TAG_INSTRUCTIONS, sizeof record, &record));
  // A damaged file may put this node where an input or output node is
  // replaced below: it must outlive its own replacement.
  TNRef<TNNode> self(this);
  // The tree takes its profiles from the names in the record, the second pair as its alternates.
  tree->SetProfiles(record.sourceProfileName, record.destinationProfileName);
  tree->SetAltProfiles(record.secondSourceProfileName, record.secondDestinationProfileName);
  // The in-memory flags decide which input and output nodes the tree uses.
  tree->SetInputNode(record.inputInMemory != 0);
  tree->SetOutputNode(record.outputInMemory != 0);
}
