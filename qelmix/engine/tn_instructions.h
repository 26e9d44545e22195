// The instructions record in its internal form (attribute 0x8060 of a task's
// instruction node), its conversion from and to the public TNInstructions,
// the processing-tree choice that its switches make, the default profiles,
// and the validation rules a task applies when it is set up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qelmix.h"
#include "files/tn_formats.h"
#include "foundation/tn_object.h"

// Switch numbers of the corrections.
enum : int {
  TN_SW_COLOUR_MATCH = 0,
  TN_SW_SHARPNESS = 1,
  TN_SW_NOISE = 2,
  TN_SW_AUTO_BALANCE = 3,
  TN_SW_THREE_TONE_GAMMA = 4,  // 4, 5, 6
  TN_SW_FOUR_TONE_GAMMA = 7,   // 7 .. 10
  TN_SW_DENSITY_OFFSETS = 11,
  TN_SW_TARGET_4 = 12,
  TN_SW_TARGET_3 = 13,
  TN_SW_TARGET_1 = 14,
  TN_SW_TARGET_2 = 15,
  TN_SW_BALANCE_ADJUST = 16,
  TN_SW_PRINT_SIZE = 17,
  TN_SW_CROP = 18,
  TN_SW_ROTATION = 19,
  TN_SW_BALANCE_TABLE = 20,
  TN_SW_STAGE_PARAMETERS = 21,
  TN_SW_BALANCE_LEVEL = 22,
  TN_SW_MORPHOLOGY = 23,
  TN_SW_RED_EYE = 24,
  TN_SW_PLACEMENT = 25,
  TN_SW_PRINT_SIZE_2 = 26,
  TN_SW_UNSHARP = 27,
  TN_SW_MEDIAN = 31,
};

// Colour-space codes of the record, and file formats.
enum : std::int32_t {
  TN_RECORD_DENSITY = 2,
  TN_RECORD_RGB = 16,
  TN_RECORD_PHOTO_YCC = 17,
  TN_RECORD_REFUSED_SPACE = 19,
};

constexpr const char* kTNPhotoYccProfile = "cs_ycc_r6.icc";

// The internal record: the public fields without the public reserved areas,
// plus the JPEG output quality. A plain record of fixed size, so it can be
// stored as an attribute; its first slot holds the class identifier.
struct TNInstructionRecord {
  static constexpr std::uint16_t kClassId = TN_CLASS_INSTRUCTION_RECORD;

