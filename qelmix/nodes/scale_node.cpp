/*
 * Reduces an image by integer block means or, in sample mode, by the middle pixel of each block.
 * Prepare reads the input link and takes the factors from the fit flag, the sample-side parameter
 * or the geometry record. If both factors are exactly 1, the input itself becomes the output link.
 * Otherwise SetUp builds an output holding the kept channels at the new size, sets the block sizes
 * and divisor, and MakeWorkState makes column sums, column starts and a read and a write row
 * window per kept channel. ProcessRows maps each output row to its input block through
 * FirstInputRow. After the last row of the last kept channel, Cleanup frees the work state; it is
 * made again if rows are asked later.
 */
#include "nodes/scale_node.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_image.h"
#include "foundation/tn_plane.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_samples.h"
#include "operators/resize_operator.h"

namespace {

constexpr std::uint32_t kTagGeometry = 0x8028;
constexpr std::uint32_t kTagKeep = 0x8054;
constexpr std::uint32_t kTagFit = 0x8075;
constexpr std::uint32_t kTagSampleSide = 0x807e;

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {kTagGeometry, 40, -1, 1},
    {kTagKeep, 1, -1, 2},
    {kTagFit, 1, -1, 3},
    {kTagSampleSide, 4, -1, 4},
};

// Throws the attribute status if the descriptor can't be read.
TNChannelDesc ReadDesc(const TNImage* image, std::uint32_t channel) {
  std::uint8_t bytes[kTNChannelDescLength];
  TNThrowIfError(image->GetAttribute(TN_TAG_CHANNEL_DESC + channel, sizeof bytes, bytes));
  return TNChannelDesc::Decode(bytes);
}

// This is the vertical pass: one input row is added into per-column 64-bit sums. Many 16-bit rows
// can then add up without overflow.
template <class Sample>
void AddRow(std::int64_t* sums, const std::uint8_t* row, std::uint32_t width) {
  const Sample* s = reinterpret_cast<const Sample*>(row);
  for (std::uint32_t x = 0; x < width; ++x) sums[x] += s[x];
}

// Each output column adds `block` consecutive column sums from its start and divides by the block
// area. Integer division truncates: a 2x2 block of 10, 11, 12, 13 gives 46 / 4 = 11.
template <class Sample>
void StoreMeans(std::uint8_t* row, const std::int64_t* sums, const std::uint32_t* starts, std::uint32_t width,
                std::uint32_t block, std::int64_t divisor) {
  Sample* out = reinterpret_cast<Sample*>(row);
  for (std::uint32_t i = 0; i < width; ++i) {
    const std::int64_t* s = sums + starts[i];
    std::int64_t total = 0;
    for (std::uint32_t k = 0; k < block; ++k) total += s[k];
    out[i] = static_cast<Sample>(total / divisor);
  }
}

// The sample at each column start plus `offset` is taken. With a block width of 4 the offset is 2,
// so output column i takes input column starts[i] + 2.
template <class Sample>
void StoreSamples(std::uint8_t* row, const std::uint8_t* in, const std::uint32_t* starts, std::uint32_t width,
                  std::uint32_t offset) {
  Sample* out = reinterpret_cast<Sample*>(row);
  const Sample* s = reinterpret_cast<const Sample*>(in) + offset;
  for (std::uint32_t i = 0; i < width; ++i) out[i] = s[starts[i]];
}

}  // namespace

TNScaleNode::TNScaleNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNTableNode(kTags, 0, 5, owner, treeCache, ownCache) {
  rowMode = TN_ROW_MODE_ROWS;
  SetName("SCALE");
}

TNScaleNode::~TNScaleNode() { ReleaseAll(); }

void TNScaleNode::Dispose() {
  ReleaseAll();
  TNNode::Dispose();
}

// Failures are swallowed because this is noexcept and runs from the destructor. The field is
// cleared before the release so that a second call releases nothing.
void TNScaleNode::ReleaseAll() noexcept {
  try {
    Cleanup();
  } catch (...) {
  }
  TNImage* output = output_;
  output_ = nullptr;
  try {
    TNRefObject::Release(output);
  } catch (...) {
  }
}

