// One channel of an image: width x height samples stored in bands of whole
// rows whose memory comes from a tile cache. Missing bands are asked of the
// plane's source element (the pull model); readers and writers reach rows
// through row windows, never through the band table.
//
// API: CreatePlane(list, channel, cache); TNChannelDesc::Decode/Encode (the
// 52-byte attribute 0x9388 + channel); Lock/LockRegion(mode, ...),
// LoadRows/LoadRegion/LoadAll/LoadBands, RowsReady, RowPointers,
// CopyIn/CopyOut(region, layout).
#pragma once

#include <cstdint>

#include "qelmix.h"
#include "foundation/tn_object.h"
#include "foundation/tn_tilecache.h"

class TNAttributeList;
class TNElement;
class TNRowWindow;

constexpr std::uint32_t kTNChannelDescLength = 52;

// The channel descriptor, read and written field by field (little-endian).
struct TNChannelDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits = 0;
  std::uint8_t precision = 0;
  std::int32_t sampleType = 0;
  std::uint32_t reserved = 0;       // must be 0
  std::uint16_t granularity = 0;    // a band holds a multiple of this many rows
  std::uint32_t samplesPerBand = 0; // limit on input; the plane's band size after
  std::uint16_t blockSize = 0;
  std::uint16_t blockOverlap = 0;
  std::uint32_t transformKind = 0;
  std::uint32_t reserved2 = 0;
  std::uint32_t pixelWidth = 0;
  std::uint32_t pixelHeight = 0;

  static TNChannelDesc Decode(const std::uint8_t* bytes) noexcept;
  // Writes the fields; the bytes the descriptor does not read (13..15, 26..27)
  // keep what `bytes` held.
  void Encode(std::uint8_t* bytes) const noexcept;
};

// Reading or writing through row pointers hands out these.
using TNRow = std::uint8_t*;

class TNPlaneBase : public TNRefObject {
 public:
  std::uint16_t ClassId() const override { return TN_CLASS_REF_OBJECT; }

  virtual TNRowWindow* NewRowWindow(std::uint8_t mode, std::uint16_t ring) = 0;
  virtual void LoadRows(std::uint32_t first, std::uint32_t last) = 0;
  virtual void LoadRegion(const TNRegion& region) = 0;
  virtual void LoadAll() = 0;
  virtual bool RowsReady(std::uint32_t first, std::uint32_t end) = 0;
  virtual void SetTileCache(TNTileCache* cache) = 0;
  virtual void Lock(std::uint8_t mode, std::uint32_t first, std::uint32_t last) = 0;
  virtual void LockRegion(std::uint8_t mode, const TNRegion& region) = 0;

  // The element that writes this plane; it is asked for rows with its own
  // channel number. Not retained.
  void SetSource(TNElement* source, std::int32_t channel) noexcept {
    source_ = source;
    sourceChannel_ = static_cast<std::int16_t>(channel);
  }
  TNElement* Source() const noexcept { return source_; }
  std::int16_t SourceChannel() const noexcept { return sourceChannel_; }

  // 54 unless the region lies inside the plane; 54 unless row < height.
  void CheckRegion(const TNRegion& region) const;
  void CheckRow(std::uint32_t row) const;
  // 48 for a bit offset or a step that is not a whole number of samples,
  // 49 for another precision or sample type.
  void CheckLayout(const TNChannelLayout& layout) const;
  // Copies between the region of the plane and the caller's memory.
  void CopyIn(const TNRegion& region, const TNChannelLayout& layout);
  void CopyOut(const TNRegion& region, const TNChannelLayout& layout);

  std::uint32_t Width() const noexcept { return width_; }
  std::uint32_t Height() const noexcept { return height_; }
  std::int32_t SampleType() const noexcept { return sampleType_; }
  std::uint32_t Precision() const noexcept { return precision_; }
  std::uint32_t Bits() const noexcept { return bits_; }
  std::uint32_t BytesPerSampleOf() const noexcept { return bytesPerSample_; }

 protected:
  TNPlaneBase() noexcept = default;
  void Copy(const TNRegion& region, const TNChannelLayout& layout, bool in);

