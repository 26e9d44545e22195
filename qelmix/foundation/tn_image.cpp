/*
 * Wraps a description list and one reference-counted plane per channel, kept in a zeroed pool
 * array of channelCount_ slots. The base owns the list for the image's whole life; the constructor
 * builds and locks a plane per channel description, and most other methods fan one call out over
 * planes_. SetChannel retains before releasing, while ReleasePlanes and Dispose drop every
 * reference. NextStrip walks whole bands from a start row while all channels report them ready.
 */
#include "foundation/tn_image.h"

#include <algorithm>
#include <cstring>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_stripbuffer.h"

// ---- TNImageBase -------------------------------------------------------------------
TNImageBase::TNImageBase(TNAttributeList* list) noexcept : description_(list) {
  // The channel count fixes the size of planes_, so it and the kind marker are locked before any
  // plane is built.
  description_->MakeReadOnly(TN_TAG_DESC_MARKER);
  description_->MakeReadOnly(TN_TAG_CHANNEL_COUNT);
}

TNImageBase::~TNImageBase() { TNObject::DestroyQuietly(description_); }

// ---- TNImage -------------------------------------------------------------------------
TNImage::TNImage(TNAttributeList* list, TNTileCache* cache) : TNImageBase(list) {
  std::uint8_t count = 0;
  if (description_->Get(TN_TAG_CHANNEL_COUNT, 1, &count) != 0) TNThrow(TN_ATTR_ABSENT);
  if (count > kTNMaxChannels) TNThrow(TN_CHANNELS);
  // With no channels planes_ stays null and channelCount_ 0: the loops do nothing and GetChannel
  // always throws.
  if (count == 0) return;
  // Zeroed, so slots not yet filled are null when a failed build releases them.
  planes_ = static_cast<TNPlane**>(TNPoolAlloc(TNMainPool, sizeof(TNPlane*) * count, TN_ZERO));
  // Set before the loop so ReleasePlanes walks every slot, filled or not.
  channelCount_ = count;
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      planes_[i] = CreatePlane(description_, i, cache);
      description_->MakeReadOnly(TN_TAG_CHANNEL_DESC + i);
    }
  } catch (...) {
    // The planes made so far are released; since the base is already built, its destructor then
    // destroys the list as the exception leaves.
    ReleasePlanes();
    throw;
  }
}

TNImage::~TNImage() { ReleasePlanes(); }

// Serves the destructor and failed builds, so a failing release is swallowed and the loop goes on
// to the remaining planes.
void TNImage::ReleasePlanes() noexcept {
  if (planes_ == nullptr) return;
  for (std::uint32_t i = 0; i < channelCount_; ++i) {
    try {
      TNRefObject::Release(planes_[i]);
    } catch (...) {
    }
    planes_[i] = nullptr;
  }
  TNFreeAndNull(planes_);
}

// Each slot is emptied before its release, so a throwing release leaves no stale pointer; every
// plane is still released, only the last failure is rethrown after the array is freed, and the
// destructor then finds planes_ null.
void TNImage::Dispose() {
  bool failed = false;
  TNStatus last;
  for (std::uint32_t i = 0; planes_ && i < channelCount_; ++i) {
    TNPlane* plane = planes_[i];
    planes_[i] = nullptr;
    try {
      TNRefObject::Release(plane);
    } catch (const TNException& e) {
      failed = true;
      last = e.Status();
    }
  }
  TNFreeAndNull(planes_);
  if (failed) throw TNException(last);
}

TNPlane* TNImage::GetChannel(std::uint32_t index) const {
  if (index >= channelCount_) TNThrow(TN_INDEX_RANGE);
  return planes_[index];
}

void TNImage::SetChannel(TNPlane* plane, std::uint32_t index) {
  if (plane == nullptr || index >= channelCount_) TNThrow(TN_INDEX_RANGE);
  // Retaining first keeps a plane alive when it is set into the slot that already holds it.
  plane->Retain();
  TNPlane* old = planes_[index];
  planes_[index] = plane;
  TNRefObject::Release(old);
}

void TNImage::SetSource(TNElement* source) {
  for (std::uint32_t i = 0; i < channelCount_; ++i) planes_[i]->SetSource(source, static_cast<std::int32_t>(i));
}

// Channel 0 is the reference; an image of zero or one channel always passes.
bool TNImage::SameChannelSize() const noexcept {
  for (std::uint32_t i = 1; i < channelCount_; ++i) {
    if (planes_[i]->Width() != planes_[0]->Width() || planes_[i]->Height() != planes_[0]->Height()) return false;
  }
  return true;
}

bool TNImage::SameBandLayout() const noexcept {
  if (!SameChannelSize()) return false;
  for (std::uint32_t i = 1; i < channelCount_; ++i) {
    if (planes_[i]->BandCount() != planes_[0]->BandCount()) return false;
  }
  return true;
}

