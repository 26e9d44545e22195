// Fuzzes the geometry stages: a small image of random size, channels,
// sample type and band height, with random geometry, layout, print,
// placement and resolution records, goes through the layout calculator, the
// RESIZE operator (with the record and with the calculator's reduction) and
// the affine warp. Each Connect ends in an output or a status; an output
// small enough is pulled whole; nothing may leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/tn_image.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_stripbuffer.h"
#include "foundation/tn_tilecache.h"
#include "operators/layout_calculator.h"
#include "operators/resize_operator.h"
#include "operators/warp_operator.h"

namespace {

// Pulled only below this many output samples per channel.
constexpr double kPullLimit = 1 << 15;

// Cursor over the fuzz input: each draw takes the next byte, and once the input is used up every
// draw yields 0, so any input length, including empty, gives defined values.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  void Fill(std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Next();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Draws six bytes: width and height 1..48, channels 1..4, a sample type, band rows 0..19, then a
// seed for the pixel bytes. For example, a width byte of 50 gives 1 + 50 % 48 = 3.
TNImage* MakeImage(Bytes& in, TNTileCache* cache) {
  // Eight entries, indexed by a byte % 8; UINT8, INT16 and UINT16 appear twice, so they are drawn
  // twice as often as INT8 and FLOAT.
  static const std::int32_t kTypes[] = {TN_SAMPLE_UINT8, TN_SAMPLE_INT16, TN_SAMPLE_UINT16, TN_SAMPLE_UINT8,
                                        TN_SAMPLE_INT16, TN_SAMPLE_UINT16, TN_SAMPLE_INT8, TN_SAMPLE_FLOAT};
  TNImageDesc d{};
  d.width = 1 + in.Next() % 48;
  d.height = 1 + in.Next() % 48;
  d.channels = 1 + in.Next() % 4;
  d.sampleType = static_cast<std::uint32_t>(kTypes[in.Next() % 8]);
  d.precision = BitsPerSample(static_cast<std::int32_t>(d.sampleType));
  d.rowsPerTile = in.Next() % 20;
  TNImage* image = CreateImageFromDesc(d, cache);
  // The constant's upper bits survive the XOR with one byte, so the xorshift state starts nonzero
  // and stays nonzero.
  std::uint32_t state = 0x9E3779B9u ^ in.Next();
  TNStripBuffer strip(TN_WINDOW_WRITE, image, 0);
  // Each pass locks one band of channel 0's band height. For height 10 and step 4, the bands are
  // rows 0-3, 4-7 and 8-9, since last = min(12, 10) - 1 = 9.
  const std::uint32_t step = image->GetChannel(0)->RowsPerBand();
  const std::uint32_t bytes = BytesPerSample(static_cast<std::int32_t>(d.sampleType));
  for (std::uint32_t first = 0; first < d.height; first += step) {
    const std::uint32_t last = std::min(first + step, d.height) - 1;
    TNRow* const* rows = strip.LockRows(first, last, nullptr);
    for (std::uint32_t c = 0; c < d.channels; ++c)
      for (std::uint32_t y = first; y <= last; ++y)
        for (std::uint32_t i = 0; i < d.width * bytes; ++i) {
          state ^= state << 13, state ^= state >> 17, state ^= state << 5;
          // Rows are indexed from the band's first row. Raw bytes fill width * bytes per row, so
          // float samples may hold any bit pattern.
          rows[c][y - first][i] = static_cast<std::uint8_t>(state);
        }
    // The band is released before the next LockRows.
    strip.Release();
  }
  return image;
}

TNLink* LinkWith(std::uint32_t tag, const std::uint8_t* data, std::uint32_t length) {
  auto* link = new TNLink(TN_LINK_FIXED);
  link->SetAttribute(tag, length, data, true);
  return link;
}

// Connects `op` to the image and a link; pulls a small output whole.
void Run(TNOperator& op, TNImage* image, TNLink* link, TNTileCache* cache) {
  auto* inputs = new TNObjectArray;
  inputs->SetAt(image, 0);
  inputs->SetAt(link, 1);
  TNObjectArray* outputs = nullptr;
  try {
    // A nonzero status ends the run quietly, but an accepted Connect must yield an image at slot
    // 0. Exceptions from Connect or LoadAll are swallowed.
    if (op.Connect(&outputs, nullptr, inputs, cache) != 0) return;
    TNImage* out = outputs->GetAtAs<TNImage>(0);
    if (out == nullptr) std::abort();
    // The product is taken in double so it cannot wrap. With the limit 32768, 181 x 181 = 32761 is
    // pulled and 182 x 181 is not.
    const double samples = double(out->GetChannel(0)->Width()) * out->GetChannel(0)->Height();
    if (samples <= kPullLimit) out->LoadAll();
  } catch (const TNException&) {
  }
}

// Reads the two scale floats at bytes 8..11 and 12..15 of the 40-byte geometry record.
void Resize(TNImage* image, const std::uint8_t* geometry, TNTileCache* cache) {
  float sx, sy;
  std::memcpy(&sx, geometry + 8, 4);
  std::memcpy(&sy, geometry + 12, 4);
  // The column tables follow the output width: keep them to a test's size.
  if (TNScaleLength(image->GetChannel(0)->Width(), sx) > (1u << 20)) return;
  TNLink* link = LinkWith(TNResizeOperator::kTagGeometry, geometry, 40);
  TNResizeOperator op(0, nullptr);
  Run(op, image, link, cache);
  TNRefObject::Release(link);
}

void Warp(TNImage* image, const std::uint8_t* geometry, TNTileCache* cache) {
  // The warp gets the same geometry record under the resize operator's tag.
  TNLink* link = LinkWith(TNResizeOperator::kTagGeometry, geometry, 40);
  TNWarpOperator op(0, nullptr);
  Run(op, image, link, cache);
  TNRefObject::Release(link);
}

// Consumes 88 record bytes plus one selector byte from the input.
void Layout(Bytes& in, TNImage* image, TNTileCache* cache, std::uint8_t* reduction) {
  std::uint8_t layout[20], print[28], placement[28], unit[4], resolution[8];
  in.Fill(layout, sizeof layout);
  in.Fill(print, sizeof print);
  in.Fill(placement, sizeof placement);
  in.Fill(unit, sizeof unit);
  in.Fill(resolution, sizeof resolution);
  // Small kinds and units, so every branch is reached often.
  print[0] &= 3, print[1] = print[2] = print[3] = 0;
  // The unit and the print field at byte 20 are held to 0..7 and their upper three bytes cleared.
  unit[0] &= 7, unit[1] = unit[2] = unit[3] = 0;
  print[20] &= 7, print[21] = print[22] = print[23] = 0;
  // Bit 0 adds the layout records at slot 1 and bit 1 the resolution link at slot 3, so all four
  // combinations occur.
  const std::uint8_t which = in.Next();
  auto* records = new TNLink(TN_LINK_FIXED);
  records->SetAttribute(TNLayoutCalculator::kTagLayout, 20, layout, true);
  records->SetAttribute(TNLayoutCalculator::kTagPrint, 28, print, true);
  records->SetAttribute(TNLayoutCalculator::kTagPlacement, 28, placement, true);
  auto* res = new TNLink(TN_LINK_FIXED);
  res->SetAttribute(TN_TAG_RESOLUTION_UNIT, 4, unit, true);
  res->SetAttribute(TN_TAG_RESOLUTION, 8, resolution, true);
  auto* inputs = new TNObjectArray;
  inputs->SetAt(image, 0);
  if (which & 1) inputs->SetAt(records, 1);
  if (which & 2) inputs->SetAt(res, 3);
  TNRefObject::Release(records);
  TNRefObject::Release(res);
  TNLayoutCalculator calc(0, nullptr);
  TNObjectArray* outputs = nullptr;
  // On failure the caller's reduction stays all zero.
  if (calc.Connect(&outputs, nullptr, inputs, cache) != 0) return;
  TNLink* out = outputs->GetAtAs<TNLink>(0);
  if (!calc.HasResult() || out == nullptr) std::abort();
  // Copies the 40-byte reduction record; a successful calculator that lacks it aborts.
  if (out->GetAttribute(TNLayoutCalculator::kTagReduction, 40, reduction) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TNCreateLibraryPools();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Snapshots object count and pool bytes before the block, whose cache and image must be gone by
  // the checks below.
  const std::int32_t live = TNObject::LiveCount;
  const std::size_t inUse = TNMainPool->BytesInUse() + TNScratchPool->BytesInUse();
  {
    Bytes in(data, size);
    TNTileCache cache(65535, 0, nullptr);
    // Low bit of the first byte switches the MMX paths.
    TNSetMMX((in.Next() & 1) != 0);
    TNImage* image = MakeImage(in, &cache);
    std::uint8_t geometry[40];
    in.Fill(geometry, sizeof geometry);
    std::uint8_t reduction[40] = {};
    Resize(image, geometry, &cache);
    Warp(image, geometry, &cache);
    Layout(in, image, &cache, reduction);
    // Bytes 8..11 are where Resize reads the x scale; all zero there skips the second resize.
    if (reduction[8] | reduction[9] | reduction[10] | reduction[11]) Resize(image, reduction, &cache);
    TNRefObject::Release(image);
  }
  if (TNObject::LiveCount != live) std::abort();  // objects leaked
  if (TNMainPool->BytesInUse() + TNScratchPool->BytesInUse() != inUse) std::abort();  // pool memory leaked
  return 0;
}