std::int32_t TNScaleNode::Prepare() {
  // A prepared node answers 0 without rereading its parameters.
  if (prepared) return 0;
  // Prepared again for a new input: what the last preparation made goes.
  ReleaseAll();
  try {
    TNObject* object = nullptr;
    ReadLink(TN_TAG_NODE_INPUT, &object);
    TNImage* input = TNObjectCast<TNImage>(object);
    const std::uint32_t channels = input->ChannelCount();
    if (channels == 0) TNThrow(TN_CHANNELS);
    if (!input->SameChannelSize()) TNThrow(TN_IMAGE_MISMATCH);
    for (std::uint32_t c = 0; c < channels; ++c) {
      const TNChannelDesc d = ReadDesc(input, c);
      // Only unsigned 8-bit and signed 16-bit samples are accepted, matching the two
      // instantiations used in ProcessRows.
      if (d.reserved != 0 || (d.sampleType != TN_SAMPLE_UINT8 && d.sampleType != TN_SAMPLE_INT16))
        TNThrow(TN_PARAM_RANGE);
    }
    std::uint8_t keep = 1;
    // An absent parameter means one channel. For example, keep 3 on a 1-channel input fails with
    // TN_VALUE_RANGE.
    if (GetParameter(kTagKeep, 1, &keep) != 0) keep = 1;
    if (keep == 0 || keep > channels) TNThrow(TN_VALUE_RANGE);

    float fx = 1.0f, fy = 1.0f;
    std::uint8_t fit = 0;
    std::uint8_t side[4];
    sample_ = false;
    if (GetParameter(kTagFit, 1, &fit) == 0 && fit == 1) {
      const TNChannelDesc d = ReadDesc(input, 0);
      // The shorter side becomes 100. A 400x200 image gives max(0.25, 0.5) = 0.5, so 200x100.
      // Nothing clamps the factor, so a shorter side under 100 is enlarged.
      fx = fy = std::max(100.0f / static_cast<float>(d.width), 100.0f / static_cast<float>(d.height));
    } else if (GetParameter(kTagSampleSide, sizeof side, side) == 0) {
      // A first reduction to a shorter side of `side` pixels, never an
      // enlargement: each block gives its middle pixel. Averaging device
      // values ahead of a density conversion would smooth away the grain
      // that the conversion turns into density, and move the measurement.
      const std::uint32_t length = TNGetLE32(side);
      if (length == 0) TNThrow(TN_VALUE_RANGE);
      const TNChannelDesc d = ReadDesc(input, 0);
      const float s = static_cast<float>(length);
      // A length of 500 on 2000x1000 gives 0.5, so 1000x500. On 300x200 it would give 2.5, which
      // is clamped to 1.0; the input then passes through unchanged.
      fx = fy = std::min(1.0f, std::max(s / static_cast<float>(d.width), s / static_cast<float>(d.height)));
      sample_ = true;
    } else {
      std::uint8_t geometry[40];
      ReadParameter(kTagGeometry, sizeof geometry, geometry);
      // The two factors are bytes 8..11 and 12..15 of the record, copied as floats in host byte
      // order.
      std::memcpy(&fx, geometry + 8, 4);
      std::memcpy(&fy, geometry + 12, 4);
    }
    // The test is exact equality, so a factor that is only close to 1 still builds an output.
    if (fx == 1.0f && fy == 1.0f) {
      // An image that already holds bands keeps them where they are.
      try {
        if (ownTileCache) input->SetTileCache(ownTileCache);
      } catch (const TNException& e) {
        // TN_EXISTS_OR_MISSING from SetTileCache is tolerated; every other failure ends the
        // preparation.
        if (e.Code() != TN_EXISTS_OR_MISSING) throw;
      }
      TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, input));
    } else {
      SetUp(input, keep, fx, fy);
      if (tree) tree->AddReportingElements(1);
    }
  } catch (const TNException& e) {
    // On failure prepared stays 0, so the next Prepare tries again from scratch.
    ReleaseAll();
    input_ = nullptr;
    return static_cast<std::int32_t>(e.Code());
  }
  prepared = 1;
  return 0;
}