void TNImage::LoadRegion(const TNRegion& region) {
  std::uint32_t first, last;
  TNRegionRows(region, &first, &last);
  LoadRows(first, last);
}

void TNImage::LoadRows(std::uint32_t first, std::uint32_t last) {
  TNLoadRowsInterleaved(planes_, channelCount_, first, last);
}

// Band-major order, band k of every channel before band k+1, skipping channels with fewer bands:
// channels of 3 and 1 bands load c0b0, c1b0, c0b1, c0b2.
void TNImage::LoadAll() {
  std::uint32_t most = 0;
  for (std::uint32_t i = 0; i < channelCount_; ++i) most = std::max(most, planes_[i]->BandCount());
  for (std::uint32_t k = 0; k < most; ++k) {
    for (std::uint32_t i = 0; i < channelCount_; ++i) {
      if (planes_[i]->BandCount() > k) planes_[i]->LoadBands(k, k);
    }
  }
}

bool TNImage::RowsReady(std::uint32_t first, std::uint32_t end) {
  for (std::uint32_t i = 0; i < channelCount_; ++i) {
    if (!planes_[i]->RowsReady(first, end)) return false;
  }
  return true;
}

void TNImage::SetTileCache(TNTileCache* cache) {
  for (std::uint32_t i = 0; i < channelCount_; ++i) planes_[i]->SetTileCache(cache);
}

void TNImage::LockRows(std::uint8_t mode, std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t i = 0; i < channelCount_; ++i) planes_[i]->Lock(mode, first, last);
}

void TNImage::LockRegion(std::uint8_t mode, const TNRegion& region) {
  for (std::uint32_t i = 0; i < channelCount_; ++i) planes_[i]->LockRegion(mode, region);
}

void TNImage::CopyOut(const TNRegion* region, const TNPixelBlock* block) {
  if (region == nullptr || block == nullptr) TNThrow(TN_INDEX_RANGE);
  if (block->channelCount == 0 || block->channelCount >= 8) TNThrow(TN_VALUE_RANGE);
  // The strip-buffer path needs the block to name exactly the image's channels, each one flagged.
  bool all = block->channelCount == channelCount_;
  for (std::uint32_t i = 0; all && i < block->channelCount; ++i) all = block->used[i] != 0;
  // A block that names only some of the channels goes channel by channel.
  if (!all) {
    CopyOutChannels(region, block);
    return;
  }
  std::uint32_t first, last;
  TNRegionRows(*region, &first, &last);
  const std::uint32_t end = first + static_cast<std::uint32_t>(std::max(region->intHeight, 0));
  // A read-mode strip buffer with a ring of 1; it throws when channel sizes differ.
  TNStripBuffer* strip = NewStripBuffer(TN_WINDOW_READ, 1);
  try {
    strip->CopyOut(first, end, block);
  } catch (...) {
    TNObject::DestroyQuietly(strip);
    throw;
  }
  TNObject::Destroy(strip);
}

void TNImage::CopyOutChannels(const TNRegion* region, const TNPixelBlock* block) {
  if (region == nullptr || block == nullptr) TNThrow(TN_INDEX_RANGE);
  // Also bounded by the block's channel slots; unflagged channels are left alone.
  for (std::uint32_t i = 0; i < channelCount_ && i < TN_PIXEL_BLOCK_CHANNELS; ++i) {
    if (block->used[i]) planes_[i]->CopyOut(*region, block->channel[i]);
  }
}

void TNImage::CopyIn(const TNRegion* region, const TNPixelBlock* block) {
  if (region == nullptr || block == nullptr) TNThrow(TN_INDEX_RANGE);
  for (std::uint32_t i = 0; i < channelCount_ && i < TN_PIXEL_BLOCK_CHANNELS; ++i) {
    if (block->used[i]) planes_[i]->CopyIn(*region, block->channel[i]);
  }
}

TNStripBuffer* TNImage::NewStripBuffer(std::uint8_t mode, std::uint16_t ring) {
  if (!SameChannelSize()) TNThrow(TN_WINDOW_SIZES);
  return new TNStripBuffer(mode, this, ring);
}

void TNImage::Describe(TNImageDesc* out) {
  // One record stands for all channels, so channel 0 is described and the others must match it.
  if (!SameBandLayout()) TNThrow(TN_NOT_ONE_RECORD);
  TNPlane* plane = GetChannel(0);
  std::uint8_t count = 0;
  std::uint32_t space = 0;
  description_->Get(TN_TAG_CHANNEL_COUNT, 1, &count);
  description_->Get(TN_TAG_COLOUR_SPACE, 4, &space);
  // Only the low bits each field carries are replaced (8 for channels and precision, 16 for
  // rowsPerTile); the caller's upper bits stay.
  out->channels = (out->channels & ~0xFFu) | count;
  out->colourSpace = space;
  out->width = plane->Width();
  out->height = plane->Height();
  out->precision = (out->precision & ~0xFFu) | (plane->Precision() & 0xFF);
  out->sampleType = static_cast<std::uint32_t>(plane->SampleType());
  out->rowsPerTile = (out->rowsPerTile & ~0xFFFFu) | (plane->RowsPerBand() & 0xFFFF);
}

