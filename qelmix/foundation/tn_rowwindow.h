// Windows on channel planes: a window locks the bands a range of rows
// touches, hands out one pointer per row, and gives the bands back. A read
// window first has missing bands produced; a write window marks the bands it
// covered completely as ready. Rows above and below the plane can be served
// mirrored. A ring of depth R keeps the band locks of a lock until R later
// locks, so a filter reading overlapping strips keeps what it still needs.
//
// API: plane->NewRowWindow(mode, ring) or TNRowWindow(mode, plane, ring);
// LockRows/LockRegion/GetRows/GetRegion -> row pointers, then Release;
// destroy with TNObject::Destroy (gives back every lock the ring holds).
#pragma once

#include <cstdint>

#include "foundation/tn_object.h"
#include "foundation/tn_plane.h"

enum : std::uint8_t {
  TN_WINDOW_READ = 1,
  TN_WINDOW_WRITE = 2,
};

constexpr std::uint32_t kTNMaxChannels = 8;

// The lock, ring and pointer logic shared by row windows (one plane) and
// strip buffers (the planes of an image). Rows and pointers are per channel.
class TNWindowCore {
 public:
  static constexpr int kRingEntries = 4;

  // 188 for a ring depth above 3. Retains the planes.
  TNWindowCore(std::uint8_t mode, std::uint16_t ring, TNPlane* const* planes, std::uint32_t count);
  // Gives back what the ring still holds (failures dropped) and lets the
  // planes go. Owners call Close first to see failures.
  ~TNWindowCore();
  TNWindowCore(const TNWindowCore&) = delete;
  TNWindowCore& operator=(const TNWindowCore&) = delete;

  // Per-channel row arrays; `given` (per channel) or internal arrays.
  TNRow* const* LockRows(std::uint32_t first, std::uint32_t last, TNRow* const* given);
  TNRow* const* LockRegion(const TNRegion& region, TNRow* const* given);
  // As LockRows with rows outside the plane mirrored (row -1 is row 0, row
  // H is row H - 1); 150 beyond one height past an edge.
  TNRow* const* GetRows(std::int32_t first, std::int32_t last);
  TNRow* const* GetRegion(const TNRegion& region);
  bool RowsReady(std::uint32_t first, std::uint32_t end);
  bool RowsReadyMirrored(std::int32_t first, std::int32_t end);
  // Marks covered bands ready (write; 57 for a band completed before) and,
  // with ring depth 0, gives the lock's bands back.
  void Release();
  // Gives back every band lock the ring holds.
  void Close();

  std::uint32_t ChannelCount() const noexcept { return count_; }
  TNPlane* Plane(std::uint32_t c) const noexcept { return planes_[c]; }
  std::uint8_t Mode() const noexcept { return mode_; }
  std::uint16_t RingDepth() const noexcept { return depth_; }

 private:
  void Lock(std::uint32_t first, std::uint32_t last, const TNRegion* region, TNRow* const* given);
  void Mirror(std::int64_t first, std::int64_t end, std::uint32_t lockedFirst);
  void GiveBack(int entry);
  bool EntryEmpty(int entry) const noexcept;
  TNRow* Reserve(TNRow*& array, std::uint32_t& capacity, std::uint32_t n);
  std::uint8_t GiveBackMode() const noexcept { return mode_ == TN_WINDOW_WRITE ? TN_UNLOCK : TN_UNLOCK_UNPIN; }

  TNPlane* planes_[kTNMaxChannels] = {};
  std::uint32_t count_ = 0;
  std::uint8_t mode_;
  std::uint16_t depth_;
  std::uint16_t next_;
  std::uint16_t oldest_ = 0;
  std::uint16_t last_ = 0;
  bool locked_ = false;
  bool hasRegion_ = false;
  TNRegion region_;
  std::uint32_t lockFirst_ = 0;
  std::uint32_t lockLast_ = 0;
  std::uint32_t firstBand_[kRingEntries][kTNMaxChannels];
  std::uint32_t lastBand_[kRingEntries][kTNMaxChannels];
  // Arrays grow to the largest lock and live as long as the window.
  TNRow* rows_[kTNMaxChannels] = {};
  std::uint32_t rowsCapacity_[kTNMaxChannels] = {};
  TNRow* mirror_[kTNMaxChannels] = {};
  std::uint32_t mirrorCapacity_[kTNMaxChannels] = {};
  TNRow* out_[kTNMaxChannels] = {};
};

class TNRowWindow : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_ROW_WINDOW;

  // 25 without a plane, 188 for a ring depth above 3.
  TNRowWindow(std::uint8_t mode, TNPlane* plane, std::uint16_t ring);
  std::uint16_t ClassId() const override { return kClassId; }

  virtual TNRow* LockRows(std::uint32_t first, std::uint32_t last, TNRow* given);
  virtual TNRow* LockRegion(const TNRegion& region, TNRow* given);
  virtual TNRow* GetRows(std::int32_t first, std::int32_t last);
  virtual TNRow* GetRegion(const TNRegion& region);
  virtual bool RowsReady(std::uint32_t first, std::uint32_t end);
  virtual bool RowsReadyMirrored(std::int32_t first, std::int32_t end);
  virtual void Release();

  TNPlane* Plane() const noexcept { return core_.Plane(0); }
  std::uint8_t Mode() const noexcept { return core_.Mode(); }

 protected:
  void Dispose() override { core_.Close(); }

 private:
  static TNPlane* Checked(TNPlane* plane);
  TNWindowCore core_;
};

// Loads rows first..last of several planes band by band, interleaved: each
// round every plane that still has bands left loads its next one. Each
// loaded band keeps one lock (as TNPlane::LoadBands).
void TNLoadRowsInterleaved(TNPlane* const* planes, std::uint32_t count, std::uint32_t first, std::uint32_t last);
