// FlashPix files through the FlashPix library (libqelfpx.so), loaded by name
// when the first FlashPix file object is made and unloaded by ShutDownFpx
// once none is left. The library state is one per process, without a lock.
//
// Rows travel as 4-byte pixels (byte 0 spare, bytes 1-3 the three
// channels), or, for writing, as one plane per channel (layouts 1 and 2).
#pragma once

#include <cstdint>
#include <string>

#include "files/tn_imagefile.h"
#include "qelfpx.h"

// The read options of attribute 0x8078 and the write options of 0x8077.
struct TNFpxReadChoice {
  std::uint32_t mode = 2;   // 0, 2 full; 1 the level (at most the full); 3 the smallest
  std::uint32_t level = 0;  // 0 is the smallest resolution
  static TNFpxReadChoice Decode(const std::uint8_t* bytes) noexcept;
};

struct TNFpxWriteChoice {
  bool jpeg = false;
  std::uint16_t quality = 90;
  std::uint32_t noHierarchy = 0;  // 1: only the full resolution
  std::uint32_t layout = 0;       // 0 interleaved 4-byte pixels, 1 and 2 planes
  static TNFpxWriteChoice Decode(const std::uint8_t* bytes) noexcept;
};

enum : std::uint16_t {
  TN_FPX_COLOUR_SPACES = 213,
  TN_FPX_NO_LIBRARY = 214,
  TN_FPX_NO_ENTRY = 215,
  TN_FPX_UNLOAD = 218,
  TN_FPX_USE_COUNT = 229,
  TN_FPX_ERROR = 210,
};

class TNFpxFile : public TNImageFile {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_FPX_FILE;
  static constexpr std::size_t kInfoSize = 248;

  // Loads and starts the library when no file object has; 214 without it,
  // 215 when an entry point is missing (the use count stays as it was).
  TNFpxFile(const char* name, std::int32_t mode);
  TNFpxFile(const char* name, std::int32_t mode, const TNFpxReadChoice& read);
  TNFpxFile(const char* name, std::int32_t mode, const TNFpxWriteChoice& write);
  ~TNFpxFile() override;
  TNFpxFile(const TNFpxFile&) = delete;
  TNFpxFile& operator=(const TNFpxFile&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }

  bool Open() override;
  TNLink* ReadDescription() override;
  // 29 unless three channels of colour space 0, 17 or 19, single plane.
  std::int32_t CheckDescription(TNLink* description) override;
  void ReadRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) override;
  // 223 for colour spaces the file cannot take or other than three 8-bit
  // channels; 181 when the library gives no handle. The library's failures
  // on the file, here and in ReadRows, WriteRows and Dispose, are thrown
  // naming it.
  std::int32_t WriteDescription(TNLink* writerLink, const TNAttributeList* description) override;
  void WriteRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) override;

  // The 248-byte information record of TNGetFpxInfo for this open file.
  void FillFpxInfo(std::uint8_t* info);

 protected:
  // Closes the image (the library writes a new file then); the use count
  // goes down even when that fails.
  void Dispose() override;

 private:
  // The name as the library opens it.
  std::string LocalPath() const;
  void Init();
  void CloseImage();
  // Throws the status of a library failure on this file, naming it.
  void Check(std::uint32_t error) const;
  // The status of a library failure, the last-error record naming this file.
  std::int32_t Named(std::uint32_t error) const;
  void Release() noexcept;
  void ResolutionInfo(QelfpxResolutionInfo* info, bool withName);
  // A pool block of at least `bytes`, kept for the next rectangle.
  std::uint8_t* Scratch(std::size_t bytes);

  QelfpxImage* handle_ = nullptr;
  std::uint32_t height_ = 0;  // of the chosen resolution
  std::uint32_t width_ = 0;
  std::uint32_t fullHeight_ = 0;  // the file's own, as opened
  std::uint32_t fullWidth_ = 0;
  std::uint32_t tileWidth_ = 64;
  std::uint32_t tileHeight_ = 64;
  QelfpxColorSpace colorSpace_{};
  TNFpxReadChoice read_;
  TNFpxWriteChoice write_;
  std::uint32_t level_ = 0;
  bool user_ = false;  // counted in the library's use count
  std::uint8_t* scratch_ = nullptr;
  std::size_t scratchBytes_ = 0;
};

// FlashPix error number -> status; the colour-space code of a description.
std::int32_t FpxStatus(std::uint32_t error) noexcept;
std::int32_t FpxColorSpace(const QelfpxColorSpace& colorSpace);
std::uint32_t FpxUserCount() noexcept;
bool IsFpxLoaded() noexcept;
// Clears and unloads the library when it is loaded and no file object uses it.
void ShutDownFpx();