// With 16-row bands, height 40 and start 0, the windows [0,16), [16,32), [32,40) are checked; if
// all are ready the count is 3 and range is (0, 40); if [16,32) is not, the count is 1 and range
// is (0, 16).
std::uint16_t TNImage::NextStrip(std::uint32_t* range, std::uint32_t /*previousStart*/, std::uint32_t start,
                                 std::uint8_t load) {
  TNPlane* plane0 = GetChannel(0);
  const std::uint32_t b = plane0->RowsPerBand();
  const std::uint32_t h = plane0->Height();
  // A start at or past the height returns 0 without touching range.
  if (start >= h) return 0;
  std::uint32_t d = std::min(start + b, h);
  std::uint32_t f = start;
  std::uint16_t count = 0;
  while (RowsReady(f, d)) {
    ++count;
    if (load == 1) {
      for (std::uint32_t i = 0; i < channelCount_; ++i) {
        TNPlane* p = planes_[i];
        // The band index is f / b; channels with fewer bands skip it.
        const std::uint32_t k = f / b;
        if (k >= p->BandCount()) continue;
        p->LoadBands(k, k);
        // A swap-file cache may page the band out now that it is made; it
        // comes back from the file when it is read. Kept locked, every band
        // of the image would stay in memory.
        if (p->Cache()->StorageMode() == 2) p->LockBand(TN_UNLOCK_UNPIN, k);
      }
    }
    f += b;
    if (f >= h) break;
    d = std::min(d + b, h);
  }
  if (count > 0) {
    range[0] = start;
    range[1] = std::min(f, h);
  } else {
    range[0] = range[1] = 0;
  }
  return count;
}

// ---- creation ------------------------------------------------------------------------
TNImage* CreateImage(TNAttributeList* list, TNTileCache* cache) {
  if (list == nullptr) TNThrow(TN_ATTR_ABSENT);
  std::uint8_t kind[4];
  std::int32_t status = list->Get(TN_TAG_DESC_MARKER, 4, kind);
  // Only kind 0 is accepted; the list was handed over, so it is destroyed before either throw.
  if (status != 0 || kind[0] != 0) {
    TNObject::DestroyQuietly(list);
    TNThrow(status != 0 ? TN_ATTR_ABSENT : TN_DESC_MARKER);
  }
  // The image owns the list from here; a failed build destroys it with the image.
  return new TNImage(list, cache);
}

TNImage* CreateImageFromDesc(const TNImageDesc& desc, TNTileCache* cache) {
  TNAttributeList* list = new TNAttributeList;
  try {
    const std::uint8_t kind[4] = {0, 0, 0, 0};
    const std::uint8_t count = static_cast<std::uint8_t>(desc.channels & 0xFF);
    std::uint8_t space[4];
    // The colour space goes in as four little-endian bytes.
    for (int i = 0; i < 4; ++i) space[i] = static_cast<std::uint8_t>(desc.colourSpace >> (8 * i));
    TNThrowIfError(list->Set(TN_TAG_DESC_MARKER, 4, kind, false));
    TNThrowIfError(list->Set(TN_TAG_CHANNEL_COUNT, 1, &count, false));
    TNThrowIfError(list->Set(TN_TAG_COLOUR_SPACE, 4, space, false));
    TNChannelDesc channel;
    channel.width = desc.width;
    channel.height = desc.height;
    channel.bits = BitsPerSample(static_cast<std::int32_t>(desc.sampleType));
    channel.precision = static_cast<std::uint8_t>(desc.precision & 0xFF);
    channel.sampleType = static_cast<std::int32_t>(desc.sampleType);
    channel.granularity = 1;
    // 16 rows per tile and width 100 give 1600 samples per band.
    channel.samplesPerBand = (desc.rowsPerTile & 0xFFFF) * desc.width;
    std::uint8_t bytes[kTNChannelDescLength] = {};
    channel.Encode(bytes);
    for (std::uint32_t i = 0; i < count; ++i)
      TNThrowIfError(list->Set(TN_TAG_CHANNEL_DESC + i, kTNChannelDescLength, bytes, true));
  } catch (...) {
    // Until CreateImage takes it, the list belongs to this function and is destroyed on any
    // failure.
    TNObject::DestroyQuietly(list);
    throw;
  }
  return CreateImage(list, cache);
}
