// JPEG (JFIF) files on libjpeg: rows are decoded and encoded one at a time
// through a stdio stream. libjpeg reports errors through a longjmp back into
// the call that ran it (never through C++ frames); the call then throws 169.
//
// Reading keeps track of the next row of the file: a later region is reached
// by decoding forward, an earlier one by starting again from the top.
// Finishing a complete file (jpeg_finish_*) happens in Dispose; the
// destructor only lets go.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "files/tn_imagefile.h"

class TNJpegFile : public TNImageFile {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_JPEG_FILE;

  TNJpegFile(const char* name, std::int32_t mode);
  ~TNJpegFile() override;
  TNJpegFile(const TNJpegFile&) = delete;
  TNJpegFile& operator=(const TNJpegFile&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }

  // 197 when open already, 198 without a name, 22 for another mode, 65 when
  // the file cannot be opened ("rb") or created ("wb").
  bool Open() override;
  // 169 for anything libjpeg refuses, including data that end early.
  TNLink* ReadDescription() override;
  // 87 for 2 or more than 4 channels.
  std::int32_t CheckDescription(TNLink* description) override;
  // Any rows in any order; 54 outside the image, 169 for a decoding failure
  // (the file object is then only good for deletion).
  void ReadRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) override;
  // 171 colour space, channel count, descriptor or resolution absent; 168
  // colour space not writable; 166 more than 4 channels; 167 planar asked
  // for; 170 a density that does not fit; 169 from libjpeg, a stream that
  // refuses data included. Failures while writing name the file.
  std::int32_t WriteDescription(TNLink* writerLink, const TNAttributeList* description) override;
  // Rows strictly in order from the top (22 otherwise, 54 outside the image);
  // 169 when libjpeg fails, the stream refusing data included.
  void WriteRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) override;

  struct Codec;

 protected:
  // Finishes a complete file; 169 when libjpeg fails (its last data refused
  // included), 67 when the stream cannot be closed after writing.
  void Dispose() override;

 private:
  void StartDecompress();
  void Restart();
  void ReadOneRow();
  void Release() noexcept;
  [[noreturn]] void Fail(std::uint16_t status, std::int32_t detail, bool withName) const;

  std::uint8_t* rowBuffer_ = nullptr;
  std::FILE* stream_ = nullptr;
  std::int32_t sampleType_ = 0;
  std::unique_ptr<Codec> codec_;
};