  TNElement* source_ = nullptr;
  std::int16_t sourceChannel_ = -1;
  std::uint32_t bits_ = 0;
  std::uint32_t precision_ = 0;
  std::int32_t sampleType_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t bytesPerSample_ = 0;
};

class TNPlane : public TNPlaneBase {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_PLANE;

  // 25 without a descriptor, 35 for a sample type of 0 bytes or width 0;
  // writes the plane's band size back into the descriptor.
  TNPlane(TNChannelDesc* desc, TNTileCache* cache);
  ~TNPlane() override;
  TNPlane(const TNPlane&) = delete;
  TNPlane& operator=(const TNPlane&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }

  TNRowWindow* NewRowWindow(std::uint8_t mode, std::uint16_t ring) override;
  // Bands first..last (inclusive rows) present and ready; each keeps one lock.
  void LoadRows(std::uint32_t first, std::uint32_t last) override;
  void LoadRegion(const TNRegion& region) override;
  void LoadAll() override;
  // Returns the last band; 32 for a reversed range or one beyond the bands.
  std::uint32_t LoadBands(std::uint32_t first, std::uint32_t last);
  // Whether rows first..end-1 are ready or can be produced now.
  bool RowsReady(std::uint32_t first, std::uint32_t end) override;
  bool BandReady(std::uint32_t band) const noexcept;
  // Has the source produce the band unless it is ready (its block must exist).
  void MakeBandReady(std::uint32_t band) {
    if (!BandReady(band)) ProduceBand(band);
  }
  // 189 once a band has had memory.
  void SetTileCache(TNTileCache* cache) override;
  void Lock(std::uint8_t mode, std::uint32_t first, std::uint32_t last) override;
  void LockRegion(std::uint8_t mode, const TNRegion& region) override;
  // Applies a lock mode to one band's block (no block: nothing).
  void LockBand(std::uint8_t mode, std::uint32_t band) { cache_->LockBlock(mode, bands_[band].block); }

  // One pointer per row first..last (the bands must hold blocks).
  void RowPointers(std::uint32_t first, std::uint32_t last, TNRow* out) const;
  // One pointer per region row, each at the region's first column.
  void RegionRowPointers(const TNRegion& region, TNRow* out) const;
  std::uint32_t BandBytes(std::uint32_t band) const noexcept { return bands_[band].rowCount * rowBytes_; }
  bool RowsCoverBand(std::uint32_t band, std::uint32_t first, std::uint32_t last) const noexcept;
  bool RegionCoversBand(std::uint32_t band, const TNRegion& region) const noexcept;

  TNBandEntry& Entry(std::uint32_t band) noexcept { return bands_[band]; }
  const TNBandEntry& Entry(std::uint32_t band) const noexcept { return bands_[band]; }
  std::uint32_t RowsPerBand() const noexcept { return rowsPerBand_; }
  std::uint32_t BandCount() const noexcept { return bandCount_; }
  std::uint32_t PaddedRowBytes() const noexcept { return rowBytes_; }
  TNTileCache* Cache() const noexcept { return cache_; }
  bool HasBands() const noexcept { return hasBands_; }

 protected:
  // Evicts every band that has memory; the last failure is passed on after
  // all were handled.
  void Dispose() override;

 private:
  void EnsureBlock(std::uint32_t band);
  void ProduceBand(std::uint32_t band);
  void FreeTable() noexcept;

  TNBandEntry* bands_ = nullptr;
  TNTileCache* cache_ = nullptr;
  std::uint32_t rowBytes_ = 0;
  std::uint32_t rowsPerBand_ = 0;
  std::uint16_t bandCount_ = 0;
  bool hasBands_ = false;
};

// Reads descriptor 0x9388 + channel of the list, checks it (25, 150, 151, 55)
// and builds the plane, storing the descriptor back with its band size.
TNPlane* CreatePlane(TNAttributeList* list, std::uint32_t channel, TNTileCache* cache);

// First and last row of a region: truncate(y) .. truncate(y + height - 1).
void TNRegionRows(const TNRegion& region, std::uint32_t* first, std::uint32_t* last) noexcept;
