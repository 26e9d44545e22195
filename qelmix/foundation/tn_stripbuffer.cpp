/*
 * Implements a strip buffer that passes its row-window calls on to a TNWindowCore built over the
 * image's planes, and that copies strips between the image and a caller's pixel block. CopyIn and
 * CopyOut check the block with CheckBlock and check the row range. Copy then locks the strip's
 * rows on all channels through the core and moves the bytes, either through the interleaved
 * split/join path or channel by channel, before releasing the lock. The image is retained in the
 * constructor and released in the destructor after the core closes.
 */
#include "foundation/tn_stripbuffer.h"

#include "foundation/tn_rowcopy.h"

// Runs in the initialiser list before core_ is built from image->Planes(), so a null image throws
// before it is used.
TNImage* TNStripBuffer::Checked(TNImage* image) {
  if (image == nullptr) TNThrow(TN_MISSING);
  if (!image->SameChannelSize()) TNThrow(TN_WINDOW_SIZES);
  return image;
}

TNStripBuffer::TNStripBuffer(std::uint8_t mode, TNImage* image, std::uint16_t ring)
    : image_(Checked(image)), core_(mode, ring, image->Planes(), image->ChannelCount()) {
  image_->Retain();
  // Width and height come from channel 0; Checked has made sure every channel has the same size.
  // With no channels both stay 0.
  if (image_->ChannelCount() > 0) {
    width_ = image_->GetChannel(0)->Width();
    height_ = image_->GetChannel(0)->Height();
  }
}

TNStripBuffer::~TNStripBuffer() {
  // The core lets its planes go first; the image after.
  try {
    // Each step has its own try, so a failing close still lets the image go, and nothing leaves
    // the destructor.
    core_.Close();
  } catch (...) {
  }
  try {
    TNRefObject::Release(image_);
  } catch (...) {
  }
}

// Only the core closes here; the image reference stays until the destructor.
void TNStripBuffer::Dispose() { core_.Close(); }

TNRow* const* TNStripBuffer::LockRows(std::uint32_t first, std::uint32_t last, TNRow* const* given) {
  return core_.LockRows(first, last, given);
}

TNRow* const* TNStripBuffer::LockRegion(const TNRegion* region, TNRow* const* given) {
  // A null region is reported as TN_INDEX_RANGE.
  if (region == nullptr) TNThrow(TN_INDEX_RANGE);
  return core_.LockRegion(*region, given);
}

bool TNStripBuffer::RowsReady(std::uint32_t first, std::uint32_t end) { return core_.RowsReady(first, end); }
TNRow* const* TNStripBuffer::GetRows(std::int32_t first, std::int32_t last) { return core_.GetRows(first, last); }
TNRow* const* TNStripBuffer::GetRegion(const TNRegion& region) { return core_.GetRegion(region); }
bool TNStripBuffer::RowsReadyMirrored(std::int32_t first, std::int32_t end) {
  return core_.RowsReadyMirrored(first, end);
}
void TNStripBuffer::Release() { core_.Release(); }

void TNStripBuffer::CheckBlock(const TNPixelBlock* block) const {
  if (block == nullptr) TNThrow(TN_INDEX_RANGE);
  if (block->channelCount == 0 || block->channelCount > 7) TNThrow(TN_VALUE_RANGE);
  const std::uint32_t channels = core_.ChannelCount();
  if (block->channelCount > channels) TNThrow(TN_INDEX_RANGE);
  // Every channel of the image is locked and, for writes, marked ready: a
  // channel left out would be marked ready with undefined samples.
  if (block->channelCount < channels) TNThrow(TN_PIXEL_LAYOUT);
  for (std::uint32_t i = 0; i < block->channelCount; ++i) {
    // Each channel must be flagged as used and have a zero reserved field.
    if (block->used[i] == 0 || block->channel[i].reserved != 0) TNThrow(TN_PIXEL_LAYOUT);
  }
  for (std::uint32_t i = 0; i < block->channelCount; ++i) {
    const TNPlane* plane = core_.Plane(i);
    plane->CheckLayout(block->channel[i]);
    if (!TNRowCopySupported(plane->BytesPerSampleOf(), block->channel[i])) TNThrow(TN_PIXEL_LAYOUT);
  }
}

