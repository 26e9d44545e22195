// Removes small luminance specks from an 8-bit RGB image: each pixel's
// luminance is compared with the median luminance of the (2r + 1)^2 window
// around it, the difference becomes a correction through a sigmoid-weighted
// table, and the same correction is added to R, G and B, held so that no
// channel leaves 0..255. The node makes its output rows itself (row mode).
//
// Ports: input image 0x803d, output image 0x8041; parameters 0x8086
// (TNMedianParams). Radius 0, and images it cannot filter (not three 8-bit
// channels, or density data) pass through unchanged.
#pragma once

#include <cstdint>

#include "foundation/tn_plane.h"
#include "nodes/row_filter_node.h"

enum : std::uint32_t { TN_TAG_MEDIAN_PARAMS = 0x8086 };

// Attribute 0x8086, 12 bytes little-endian: mode (32; 0 brighten only, 1
// darken only, 2 both), radius (16; 0..4), threshold (16; 0..255), version
// (32; 1).
struct TNMedianParams {
  static constexpr std::uint32_t kLength = 12;
  std::int32_t mode = 2;
  std::int16_t radius = 2;
  std::int16_t threshold = 0;
  std::int32_t version = 1;

  static TNMedianParams Decode(const std::uint8_t* bytes) noexcept;
  void Encode(std::uint8_t* bytes) const noexcept;
};

// Corrections (x 64) for differences -255..255 at index f + 255.
constexpr int kTNMedianTableSize = 511;
// Histogram bins: luminances are 0..2096.
constexpr int kTNMedianBins = 2200;

class TNMedianLumNode : public TNRowFilterNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_MEDIAN_LUM_NODE;

  TNMedianLumNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);
  ~TNMedianLumNode() override;

  // A field copy would share (and free twice) the table: 22.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  // 29 for parameters out of range or a non-zero reserved descriptor word,
  // 35 for channels of different sizes, 150 for an image too small to
  // mirror (under r + 1 columns or r rows).
  std::int32_t Prepare() override;
  // Gives back the strip buffers, the table and the histogram.
  void Cleanup() override;

  static std::uint16_t Luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept;
  // Medians of the k x k windows along one row of padded luminance: window
  // x covers columns x..x+k-1 of k rows `stride` apart. `hist` (2200 bins)
  // is empty on entry and on return.
  static void MedianRow(const std::uint16_t* window, std::uint32_t stride, std::uint32_t width, std::uint32_t k,
                        std::uint16_t* hist, std::uint16_t* medians) noexcept;
  // The correction table of a threshold (entry f + 255 for difference f).
  static void FillTable(std::int32_t threshold, std::int16_t* table) noexcept;
  const std::int16_t* Table() const noexcept { return table_; }

 protected:
  std::int32_t Reach() const noexcept override { return params_.radius; }
  void OpenWork() override;
  void FilterRows(TNRow* const* in, TNRow* const* out, std::uint32_t rows) override;

 private:
  std::uint8_t k_ = 5;
  TNMedianParams params_;
  std::int16_t* table_ = nullptr;
  std::uint16_t* histogram_ = nullptr;
};
