// Uncompressed 24-bit Windows bitmap files: a 14-byte file header, a 40-byte
// information header, no colour table, rows of blue, green, red bytes stored
// bottom-up and padded to four bytes. Headers are read and written field by
// field, little-endian; every size is checked against the file before use.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/tn_imagefile.h"

class TNBmpFile : public TNImageFile {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_BMP_FILE;
  static constexpr std::uint32_t kHeaderSize = 54;
  static constexpr std::uint32_t kInfoSize = 40;

  TNBmpFile(const char* name, std::int32_t mode);
  ~TNBmpFile() override;
  TNBmpFile(const TNBmpFile&) = delete;
  TNBmpFile& operator=(const TNBmpFile&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }

  // 197 when open already, 198 without a name, 172 for another mode, 65
  // when the file cannot be opened ("rb") or created ("wb").
  bool Open() override;
  TNLink* ReadDescription() override;
  // 0, or 176 unless the header read describes a file this class can read.
  std::int32_t CheckDescription(TNLink* description) override;
  void ReadRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) override;
  // 180 without channel count or descriptor, 179 without resolution unit or
  // resolution (nothing written); 178 unless 3 channels, 177 unless 24 bits
  // per pixel, 174 for a short write (thrown). Fills the file with zero rows.
  std::int32_t WriteDescription(TNLink* writerLink, const TNAttributeList* description) override;
  void WriteRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) override;

  // Reads and checks the headers field by field (173, 175, 190) and leaves
  // the stream at the pixel data.
  void ReadHeader();
  // True only when a stream was open and closed cleanly.
  bool Close() noexcept;
  // File offset of stored row s (0 is the bottom row).
  std::int64_t RowOffset(std::int64_t storedRow) const noexcept {
    return std::int64_t{pixelOffset} + storedRow * RowBytes();
  }
  // Bytes of one stored row: 3 x width rounded up to a multiple of 4.
  std::int64_t RowBytes() const noexcept { return (std::int64_t{width} * 3 + 3) & ~std::int64_t{3}; }
  std::int64_t FileLength() const noexcept { return fileLength_; }

  // The header fields, as stored.
  std::uint16_t type = 0;
  std::uint32_t fileSize = 0;
  std::uint16_t reserved1 = 0;
  std::uint16_t reserved2 = 0;
  std::uint32_t pixelOffset = 0;
  std::uint32_t infoSize = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 0;
  std::uint16_t bitsPerPixel = 0;
  std::uint32_t compression = 0;
  std::uint32_t imageSize = 0;
  std::int32_t xPixelsPerMetre = 0;
  std::int32_t yPixelsPerMetre = 0;
  std::uint32_t coloursUsed = 0;
  std::uint32_t coloursImportant = 0;

 protected:
  // A written file whose close fails has lost data: 174.
  void Dispose() override;

 private:
  void PrepareHeader() noexcept;
  void WriteHeader();
  // First row and row count of a region, checked against the image (54).
  void RegionRows(const TNRegion& region, std::int64_t* first, std::int64_t* count, std::int64_t* pixels) const;
  [[noreturn]] void Fail(std::uint16_t status, std::int32_t detail, bool withName) const;

  std::FILE* stream_ = nullptr;
  std::int64_t fileLength_ = 0;
};
