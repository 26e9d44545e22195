/*
 * Stores one image channel as a table of bands, each a run of whole rows whose memory block comes
 * from the tile cache. CreatePlane decodes the channel descriptor attribute, and the constructor
 * derives the padded row size and rows per band, builds the band table and writes the band size
 * back into the descriptor. Lock and LoadBands fetch a band's block from the cache on first use
 * and lock it, and LoadBands then asks the source element to produce each band that is not ready.
 * RowPointers and RegionRowPointers turn bands into row addresses, and Copy moves a region between
 * the plane and caller memory through a row window. Dispose evicts blocks and frees the table, so
 * the destructor evicts only when that table still exists.
 */
#include "foundation/tn_plane.h"

#include <cmath>
#include <limits>

#include "foundation/tn_attributes.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_element.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_rowcopy.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_samples.h"

namespace {

// Truncates a float coordinate to a row index but clamps instead of converting out of range: NaN
// and anything at or below 0 give 0, and 4294967295 or more gives the 32-bit maximum. For example
// 3.9 gives 3 and -0.5 gives 0.
std::uint32_t TruncRow(float v) {
  // Written as a negation so that NaN, which compares false with everything, also lands here.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// ---- TNChannelDesc ---------------------------------------------------------------
TNChannelDesc TNChannelDesc::Decode(const std::uint8_t* b) noexcept {
  // Every field sits at a fixed offset in the 52-byte layout; precision is the single byte at 12,
  // and granularity, blockSize and blockOverlap are 16-bit.
  TNChannelDesc d;
  d.width = TNGetLE32(b + 0);
  d.height = TNGetLE32(b + 4);
  d.bits = TNGetLE32(b + 8);
  d.precision = b[12];
  // Stored unsigned and reinterpreted as signed, mirrored by the cast in Encode.
  d.sampleType = static_cast<std::int32_t>(TNGetLE32(b + 16));
  d.reserved = TNGetLE32(b + 20);
  d.granularity = TNGetLE16(b + 24);
  d.samplesPerBand = TNGetLE32(b + 28);
  d.blockSize = TNGetLE16(b + 32);
  d.blockOverlap = TNGetLE16(b + 34);
  d.transformKind = TNGetLE32(b + 36);
  d.reserved2 = TNGetLE32(b + 40);
  d.pixelWidth = TNGetLE32(b + 44);
  d.pixelHeight = TNGetLE32(b + 48);
  return d;
}

void TNChannelDesc::Encode(std::uint8_t* b) const noexcept {
  TNPutLE32(b + 0, width);
  TNPutLE32(b + 4, height);
  TNPutLE32(b + 8, bits);
  b[12] = precision;
  TNPutLE32(b + 16, static_cast<std::uint32_t>(sampleType));
  TNPutLE32(b + 20, reserved);
  TNPutLE16(b + 24, granularity);
  TNPutLE32(b + 28, samplesPerBand);
  TNPutLE16(b + 32, blockSize);
  TNPutLE16(b + 34, blockOverlap);
  TNPutLE32(b + 36, transformKind);
  TNPutLE32(b + 40, reserved2);
  TNPutLE32(b + 44, pixelWidth);
  TNPutLE32(b + 48, pixelHeight);
}

void TNRegionRows(const TNRegion& region, std::uint32_t* first, std::uint32_t* last) noexcept {
  *first = TruncRow(region.origin.y);
  // For origin.y 2.5 and height 4 the end is 5.5, giving rows 2..5; a negative end is clamped to
  // row 0 before truncation.
  float end = region.origin.y + region.height - 1;
  *last = end < 0 ? 0 : TruncRow(end);
}

// ---- TNPlaneBase -----------------------------------------------------------------
void TNPlaneBase::CheckRegion(const TNRegion& r) const {
  // The region must lie within 0..width and 0..height as floats; a NaN coordinate fails every
  // comparison, so it is rejected as well.
  if (!(r.origin.x >= 0 && r.origin.y >= 0 && r.origin.x + r.width <= static_cast<float>(width_) &&
        r.origin.y + r.height <= static_cast<float>(height_)))
    TNThrow(TN_OUTSIDE_PLANE);
}

void TNPlaneBase::CheckRow(std::uint32_t row) const {
  if (row >= height_) TNThrow(TN_OUTSIDE_PLANE);
}

void TNPlaneBase::CheckLayout(const TNChannelLayout& layout) const {
  // Steps must be whole samples: a partial step would read across samples.
  const std::int32_t sampleBits = static_cast<std::int32_t>(8 * (bytesPerSample_ ? bytesPerSample_ : 1));
  if (layout.reserved != 0 || layout.pixelStride % sampleBits != 0 || layout.rowStride % sampleBits != 0)
    TNThrow(TN_PIXEL_LAYOUT);
  if (static_cast<std::uint32_t>(layout.precision) != precision_ || layout.sampleType != sampleType_)
    TNThrow(TN_PIXEL_PRECISION);
}

void TNPlaneBase::CopyIn(const TNRegion& region, const TNChannelLayout& layout) { Copy(region, layout, true); }

void TNPlaneBase::CopyOut(const TNRegion& region, const TNChannelLayout& layout) { Copy(region, layout, false); }

void TNPlaneBase::Copy(const TNRegion& region, const TNChannelLayout& layout, bool in) {
  // Everything is validated before a window exists, so a rejected request allocates nothing.
  CheckLayout(layout);
  CheckRegion(region);
  if (!TNRowCopySupported(bytesPerSample_, layout)) TNThrow(TN_PIXEL_LAYOUT);
  // Copying in writes the plane and copying out reads it, so the window mode follows the
  // direction.
  TNRowWindow* window = NewRowWindow(in ? TN_WINDOW_WRITE : TN_WINDOW_READ, 0);
  try {
    TNRow* rows = window->LockRegion(region, nullptr);
    // The region's integer height and width give the row count and the samples copied per row.
    const auto rowCount = static_cast<std::size_t>(region.intHeight);
    const auto count = static_cast<std::size_t>(region.intWidth);
    if (in) {
      TNCopyRowsIn(rows, rowCount, count, bytesPerSample_, layout);
    } else {
      TNCopyRowsOut(rows, rowCount, count, bytesPerSample_, layout);
    }
    window->Release();
  } catch (...) {
    // On failure the window is destroyed without raising again, so the original exception is the
    // one that propagates.
    TNObject::DestroyQuietly(window);
    throw;
  }
  TNObject::Destroy(window);
}

// ---- TNPlane -----------------------------------------------------------------------
TNPlane::TNPlane(TNChannelDesc* desc, TNTileCache* cache) : cache_(cache) {
  if (desc == nullptr) TNThrow(TN_ATTR_ABSENT);
  bits_ = desc->bits;
  precision_ = desc->precision;
  sampleType_ = desc->sampleType;
  width_ = desc->width;
  height_ = desc->height;
  // A result of 0 means the sample type has no known size, rejected just below.
  bytesPerSample_ = BytesPerSample(sampleType_);
  if (bytesPerSample_ == 0 || width_ == 0) TNThrow(TN_IMAGE_MISMATCH);
  if (cache_ == nullptr) TNThrow(TN_MISSING);
  rowBytes_ = TNTileCache::PaddedRowBytes(width_, bytesPerSample_);
  // The cache chooses rows per band from the granularity and the caller's samplesPerBand limit.
  rowsPerBand_ = cache_->RowsPerBand(width_, height_, desc->granularity, bytesPerSample_, desc->samplesPerBand);
  if (rowsPerBand_ == 0) TNThrow(TN_SIZE_ZERO);
  // A band's bytes and its block header must fit the 32-bit band size.
  if (std::uint64_t{rowsPerBand_} * rowBytes_ > std::numeric_limits<std::uint32_t>::max() - 64u)
    TNThrow(TN_SIZE_TOO_LARGE);
  // Ceiling division: height 100 with 32 rows per band gives 99 / 32 + 1 = 4 bands.
  const std::uint32_t count = (height_ - 1) / rowsPerBand_ + 1;
  // The band count is kept in 16 bits.
  if (count > 0xFFFF) TNThrow(TN_SIZE_TOO_LARGE);
  bandCount_ = static_cast<std::uint16_t>(count);
  desc->samplesPerBand = rowsPerBand_ * width_;
  // The table is zero-filled, so every block pointer starts null and blocks are fetched lazily by
  // EnsureBlock.
  bands_ = static_cast<TNBandEntry*>(TNPoolAlloc(TNMainPool, sizeof(TNBandEntry) * bandCount_, TN_ZERO));
  for (std::uint32_t k = 0; k < bandCount_; ++k) {
    TNBandEntry& e = bands_[k];
    // Every band, the last included, is sized for a full band; BandBytes gives the bytes actually
    // used by its rows.
    e.byteSize = rowsPerBand_ * rowBytes_;
    e.firstRow = k * rowsPerBand_;
    e.rowCount = rowsPerBand_;
  }
  // The last band holds the remainder: 100 - 3 * 32 = 4 rows in the example above.
  bands_[bandCount_ - 1].rowCount = height_ - (bandCount_ - 1) * rowsPerBand_;
}

TNPlane::~TNPlane() {
  // Disposing ran unless the plane was deleted directly.
  if (bands_ != nullptr) {
    for (std::uint32_t k = 0; k < bandCount_; ++k) {
      try {
        // Eviction failures are swallowed because a destructor cannot pass them on.
        if (bands_[k].block) cache_->Evict(bands_[k].block);
      } catch (...) {
      }
    }
  }
  FreeTable();
}

void TNPlane::FreeTable() noexcept { TNFreeAndNull(bands_); }

void TNPlane::Dispose() {
  bool failed = false;
  TNStatus last;
  // Eviction continues past failures so every block is given back, and each block pointer is
  // cleared whether or not eviction succeeded.
  for (std::uint32_t k = 0; k < bandCount_; ++k) {
    if (bands_[k].block == nullptr) continue;
    try {
      cache_->Evict(bands_[k].block);
    } catch (const TNException& e) {
      failed = true;
      last = e.Status();
    }
    bands_[k].block = nullptr;
  }
  FreeTable();
  if (failed) throw TNException(last);
}

TNRowWindow* TNPlane::NewRowWindow(std::uint8_t mode, std::uint16_t ring) { return new TNRowWindow(mode, this, ring); }

void TNPlane::SetTileCache(TNTileCache* cache) {
  // Blocks already taken came from the current cache, so the cache may change only before any band
  // has had memory.
  if (hasBands_) TNThrow(TN_EXISTS_OR_MISSING);
  if (cache == nullptr) TNThrow(TN_MISSING);
  // Band geometry stays as built; only the store changes.
  cache_ = cache;
}

void TNPlane::EnsureBlock(std::uint32_t band) {
  TNBandEntry& e = bands_[band];
  if (e.block == nullptr) {
    // The block is requested at the band's full byte size and keyed by plane and band number.
    e.block = cache_->GetBlock(this, band, e.byteSize);
    hasBands_ = true;
  }
}

void TNPlane::Lock(std::uint8_t mode, std::uint32_t first, std::uint32_t last) {
  // The last row is checked first, so the band loop never indexes past the table.
  CheckRow(last);
  if (first > last) TNThrow(TN_OUTSIDE_PLANE);
  // Rows 30..40 with 32 rows per band cover bands 0 and 1.
  const std::uint32_t a = first / rowsPerBand_;
  std::uint32_t k = a;
  try {
    for (; k <= last / rowsPerBand_; ++k) {
      EnsureBlock(k);
      cache_->LockBlock(mode, bands_[k].block);
    }
  } catch (...) {
    // The caller records no band of a failed lock, so nothing would ever give
    // back the locks already taken: they go now.
    if ((mode & TN_LOCK) == TN_LOCK)
      for (std::uint32_t j = a; j < k; ++j) cache_->LockBlock(TN_UNLOCK, bands_[j].block);
    throw;
  }
}

void TNPlane::LockRegion(std::uint8_t mode, const TNRegion& region) {
  CheckRegion(region);
  std::uint32_t first, last;
  TNRegionRows(region, &first, &last);
  Lock(mode, first, last);
}

std::uint32_t TNPlane::LoadBands(std::uint32_t first, std::uint32_t last) {
  // Band indices are inclusive and must both name existing bands.
  if (last < first || last >= bandCount_) TNThrow(TN_INDEX_RANGE);
  for (std::uint32_t k = first; k <= last; ++k) {
    EnsureBlock(k);
    cache_->LockBlock(TN_LOCK, bands_[k].block);
  }
  // Production runs only after every band in the range holds a block and a lock.
  for (std::uint32_t k = first; k <= last; ++k) {
    if (!BandReady(k)) ProduceBand(k);
  }
  return last;
}

// Rows map to bands by division; rows 0..99 with 32 rows per band load bands 0..3.
void TNPlane::LoadRows(std::uint32_t first, std::uint32_t last) { LoadBands(first / rowsPerBand_, last / rowsPerBand_); }

void TNPlane::LoadRegion(const TNRegion& region) {
  std::uint32_t first, last;
  TNRegionRows(region, &first, &last);
  LoadRows(first, last);
}

// The constructor leaves at least one band, so bandCount_ - 1 does not wrap.
void TNPlane::LoadAll() { LoadBands(0, bandCount_ - 1u); }

void TNPlane::ProduceBand(std::uint32_t band) {
  if (source_ == nullptr) TNThrow(TN_NO_PRODUCER);
  const TNBandEntry& e = bands_[band];
  // A row-mode source is given an inclusive row range; any other source gets a full-width region
  // spanning the band's rows.
  if (source_->rowMode != TN_ROW_MODE_REGIONS) {
    source_->ProcessRows(static_cast<std::int32_t>(e.firstRow), static_cast<std::int32_t>(e.firstRow + e.rowCount - 1),
                         sourceChannel_);
  } else {
    TNRegion region(0, static_cast<float>(e.firstRow), static_cast<float>(width_), static_cast<float>(e.rowCount));
    source_->Process(region, sourceChannel_);
  }
}

bool TNPlane::RowsReady(std::uint32_t first, std::uint32_t end) {
  // An empty range is ready: nothing has to be made for it.
  if (end <= first) return true;
  if (end > height_) return false;
  // Whole bands are tested even when the range covers only part of one.
  for (std::uint32_t k = first / rowsPerBand_; k <= (end - 1) / rowsPerBand_; ++k) {
    if (BandReady(k)) continue;
    if (source_ == nullptr) return false;
    const TNBandEntry& e = bands_[k];
    // CanProcess receives the band's exclusive end row, while ProduceBand passes the inclusive
    // last row to ProcessRows.
    if (!source_->CanProcess(static_cast<std::int32_t>(e.firstRow), static_cast<std::int32_t>(e.firstRow + e.rowCount),
                             sourceChannel_))
      return false;
  }
  return true;
}

bool TNPlane::BandReady(std::uint32_t band) const noexcept {
  const TNBandBlock* b = bands_[band].block;
  return b != nullptr && b->Ready();
}

void TNPlane::RowPointers(std::uint32_t first, std::uint32_t last, TNRow* out) const {
  std::uint32_t row = first;
  while (row <= last) {
    const std::uint32_t k = row / rowsPerBand_;
    const TNBandEntry& e = bands_[k];
    if (e.block == nullptr) TNThrow(TN_NOT_READY);
    std::uint8_t* base = e.block->Bytes();
    const std::uint32_t bandEnd = e.firstRow + e.rowCount;
    // Rows step through each band at the padded row size; rows 30..33 with 32 rows per band take
    // offsets 30 and 31 rows into band 0, then 0 and 1 row into band 1.
    for (; row <= last && row < bandEnd; ++row) *out++ = base + std::size_t{row - e.firstRow} * rowBytes_;
  }
}

void TNPlane::RegionRowPointers(const TNRegion& region, TNRow* out) const {
  const std::uint32_t first = TruncRow(region.origin.y);
  const std::uint32_t count = region.intHeight > 0 ? static_cast<std::uint32_t>(region.intHeight) : 0;
  if (count == 0) return;
  RowPointers(first, first + count - 1, out);
  // The column offset is the truncated x times the sample size: x 3.7 with 2-byte samples adds 6
  // bytes to each row pointer.
  const std::size_t offset = std::size_t{TruncRow(region.origin.x)} * bytesPerSample_;
  for (std::uint32_t i = 0; i < count; ++i) out[i] += offset;
}

bool TNPlane::RowsCoverBand(std::uint32_t band, std::uint32_t first, std::uint32_t last) const noexcept {
  const TNBandEntry& e = bands_[band];
  // The sum is widened so that last + 1 cannot wrap when last is the 32-bit maximum.
  return e.firstRow >= first && std::uint64_t{last} + 1 >= std::uint64_t{e.firstRow} + e.rowCount;
}

bool TNPlane::RegionCoversBand(std::uint32_t band, const TNRegion& r) const noexcept {
  const TNBandEntry& e = bands_[band];
  // Rounds half up. A band of rows 32..63 and a full-width region at y 31.6 with height 32.8 give
  // round(31.6) = 32 and round(64.4) = 64, so the band is covered.
  const auto round = [](float v) { return static_cast<std::int64_t>(std::floor(v + 0.5f)); };
  return round(r.origin.x) == 0 && round(r.origin.x + r.width) == static_cast<std::int64_t>(width_) &&
         static_cast<std::int64_t>(e.firstRow) >= round(r.origin.y) &&
         round(r.origin.y + r.height) >= static_cast<std::int64_t>(e.firstRow) + e.rowCount;
}

// ---- CreatePlane ---------------------------------------------------------------
TNPlane* CreatePlane(TNAttributeList* list, std::uint32_t channel, TNTileCache* cache) {
  if (list == nullptr) TNThrow(TN_ATTR_ABSENT);
  std::uint8_t bytes[kTNChannelDescLength];
  // Each channel has its own descriptor tag, offset from the base tag by the channel number.
  const std::uint32_t tag = TN_TAG_CHANNEL_DESC + channel;
  if (list->Get(tag, kTNChannelDescLength, bytes) != 0) TNThrow(TN_ATTR_ABSENT);
  TNChannelDesc desc = TNChannelDesc::Decode(bytes);
  // Size and reserved-field checks run before construction, so a bad descriptor builds nothing.
  if (desc.width == 0 || desc.height == 0) TNThrow(TN_SIZE_ZERO);
  if (desc.width > 65535 || desc.height > 65535) TNThrow(TN_SIZE_TOO_LARGE);
  if (desc.reserved != 0) TNThrow(TN_FIELD_NOT_ZERO);
  TNPlane* plane = new TNPlane(&desc, cache);
  // Encoding into the same buffer keeps the bytes Decode skipped and adds the band size the
  // constructor wrote back.
  desc.Encode(bytes);
  try {
    if (list->Set(tag, kTNChannelDescLength, bytes, true) != 0) TNThrow(TN_ATTR_ABSENT);
  } catch (...) {
    // A plane whose descriptor could not be stored back is released before the error propagates.
    TNRefObject::Release(plane);
    throw;
  }
  return plane;
}