  std::uint32_t classSlot = kClassId;
  std::uint8_t switches[TN_SWITCH_COUNT] = {};
  std::uint8_t reservedBlock[TN_INSTRUCTION_RESERVED_BLOCK] = {};
  std::int32_t inputInMemory = 0;
  std::int32_t outputInMemory = 0;
  char inputPath[TN_INSTRUCTION_TEXT_SIZE] = {};
  char outputPath[TN_INSTRUCTION_TEXT_SIZE] = {};
  std::int32_t inputFormat = 0;
  std::int32_t outputFormat = 0;
  char sourceProfileName[TN_INSTRUCTION_TEXT_SIZE] = {};
  char destinationProfileName[TN_INSTRUCTION_TEXT_SIZE] = {};
  std::int32_t intentCode = 1;
  std::uint8_t noiseChannels = 3;
  std::uint8_t noiseStrength = 1;
  double targetParameter1 = 0.0;
  double targetParameter2 = static_cast<double>(2.3f);
  double targetParameter3 = static_cast<double>(1.35f);
  double targetParameter4 = 1.0;
  float densityOffsets[2] = {0.0f, 0.0f};
  float balanceAdjustments[2] = {0.0f, 0.0f};
  TNPrintSize printSize = {2, 0, 100.0f};
  std::uint16_t cropRect[4] = {};
  float rotationAngle = 0.0f;
  std::uint8_t rotationFillWhite = 0;
  float threeToneGammas[3] = {1.0f, 1.0f, 1.0f};
  float fourToneGammas[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::int32_t balanceTableReference = 0;
  TNChainOptions sourceChainOptions = {3, 8};
  TNChainOptions destinationChainOptions = {3, 8};
  std::int32_t outputQuality = 75;  // JPEG output quality 1..100
  float stageValue = 0.0f;
  double stageParameters[3] = {0.0, 0.0, 0.0};
  float balanceLevelFactor = 0.0f;
  std::int32_t morphMode = 1;
  std::uint16_t morphWindow = 5;
  std::uint8_t morphByte = 1;
  TNRedEyeRegions redEyeRegions = {};
  std::int32_t inputColourSpace = TN_RECORD_RGB;
  std::int32_t outputColourSpace = TN_RECORD_RGB;
  TNFpxReadOptions fpxReadOptions = {2, 0};
  TNFpxWriteOptions fpxWriteOptions = {0, 90, 0, 0};
  char secondSourceProfileName[TN_INSTRUCTION_TEXT_SIZE] = {};
  char secondDestinationProfileName[TN_INSTRUCTION_TEXT_SIZE] = {};
  std::uint16_t placementRect[4] = {};
  TNPrintSize2 printSize2 = {2, 0, 100.0f, 100.0f};
  std::uint8_t twoStage = 0;
  float unsharpTuning[3] = {0.9f, 1.0f, 0.0f};
  TNMedianTuning medianTuning = {2, 0, 0, 1};

  std::uint16_t ClassId() const { return kClassId; }
  bool SwitchOn(int n) const { return switches[n] != 0; }
  bool SwitchIs1(int n) const { return switches[n] == 1; }
};
static_assert(sizeof(TNInstructionRecord) == 2144, "the internal record is 2144 bytes");
static_assert(std::is_trivially_copyable<TNInstructionRecord>::value, "stored as attribute bytes");

// Field-by-field copies; texts are copied as at most 255 characters and a
// NUL. outputQuality and the public reserved areas are not touched.
void CopyCStructToRecord(TNInstructionRecord& record, const TNInstructions& instructions);
void CopyRecordToCStruct(const TNInstructionRecord& record, TNInstructions& instructions);

// Completes the profile names from the colour-space codes (PhotoYCC gets the
// Common folder's "cs_ycc_r6.icc"); 165 for a code the names cannot serve.
void DefaultProfiles(TNInstructionRecord& record);

// The tree file for the record: the Toolbox folder (registry) and the tree
// file name. 165 with details 300, 366, 367, 368 for switches that no tree
// serves.
void ChooseTreeFile(char* path, std::size_t size, const TNInstructionRecord& record);
// The tree index that ChooseTreeFile picks (0..12), without the folder.
int ChooseTreeIndex(const TNInstructionRecord& record);
// The Toolbox folder (registry) followed by the name of tree `tree`; 188
// when it does not fit.
void TNTreeFilePath(char* path, std::size_t size, int tree);

// At most 255 characters and the terminator, whatever the source holds;
// the bytes after the terminator are left as they are.
void TNCopyRecordText(char (&to)[TN_INSTRUCTION_TEXT_SIZE], const char (&from)[TN_INSTRUCTION_TEXT_SIZE]);

// A record text ends within its field.
inline bool TNTextTerminated(const char (&text)[TN_INSTRUCTION_TEXT_SIZE]) {
  for (char c : text)
    if (c == '\0') return true;
  return false;
}

// Runs the validation rules; answers the status of the last failing rule,
// or 0. Rules 29 and 30 adjust the record (unsharp amount, median count).
std::int32_t ValidateInstructions(TNInstructionRecord& record);

// True when a FlashPix input file stands in the way of sharpening.
bool CheckFpxInput(const TNInstructionRecord& record);

// 3 up to 8 bits, 5 up to 16, 7 up to 32, else 10.
std::int32_t SampleTypeForBits(std::uint8_t bits);

// The public record as the little-endian bytes of saved task files, field by
// field at the record's offsets; padding is written as 0 and never read.
constexpr std::size_t kTNInstructionsBytes = 5240;
void TNEncodeInstructions(const TNInstructions& instructions, std::uint8_t (&bytes)[kTNInstructionsBytes]);
void TNDecodeInstructions(const std::uint8_t (&bytes)[kTNInstructionsBytes], TNInstructions& instructions);