bool TNStripBuffer::Interleaved(const TNPixelBlock& block, int order[3], std::uint8_t** base) const {
  // The fast path needs exactly three channels of one byte per sample, a pixel stride of 24 and
  // one shared row stride.
  if (block.channelCount != 3) return false;
  for (int i = 0; i < 3; ++i) {
    const TNChannelLayout& l = block.channel[i];
    if (core_.Plane(i)->BytesPerSampleOf() != 1 || l.pixelStride != 24 || l.rowStride != block.channel[0].rowStride)
      return false;
  }
  const auto* a0 = static_cast<const std::uint8_t*>(block.channel[0].data);
  const auto* a1 = static_cast<const std::uint8_t*>(block.channel[1].data);
  const auto* a2 = static_cast<const std::uint8_t*>(block.channel[2].data);
  // The three bytes of a pixel lie side by side, rising or falling.
  if (a1 == a0 + 1 && a2 == a1 + 1) {
    order[0] = 0, order[1] = 1, order[2] = 2;
    *base = static_cast<std::uint8_t*>(block.channel[0].data);
    return true;
  }
  if (a1 == a2 + 1 && a0 == a1 + 1) {
    order[0] = 2, order[1] = 1, order[2] = 0;
    *base = static_cast<std::uint8_t*>(block.channel[2].data);
    return true;
  }
  return false;
}

void TNStripBuffer::Copy(std::uint32_t first, std::uint32_t end, const TNPixelBlock& block, bool in) {
  // The region covers the full width from row first, with height end - first, and is checked
  // against channel 0's plane.
  const TNRegion region(0, static_cast<float>(first), static_cast<float>(width_), static_cast<float>(end - first));
  core_.Plane(0)->CheckRegion(region);
  TNRow* const* rows = core_.LockRegion(region, nullptr);
  const std::size_t count = end - first;
  int order[3];
  std::uint8_t* base = nullptr;
  if (Interleaved(block, order, &base)) {
    // Strides are counted in bits, so a row stride of 3072 gives a step of 384 bytes.
    const std::ptrdiff_t step = block.channel[0].rowStride / 8;
    if (in) {
      TNSplitInterleaved8(base, step, rows[order[0]], rows[order[1]], rows[order[2]], count, width_);
    } else {
      TNJoinInterleaved8(base, step, rows[order[0]], rows[order[1]], rows[order[2]], count, width_);
    }
  } else {
    for (std::uint32_t i = 0; i < block.channelCount; ++i) {
      const std::uint32_t bps = core_.Plane(i)->BytesPerSampleOf();
      if (in) {
        TNCopyRowsIn(rows[i], count, width_, bps, block.channel[i]);
      } else {
        TNCopyRowsOut(rows[i], count, width_, bps, block.channel[i]);
      }
    }
  }
  core_.Release();
}

void TNStripBuffer::CopyIn(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) {
  CheckBlock(block);
  if (end > height_ || first > end) TNThrow(TN_STRIP_LAYOUT);
  for (std::uint32_t c = 0; c < core_.ChannelCount(); ++c) {
    const std::uint32_t rows = core_.Plane(c)->RowsPerBand();
    // With 16 rows per band and a height of 100, the strip 16..48 passes, 16..100 passes because
    // it ends at the height, and 10..32 fails.
    if (first % rows != 0 || (end % rows != 0 && end != height_)) TNThrow(TN_STRIP_LAYOUT);
  }
  // An empty strip passes every check and copies nothing.
  if (first == end) return;
  Copy(first, end, *block, true);
}

void TNStripBuffer::CopyOut(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) {
  CheckBlock(block);
  // Unlike CopyIn, CopyOut checks only the range, not band alignment.
  if (end > height_ || first > end) TNThrow(TN_OUTSIDE_PLANE);
  if (first == end) return;
  Copy(first, end, *block, false);
}
