// A row window on every channel of an image at once, which also copies
// pixels between the image and a caller's memory in strips of whole bands.
// Three interleaved 8-bit channels take a dedicated split/join path.
//
// API: image->NewStripBuffer(mode, ring) or TNStripBuffer(mode, image, ring);
// LockRows/LockRegion/GetRows/GetRegion -> per-channel row arrays, Release;
// CopyIn/CopyOut(first, end, block). Destroy with TNObject::Destroy.
#pragma once

#include <cstdint>

#include "qelmix.h"
#include "foundation/tn_image.h"
#include "foundation/tn_rowwindow.h"

class TNStripBuffer : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_STRIP_BUFFER;

  // 23 without an image, 95 for channels of different sizes, 188 for a ring
  // depth above 3. Retains the image.
  TNStripBuffer(std::uint8_t mode, TNImage* image, std::uint16_t ring);
  ~TNStripBuffer() override;
  TNStripBuffer(const TNStripBuffer&) = delete;
  TNStripBuffer& operator=(const TNStripBuffer&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }

  virtual TNRow* const* LockRows(std::uint32_t first, std::uint32_t last, TNRow* const* given);
  virtual TNRow* const* LockRegion(const TNRegion* region, TNRow* const* given);
  virtual bool RowsReady(std::uint32_t first, std::uint32_t end);
  virtual TNRow* const* GetRows(std::int32_t first, std::int32_t last);
  virtual TNRow* const* GetRegion(const TNRegion& region);
  virtual bool RowsReadyMirrored(std::int32_t first, std::int32_t end);
  virtual void Release();
  // Rows first..end-1 from the caller's memory. 188 for a block of 0 or more
  // than 7 channels, 32 for more channels than the image, 48 for fewer, an
  // unflagged channel or a bad layout, 49 for another sample type or
  // precision, 196 unless the strip starts and ends on band boundaries of
  // every channel (or ends at the height), 57 for a band completed before.
  virtual void CopyIn(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block);
  // Rows first..end-1 to the caller's memory; missing bands are produced.
  virtual void CopyOut(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block);

  TNImage* Image() const noexcept { return image_; }
  std::uint32_t Width() const noexcept { return width_; }
  std::uint32_t Height() const noexcept { return height_; }

 protected:
  void Dispose() override;

 private:
  static TNImage* Checked(TNImage* image);
  void CheckBlock(const TNPixelBlock* block) const;
  // Channel order of a block whose three 8-bit channels interleave bytes
  // with a pixel step of 24 bits: true and the channel taking byte 0, 1, 2
  // of each triple, with the lowest address. False when any check fails.
  bool Interleaved(const TNPixelBlock& block, int order[3], std::uint8_t** base) const;
  void Copy(std::uint32_t first, std::uint32_t end, const TNPixelBlock& block, bool in);

  TNImage* image_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  TNWindowCore core_;
};