void TNScaleNode::SetUp(TNImage* input, std::uint8_t keep, float fx, float fy) {
  const TNChannelDesc first = ReadDesc(input, 0);
  oldWidth_ = first.width;
  oldHeight_ = first.height;
  sampleType_ = first.sampleType;
  keep_ = keep;
  newWidth_ = TNScaleLength(oldWidth_, fx);
  newHeight_ = TNScaleLength(oldHeight_, fy);
  // Zero sizes are refused here so that the block and start computations below never divide by
  // zero.
  if (newWidth_ == 0 || newHeight_ == 0 || oldWidth_ == 0 || oldHeight_ == 0) TNThrow(TN_SIZE_ZERO);

  // Bands hold as many pixels of the reduced image as the input's bands
  // held of the input, at least one row (64-bit: print sizes overflow 32).
  std::uint64_t band = std::uint64_t{newWidth_} * newHeight_ * first.samplesPerBand /
                       (std::uint64_t{oldWidth_} * oldHeight_);
  // With a 1000x1000 input, bands of 100000 samples and a 500x500 output, the band is 500 x 500 x
  // 100000 / 1000000 = 25000 samples. It never drops below one output row.
  band = std::max<std::uint64_t>(band, newWidth_);
  band = std::min<std::uint64_t>(band, std::numeric_limits<std::uint32_t>::max());

  TNAttributeList* list = input->CopyAttributes();
  try {
    const std::uint32_t channels = input->ChannelCount();
    // The channel count attribute is removed and written again with the kept number.
    if (keep < channels) {
      for (std::uint32_t c = keep; c < channels; ++c) list->Remove(TN_TAG_CHANNEL_DESC + c);
      list->Remove(TN_TAG_CHANNEL_COUNT);
      TNThrowIfError(list->Set(TN_TAG_CHANNEL_COUNT, 1, &keep, true));
    }
    for (std::uint32_t c = 0; c < keep; ++c) {
      std::uint8_t bytes[kTNChannelDescLength];
      TNThrowIfError(list->Get(TN_TAG_CHANNEL_DESC + c, sizeof bytes, bytes));
      TNChannelDesc d = TNChannelDesc::Decode(bytes);
      d.width = newWidth_;
      d.height = newHeight_;
      d.granularity = 1;
      d.samplesPerBand = static_cast<std::uint32_t>(band);
      // The input's size is kept in the pixel fields of each descriptor.
      d.pixelWidth = oldWidth_;
      d.pixelHeight = oldHeight_;
      d.Encode(bytes);
      TNThrowIfError(list->Set(TN_TAG_CHANNEL_DESC + c, sizeof bytes, bytes, true));
    }
  } catch (...) {
    TNObject::DestroyQuietly(list);
    throw;
  }
  output_ = CreateImage(list, ownTileCache);
  output_->SetSource(this);
  TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, output_));
  // The input is borrowed, not retained.
  input_ = input;

  // Block sizes are ceilings: 1000 columns into 300 gives 4. When the image is enlarged, the block
  // is 1 and each output pixel copies one input pixel.
  blockWidth_ = (oldWidth_ + newWidth_ - 1) / newWidth_;
  blockHeight_ = (oldHeight_ + newHeight_ - 1) / newHeight_;
  divisor_ = std::uint64_t{blockWidth_} * blockHeight_;
  // Each kept channel reports its own rows, so the total is height times channels.
  rowsTotal = newHeight_ * keep_;
  MakeWorkState();
}

void TNScaleNode::MakeWorkState() {
  // Output column i starts at input column floor(i x old / new), computed
  // exactly: a running float sum drifts and can push the last block past
  // the last column.
  sums_.assign(oldWidth_, 0);
  starts_.resize(newWidth_);
  for (std::uint32_t i = 0; i < newWidth_; ++i) {
    const std::uint64_t s = std::uint64_t{i} * oldWidth_ / newWidth_;
    // For 10 columns into 3 with a block of 4, the starts are 0, 3 and min(6, 10 - 4) = 6. The
    // last block then ends at column 9.
    starts_[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(s, oldWidth_ - blockWidth_));
  }
  // One channel at a time: bands of the other channels are not made (and
  // dropped again) for nothing.
  for (std::uint32_t c = 0; c < keep_; ++c) {
    reads_.push_back(input_->GetChannel(c)->NewRowWindow(TN_WINDOW_READ, 1));
    writes_.push_back(output_->GetChannel(c)->NewRowWindow(TN_WINDOW_WRITE, 0));
  }
  // An empty range, so the cached answer matches no band until CanProcess checks one.
  askedFirst_ = 1;
  askedLast_ = 0;
}

void TNScaleNode::Cleanup() {
  // Swapping with empty vectors frees the memory, which clear would keep.
  std::vector<std::int64_t>().swap(sums_);
  std::vector<std::uint32_t>().swap(starts_);
  std::uint32_t failure = 0;
  // Every window is destroyed even if one destroy fails; the last failure code is thrown
  // afterwards.
  for (std::vector<TNRowWindow*>* windows : {&reads_, &writes_}) {
    for (TNRowWindow* w : *windows) {
      try {
        TNObject::Destroy(w);
      } catch (const TNException& e) {
        failure = e.Code();
      }
    }
    windows->clear();
  }
  if (failure != 0) TNThrow(failure);
}

