// The block-averaging stage: each output pixel is the integer mean of a
// block of input pixels, one vertical pass into column sums and one
// horizontal pass per output row. It ends the two-stage reduction of the
// resize node and is a node kind of its own (fit: the shorter side becomes
// 100 pixels). With 0x807e instead it samples the middle pixel of each block
// down to that shorter side. Unsigned 8-bit and signed 16-bit channels.
#pragma once

#include <cstdint>
#include <vector>

#include "nodes/node_tags.h"

class TNImage;
class TNRowWindow;

class TNScaleNode : public TNTableNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_SCALE_NODE;

  TNScaleNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);
  ~TNScaleNode() override;

  std::uint16_t ClassId() const override { return kClassId; }
  std::int32_t Prepare() override;
  void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  void InputRows(std::int32_t* first, std::int32_t* last, std::int32_t firstRow, std::int32_t lastRow, std::int32_t,
                 std::int32_t) override;
  // Frees the sums and the row windows (after the last output row).
  void Cleanup() override;

  std::uint32_t BlockWidth() const noexcept { return blockWidth_; }
  std::uint32_t BlockHeight() const noexcept { return blockHeight_; }

 protected:
  void Dispose() override;

 private:
  void SetUp(TNImage* input, std::uint8_t keep, float fx, float fy);
  // Sums, column starts and row windows; made again for rows asked after a
  // cleanup.
  void MakeWorkState();
  void ReleaseAll() noexcept;
  std::uint32_t FirstInputRow(std::uint32_t outputRow) const noexcept;

  TNImage* input_ = nullptr;   // borrowed from link 0x803d
  TNImage* output_ = nullptr;  // owned
  std::uint32_t oldWidth_ = 0, oldHeight_ = 0;
  std::uint32_t newWidth_ = 0, newHeight_ = 0;
  std::uint8_t keep_ = 1;
  bool sample_ = false;  // one pixel per block, not the mean
  std::int32_t sampleType_ = 0;
  std::uint32_t blockWidth_ = 0, blockHeight_ = 0;
  std::uint64_t divisor_ = 1;
  std::vector<std::int64_t> sums_;       // one per input column
  std::vector<std::uint32_t> starts_;    // first input column of each output column
  std::vector<TNRowWindow*> reads_;      // per kept channel, ring 1
  std::vector<TNRowWindow*> writes_;
  std::int32_t askedFirst_ = 1, askedLast_ = 0;
  bool answer_ = false;
};
