/*
 * Sharpens 8-bit RGB by unsharp masking, working as a row filter. Prepare reads the input and the
 * tuning, then either links the input straight to the output or designs the kernel, the weights
 * and the threshold and step tables before starting the output. FilterRows then computes one
 * luminance row for every input row of a strip, derives a detail row for each output row from size
 * of those luminance rows, and applies the detail to all three channels through the step table.
 * The parameter record is stored as little-endian floats at offsets 0, 4 and 8.
 */
#include "nodes/unsharp_node.h"

#include <algorithm>
#include <cmath>

#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_image.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_stripbuffer.h"

namespace {

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_UNSHARP_PARAMS, TNUnsharpParams::kLength, 2, 1},
};

}  // namespace

TNUnsharpParams TNUnsharpParams::Decode(const std::uint8_t* b) noexcept {
  TNUnsharpParams p;
  p.amount = TNGetLEFloat(b);
  p.radius = TNGetLEFloat(b + 4);
  p.threshold = TNGetLEFloat(b + 8);
  return p;
}

void TNUnsharpParams::Encode(std::uint8_t* b) const noexcept {
  TNPutLEFloat(b, amount);
  TNPutLEFloat(b + 4, radius);
  TNPutLEFloat(b + 8, threshold);
}

bool TNUnsharpParams::Sharpens() noexcept {
  // A negative radius makes a NaN kernel and a negative amount a NaN blur
  // weight; a threshold outside 0..255 would wrap or turn the table over.
  if (!std::isfinite(amount) || !std::isfinite(radius) || std::isnan(threshold)) return false;
  // By this point every value is a number, so the clamp is a plain comparison. For example a
  // threshold of 300 becomes 255 and switches sharpening off, while -5 becomes 0 and sharpening
  // goes on; the clamped value stays in the struct.
  if (amount <= 0.0f || radius <= 0.0f) return false;
  threshold = std::min(std::max(threshold, 0.0f), 255.0f);
  return threshold != 255.0f;
}

TNUnsharpNode::TNUnsharpNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNRowFilterNode(kTags, 0, 3, owner, treeCache, ownCache) {}

TNObject* TNUnsharpNode::Clone() const { TNThrow(TN_NOT_SUPPORTED); }

std::int32_t TNUnsharpNode::Prepare() {
  // Once the node is prepared, later calls return 0 without reading the input or the tuning again.
  if (prepared) return 0;
  try {
    TNObject* object = nullptr;
    ReadLink(TN_TAG_NODE_INPUT, &object);
    TNImage* input = TNObjectCast<TNImage>(object);
    // Unread tuning stays all zero, which passes the image through.
    std::uint8_t bytes[TNUnsharpParams::kLength];
    const std::int32_t read = GetParameter(TN_TAG_UNSHARP_PARAMS, sizeof bytes, bytes);
    if (read == TN_NOT_READY) return read;  // its source is prepared later
    if (read == 0) params_ = TNUnsharpParams::Decode(bytes);

    if (!input->SameChannelSize()) TNThrow(TN_IMAGE_MISMATCH);
    std::uint8_t space[4];
    TNThrowIfError(input->GetAttribute(TN_TAG_COLOUR_SPACE, 4, space));
    // Only colour space 0 is sharpened, and in that space every channel must hold unsigned 8-bit
    // samples, otherwise preparation fails with TN_PARAM_RANGE.
    colourSpace_ = static_cast<std::int32_t>(TNGetLE32(space));
    const std::uint32_t channels = input->ChannelCount();
    std::uint8_t raw[kTNMaxChannels][kTNChannelDescLength];
    for (std::uint32_t c = 0; c < channels; ++c) {
      TNThrowIfError(input->GetAttribute(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, raw[c]));
      const TNChannelDesc d = TNChannelDesc::Decode(raw[c]);
      if (d.reserved != 0 || (colourSpace_ == 0 && d.sampleType != TN_SAMPLE_UINT8)) TNThrow(TN_PARAM_RANGE);
    }
    // Only three channels are read and written: other RGB layouts pass.
    if (!params_.Sharpens() || colourSpace_ != 0 || channels != 3) {
      TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, input));
      prepared = 1;
      return 0;
    }

    TNThrowIfError(TNDesignUnsharpKernel(params_.amount, params_.radius, &kernel_));
    TNUnsharpWeights(kernel_, weights_);
    TNFillUnsharpTable(params_.threshold, table_);
    // Each step is the table entry divided by 64 with truncation toward zero; for example 200
    // gives 3 and -130 gives -2.
    for (int i = 0; i < kTNUnsharpTableSize; ++i) steps_[i] = static_cast<std::int16_t>(table_[i] / 64);
    // Columns mirror without repeating the edge (h columns beyond it need
    // h + 1), rows through the window repeating it (h rows need h).
    const TNPlane* plane0 = input->GetChannel(0);
    const std::uint32_t h = kernel_.Half();
    // For example, with 7 taps h is 3, so the first plane needs at least 4 columns and 3 rows.
    if (plane0->Width() < h + 1 || plane0->Height() < h) TNThrow(TN_SIZE_ZERO);

    StartOutput(input, raw);
    return 0;
  } catch (const TNException& e) {
    // Any TNException raised by the reads, the checks or the kernel design becomes the returned
    // status through Abandon.
    return Abandon(e);
  }
}

// For each channel, in holds n + size - 1 rows, with h extra rows above and below the n output
// rows, and out holds the n output rows.
void TNUnsharpNode::FilterRows(TNRow* const* in, TNRow* const* out, std::uint32_t n) {
  const std::uint32_t width = output_->GetChannel(0)->Width();
  const std::uint32_t size = kernel_.size;
  const std::uint32_t h = kernel_.Half();
  // Each luminance row is the width plus size - 1 samples; for example, width 100 with 7 taps
  // gives a stride of 106.
  const std::uint32_t stride = width + size - 1;
  const std::uint32_t lumRows = n + size - 1;
  // One pool block is split into three parts: lumRows luminance rows, then h + 1 scratch rows of
  // stride length, then one detail row of width samples.
  TNPoolBlock block(TNMainPool, sizeof(std::int16_t) * (std::size_t{stride} * (lumRows + h + 1) + width));
  auto* lum = static_cast<std::int16_t*>(block.Get());
  std::int16_t* scratch = lum + std::size_t{stride} * lumRows;
  std::int16_t* detail = scratch + std::size_t{stride} * (h + 1);

  for (std::uint32_t i = 0; i < lumRows; ++i)
    TNUnsharpLuminanceRow(in[0][i], in[1][i], in[2][i], width, h, lum + std::size_t{i} * stride);

  const std::int16_t* rows[kTNUnsharpMaxTaps];
  for (std::uint32_t i = 0; i < n; ++i) {
    // Output row i uses luminance rows i to i + size - 1, which are centred on input row i + h,
    // the same row its colour samples are taken from.
    for (std::uint32_t k = 0; k < size; ++k) rows[k] = lum + std::size_t{i + k} * stride;
    TNUnsharpDetailRow(rows, width, size, weights_, kernel_.shift, scratch, detail);
    const std::uint8_t* const source[3] = {in[0][i + h], in[1][i + h], in[2][i + h]};
    std::uint8_t* const target[3] = {out[0][i], out[1][i], out[2][i]};
    TNUnsharpApplyRow(source, detail, steps_, width, target);
  }
}
