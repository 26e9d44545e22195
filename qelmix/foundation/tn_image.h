// The library's image: a description (attribute list) and one channel plane
// per channel, at most eight, shared between images where operators pass
// channels through. Callers fill and empty images in strips of whole bands.
//
// API: CreateImage(list, cache), CreateImageFromDesc(desc, cache),
// GetChannel/SetChannel, SetSource(element), LoadRows/LoadRegion/LoadAll,
// RowsReady, CopyIn/CopyOut(region, block), NewStripBuffer(mode, ring),
// Describe(desc), NextStrip(range, previous, start, load).
#pragma once

#include <cstdint>

#include "qelmix.h"
#include "foundation/tn_attributes.h"
#include "foundation/tn_object.h"
#include "foundation/tn_plane.h"

class TNStripBuffer;
class TNElement;

class TNImageBase : public TNRefObject {
 public:
  std::uint16_t ClassId() const override { return TN_CLASS_REF_OBJECT; }

  std::int32_t GetAttribute(std::uint32_t tag, std::uint32_t length, void* buffer) const {
    return description_->Get(tag, length, buffer);
  }
  std::int32_t SetAttribute(std::uint32_t tag, std::uint32_t length, const void* data, bool replaceable = true) {
    return description_->Set(tag, length, data, replaceable);
  }
  // A copy of the description, every attribute replaceable; the caller owns it.
  TNAttributeList* CopyAttributes() const { return new TNAttributeList(*description_); }
  const TNAttributeList& Description() const noexcept { return *description_; }

 protected:
  // Takes the list over; kind and channel count become read-only.
  explicit TNImageBase(TNAttributeList* list) noexcept;
  ~TNImageBase() override;

  TNAttributeList* description_;
};

class TNImage : public TNImageBase {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_IMAGE;

  // Takes the list over (it is destroyed with the image, also when building
  // fails). 25 without a channel count, 34 above 8; plane failures pass on.
  TNImage(TNAttributeList* list, TNTileCache* cache);
  ~TNImage() override;
  TNImage(const TNImage&) = delete;
  TNImage& operator=(const TNImage&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }

  virtual void LoadRegion(const TNRegion& region);
  virtual void LoadRows(std::uint32_t first, std::uint32_t last);
  virtual void LoadAll();
  virtual bool RowsReady(std::uint32_t first, std::uint32_t end);
  virtual void SetTileCache(TNTileCache* cache);
  virtual void LockRows(std::uint8_t mode, std::uint32_t first, std::uint32_t last);
  virtual void LockRegion(std::uint8_t mode, const TNRegion& region);
  // 32 without region or block, 188 for a block of 0 or more than 7
  // channels; whole rows through a strip buffer when every channel of the
  // image is flagged, else channel by channel.
  virtual void CopyOut(const TNRegion* region, const TNPixelBlock* block);
  // Channel by channel; 32 without region or block.
  virtual void CopyIn(const TNRegion* region, const TNPixelBlock* block);
  // 95 unless every channel has the same size.
  virtual TNStripBuffer* NewStripBuffer(std::uint8_t mode, std::uint16_t ring);
  // 164 unless the channels share size and band count; 32 without channels.
  virtual void Describe(TNImageDesc* out);
  // The run of whole bands from row `start` on that can be produced now:
  // their count, and the rows (first, end) in `range` when there are any.
  virtual std::uint16_t NextStrip(std::uint32_t* range, std::uint32_t previousStart, std::uint32_t start,
                                  std::uint8_t load);

  void CopyOutChannels(const TNRegion* region, const TNPixelBlock* block);
  // Not retained; 32 for an index not below the channel count.
  TNPlane* GetChannel(std::uint32_t index) const;
  // Shares `plane` as channel `index`; 32 for null or a bad index.
  void SetChannel(TNPlane* plane, std::uint32_t index);
  // Every plane is produced by `source`, with its channel index.
  void SetSource(TNElement* source);
  bool SameChannelSize() const noexcept;
  bool SameBandLayout() const noexcept;
  std::uint32_t ChannelCount() const noexcept { return channelCount_; }
  TNPlane* const* Planes() const noexcept { return planes_; }

 protected:
  // Releases the planes; the last failure is passed on after all went.
  void Dispose() override;

 private:
  void ReleasePlanes() noexcept;

  TNPlane** planes_ = nullptr;
  std::uint16_t channelCount_ = 0;
};

// 25 without a list or kind attribute, 53 when the kind is not 0 (the list
// is destroyed in both cases).
TNImage* CreateImage(TNAttributeList* list, TNTileCache* cache);
// An image of that description: granularity 1, bands of at most `rowsPerTile`
// rows (0: no limit).
TNImage* CreateImageFromDesc(const TNImageDesc& desc, TNTileCache* cache);
