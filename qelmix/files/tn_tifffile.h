// TIFF files on libtiff's scanline interface. Every handle gets its own quiet
// message handlers, so libtiff never prints; only the results of its calls
// are looked at. Buffers are sized in 64 bits and a strip buffer never
// exceeds the file that has to fill it. Uncompressed rows that lie whole in
// their strip and the file are split into the channel rows straight from a
// mapping of the file; every other row goes through TIFFReadScanline.
//
// Photometric 65520 (not a TIFF value) marks printer density: 16-bit samples
// of 12 significant bits.
#pragma once

#include <cstdint>

#include "files/tn_imagefile.h"

struct tiff;

class TNTiffFile : public TNImageFile {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_TIFF_FILE;
  static constexpr std::uint16_t kPhotometricDensity = 65520;

  TNTiffFile(const char* name, std::int32_t mode, std::uint8_t option);
  ~TNTiffFile() override;
  TNTiffFile(const TNTiffFile&) = delete;
  TNTiffFile& operator=(const TNTiffFile&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }

  // 197 when open already, 198 without a name, 22 for another mode, 65 when
  // libtiff cannot open or create the file, 68 when the strip buffer cannot
  // be handed to libtiff.
  bool Open() override;
  TNLink* ReadDescription() override;
  // 86 tiled, 82 colour space (or with the compression), 83 compression, 85
  // planar, 87 channel count, 84 precision.
  std::int32_t CheckDescription(TNLink* description) override;
  // Any rows in any order; 66 when libtiff cannot read one, 54 outside.
  void ReadRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) override;
  // 90, 94, 89, 91, 88, 92, 82, 93, 68 (a tag libtiff refuses), 14.
  std::int32_t WriteDescription(TNLink* writerLink, const TNAttributeList* description) override;
  // Rows in order from the top; 67 when libtiff cannot write one.
  void WriteRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) override;

  std::uint8_t Option() const noexcept { return option_; }

 protected:
  // Closes the handle, which writes the directory of a new file; 67 when
  // that fails.
  void Dispose() override;

 private:
  void Release() noexcept;
  // The row's bytes in the mapping, or null when it must be read by libtiff.
  const std::uint8_t* MappedRow(std::uint32_t row);
  [[noreturn]] void Fail(std::uint16_t status, std::int32_t detail, bool withName) const;

  tiff* handle_ = nullptr;
  std::uint8_t* rowBuffer_ = nullptr;
  std::uint8_t* rawBuffer_ = nullptr;
  std::int32_t sampleType_ = 0;
  std::uint8_t option_ = 0;
  bool tiled_ = false;
  bool described_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint16_t samplesPerPixel_ = 0;
  bool compressed_ = false;
  std::uint32_t rowsPerStrip_ = 1;
  std::uint32_t nextRow_ = 0;  // the row a plain TIFFReadScanline gives next
  // Rows stored as they are read (no codec, bit order, byte swap or padding):
  // 1 until the mapping is tried, then 2 with it, 0 without.
  std::uint8_t direct_ = 0;
  std::uint64_t rowBytes_ = 0;
  void* map_ = nullptr;
  std::uint64_t mapSize_ = 0;
};