// For 1000 rows into 300 with a block of 4, output row 299 maps to 299 x 1000 / 300 = 996. That
// equals the clamp 1000 - 4, so rows 996..999 are read.
std::uint32_t TNScaleNode::FirstInputRow(std::uint32_t outputRow) const noexcept {
  const std::uint64_t r = std::uint64_t{outputRow} * oldHeight_ / newHeight_;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(r, oldHeight_ - blockHeight_));
}

// Negative requested rows are treated as row 0. The last input row is the start of the last block
// plus its height minus one.
void TNScaleNode::InputRows(std::int32_t* first, std::int32_t* last, std::int32_t firstRow, std::int32_t lastRow,
                            std::int32_t, std::int32_t) {
  *first = static_cast<std::int32_t>(FirstInputRow(static_cast<std::uint32_t>(std::max(firstRow, 0))));
  *last = static_cast<std::int32_t>(FirstInputRow(static_cast<std::uint32_t>(std::max(lastRow, 0))) + blockHeight_ - 1);
}

bool TNScaleNode::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  if (!prepared || output_ == nullptr) return false;
  // Here `end` is exclusive, so end - 1 is stored. A channel other than 0 asking the same band
  // reuses the last answer.
  if (channel != 0 && first == askedFirst_ && end - 1 == askedLast_) return answer_;
  if (reads_.empty()) MakeWorkState();
  askedFirst_ = first;
  askedLast_ = end - 1;
  std::int32_t a = 0, b = 0;
  InputRows(&a, &b, first, end - 1, 0, 0);
  // A channel beyond the kept ones is checked against channel 0's window.
  const std::uint32_t c = static_cast<std::uint32_t>(channel) < keep_ ? static_cast<std::uint32_t>(channel) : 0;
  answer_ = reads_[c]->RowsReadyMirrored(a, b + 1);
  return answer_;
}

void TNScaleNode::ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) {
  if (!prepared || output_ == nullptr) TNThrow(TN_NOT_READY);
  // Rows of a channel that was dropped can't be made.
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= keep_) TNThrow(TN_FIELD_NOT_ZERO);
  if (reads_.empty()) MakeWorkState();
  const std::uint32_t c = static_cast<std::uint32_t>(channel);
  std::int32_t a = 0, b = 0;
  InputRows(&a, &b, first, last, 0, 0);
  // Row pointers are indexed from input row `a`, so each block row is offset by a.
  TNRow* in = reads_[c]->GetRows(a, b);
  TNRow* out = writes_[c]->LockRows(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), nullptr);
  const std::int64_t divisor = static_cast<std::int64_t>(divisor_);
  for (std::int32_t y = first; y <= last; ++y) {
    const std::uint32_t top = FirstInputRow(static_cast<std::uint32_t>(y));
    std::uint8_t* target = out[y - first];
    if (sample_) {
      // In sample mode no sums are used. With a block height of 4, the pixel comes from row top +
      // 2.
      const std::uint8_t* row = in[top + blockHeight_ / 2 - static_cast<std::uint32_t>(a)];
      if (sampleType_ == TN_SAMPLE_UINT8)
        StoreSamples<std::uint8_t>(target, row, starts_.data(), newWidth_, blockWidth_ / 2);
      else
        StoreSamples<std::int16_t>(target, row, starts_.data(), newWidth_, blockWidth_ / 2);
      continue;
    }
    // The sums cover the whole input width and are cleared for each output row, because every row
    // reads a new block of input rows.
    std::fill(sums_.begin(), sums_.end(), 0);
    for (std::uint32_t r = 0; r < blockHeight_; ++r) {
      const std::uint8_t* row = in[top + r - static_cast<std::uint32_t>(a)];
      if (sampleType_ == TN_SAMPLE_UINT8)
        AddRow<std::uint8_t>(sums_.data(), row, oldWidth_);
      else
        AddRow<std::int16_t>(sums_.data(), row, oldWidth_);
    }
    if (sampleType_ == TN_SAMPLE_UINT8)
      StoreMeans<std::uint8_t>(target, sums_.data(), starts_.data(), newWidth_, blockWidth_, divisor);
    else
      StoreMeans<std::int16_t>(target, sums_.data(), starts_.data(), newWidth_, blockWidth_, divisor);
  }
  reads_[c]->Release();
  writes_[c]->Release();
  ReportRows(static_cast<std::uint32_t>(last - first + 1));
  // The work state goes after the last row of the last channel.
  if (static_cast<std::uint32_t>(last) + 1 >= newHeight_ && c + 1 == keep_) Cleanup();
}
