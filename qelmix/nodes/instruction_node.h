// Node 0 of every task tree: holds the task's instructions record (0x8060)
// and, when the tree is prepared, derives from it the parameters of every
// other node, published as its own attributes for the tree's bindings. Its
// saved state is the public 5240-byte record; reading it back also restores
// the tree's profiles and its input and output nodes.
#pragma once

#include <cstdint>

#include "nodes/node_tags.h"
#include "operators/print_record.h"

struct TNInstructionRecord;

// Attributes the instruction node publishes.
enum : std::uint32_t {
  TN_TAG_INPUT_PATH = 0x8061,
  TN_TAG_INPUT_FORMAT = 0x8063,
  TN_TAG_INPUT_SPACE = 0x8035,
  TN_TAG_OUTPUT_PATH = 0x8062,
  TN_TAG_OUTPUT_FORMAT = 0x8064,
  TN_TAG_OUTPUT_QUALITY = 0x8037,
  TN_TAG_OUTPUT_SPACE = 0x8036,
  TN_TAG_PARAMETER_SET = 0x806c,
  TN_TAG_COLOUR_PASS = 0x8079,
  TN_TAG_COLMAP_MODE_1 = 0x8067,
  TN_TAG_COLMAP_MODE_2 = 0x8068,
  TN_TAG_COLMAP_MODE_3 = 0x8069,
  TN_TAG_SOURCE_CHAIN = 0x806a,
  TN_TAG_DESTINATION_CHAIN = 0x806b,
  TN_TAG_INTENT = 0x8056,
  TN_TAG_NOISE_CHANNELS = 0x806f,
  TN_TAG_NOISE_LEVEL = 0x8055,
  TN_TAG_NOISE_ON = 0x801c,
  TN_TAG_ORIENTATION_REQUEST = 0x8059,
  TN_TAG_PLACEMENT = 0x807a,
  TN_TAG_LAYOUT = 0x8038,
  TN_TAG_FOUR_A = 0x8013,
  TN_TAG_FOUR_B = 0x8065,
  TN_TAG_BALANCE_LEVEL = 0x8058,
  TN_TAG_AVERAGE_CHANNELS = 0x8070,
  TN_TAG_KEEP_CHANNELS = 0x8054,
  TN_TAG_FIT = 0x8075,
  TN_TAG_SAMPLE_SIDE = 0x807e,  // shorter side of a sampling first reduction (tree 12)
  TN_TAG_BALANCE_ADJUST = 0x805b,
  TN_TAG_BALANCE_TABLE = 0x806e,
  TN_TAG_STAGE_SWITCHES = 0x8053,
  TN_TAG_STAGE_PARAMETERS = 0x8073,
  TN_TAG_MORPHOLOGY = 0x8074,
  TN_TAG_RED_EYE = 0x8076,
  TN_TAG_UNSHARP = 0x8080,
  TN_TAG_MEDIAN = 0x8086,
  TN_TAG_FPX_READ = 0x8078,
  TN_TAG_FPX_WRITE = 0x8077,
};

enum : std::uint16_t {
  TN_PRINT_REQUEST = 149,  // a print-size mode or edge outside 0..3
  TN_TWO_PRINT_SIZES = 227,
};

// Sizes of the published records.
constexpr std::uint32_t kTNLayoutRecordSize = 20;       // 0x8038
constexpr std::uint32_t kTNBalanceLevelSize = 12;       // 0x8058
constexpr std::uint32_t kTNStageSwitchesSize = 12;      // 0x8053
constexpr std::uint32_t kTNMorphRecordSize = 8;         // 0x8074
constexpr std::uint32_t kTNInstructionRecordSize = 2144;
// 0x807e: the shift measurement samples the picture down to this shorter
// side before its colour map. The balance measures a 100-pixel thumbnail;
// at 800 its figures stay close to the full-size order's (shorter sides of
// 400 and 600 move the exposure further) for an eighth of the work on 12 MP.
constexpr std::int32_t kTNSampleSide = 800;

class TNInstructionNode : public TNTableNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_INSTRUCTION_NODE;

  explicit TNInstructionNode(TNTree* tree);

  std::uint16_t ClassId() const override { return kClassId; }

  // Derives every published value once; a failure comes back as the status
  // and leaves the values set before it.
  std::int32_t Prepare() override;
  // 22: the node has no image.
  void Evaluate() override;
  // The index, then the record as the public 5240-byte form. 23 without a
  // record, 67/202 on a short write.
  void WriteState(std::FILE* file, std::uint16_t nodeIndex) override;
  // 66/202 on a short read; then the default profiles, the record, the
  // tree's profiles (140) and its input and output nodes (181 for a file
  // output without a layout node).
  void ReadState(std::FILE* file) override;

 private:
  void Derive(TNInstructionRecord& record);
  void Publish(std::uint32_t tag, std::uint32_t size, const void* data);
  void PublishU8(std::uint32_t tag, std::uint8_t value) { Publish(tag, 1, &value); }
  void PublishI32(std::uint32_t tag, std::int32_t value);
  void PublishColourParameters(const TNInstructionRecord& record);
};

// The print record 0x8039 the record asks for: from the second print-size
// request when switch 26 is on, else from the first. 227/342 for both, 149
// for a mode or edge outside 0..3 where the request is used.
TNPrintRecord TNBuildPrintRecord(const TNInstructionRecord& record);
