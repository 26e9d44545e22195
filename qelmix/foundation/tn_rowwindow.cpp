/*
 * Locks rows of one or more planes through a ring of entries, each holding the band range locked
 * in every plane. Lock locks the bands and records them, gives back the entry at oldest_ when the
 * ring moves on, readies bands in read mode and fills the row-pointer arrays. Release marks
 * written bands ready in write mode and, at depth 0, gives the bands back at once. GetRows and
 * GetRegion lock the rows that rows beyond an edge mirror onto. TNRowWindow is a single-plane
 * front end over TNWindowCore.
 */
#include "foundation/tn_rowwindow.h"

#include <algorithm>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"

namespace {

// Calls fn(plane, band) for the bands rows first..last touch, one band of
// every plane per round, so the bands of all planes for the same rows come
// before the next rows of any plane.
template <class Fn>
void ForBandsInterleaved(TNPlane* const* planes, std::uint32_t count, std::uint32_t first, std::uint32_t last,
                         Fn&& fn) {
  // These arrays are sized for kTNMaxChannels, and both callers check count against that limit
  // first.
  std::uint32_t next[kTNMaxChannels];
  std::uint32_t end[kTNMaxChannels];
  for (std::uint32_t c = 0; c < count; ++c) {
    // Rows map to bands by division: rows 10..25 with 8 rows per band touch bands 1..3.
    next[c] = first / planes[c]->RowsPerBand();
    end[c] = last / planes[c]->RowsPerBand();
  }
  // Each round gives every plane that still has bands one band. Planes with fewer bands drop out
  // early, and the loop stops after a round that leaves none.
  for (bool more = true; more;) {
    more = false;
    for (std::uint32_t c = 0; c < count; ++c) {
      if (next[c] > end[c]) continue;
      fn(planes[c], next[c]++);
      more = more || next[c] <= end[c];
    }
  }
}

}  // namespace

void TNLoadRowsInterleaved(TNPlane* const* planes, std::uint32_t count, std::uint32_t first, std::uint32_t last) {
  if (count > kTNMaxChannels) TNThrow(TN_CHANNELS);
  ForBandsInterleaved(planes, count, first, last, [](TNPlane* p, std::uint32_t k) { p->LoadBands(k, k); });
}

// ---- TNWindowCore --------------------------------------------------------------
TNWindowCore::TNWindowCore(std::uint8_t mode, std::uint16_t ring, TNPlane* const* planes, std::uint32_t count)
    : mode_(mode), depth_(ring), next_(ring) {
  if (ring > 3) TNThrow(TN_VALUE_RANGE);
  if (count > kTNMaxChannels) TNThrow(TN_CHANNELS);
  for (int e = 0; e < kRingEntries; ++e) {
    for (std::uint32_t c = 0; c < kTNMaxChannels; ++c) {
      // A first band of 1 above a last band of 0 marks an empty range, which EntryEmpty tests for.
      firstBand_[e][c] = 1;
      lastBand_[e][c] = 0;
    }
  }
  count_ = count;
  for (std::uint32_t c = 0; c < count; ++c) {
    planes_[c] = planes[c];
    // Each plane is retained here and released in the destructor.
    planes_[c]->Retain();
  }
}

TNWindowCore::~TNWindowCore() {
  // Close may throw; the destructor swallows that so the row arrays and planes are still freed and
  // released.
  try {
    Close();
  } catch (...) {
  }
  for (std::uint32_t c = 0; c < kTNMaxChannels; ++c) {
    TNFreeAndNull(rows_[c]);
    TNFreeAndNull(mirror_[c]);
  }
  for (std::uint32_t c = 0; c < count_; ++c) {
    try {
      TNRefObject::Release(planes_[c]);
    } catch (...) {
    }
  }
}

bool TNWindowCore::EntryEmpty(int e) const noexcept {
  for (std::uint32_t c = 0; c < count_; ++c) {
    if (firstBand_[e][c] <= lastBand_[e][c]) return false;
  }
  return true;
}

void TNWindowCore::GiveBack(int e) {
  const std::uint8_t mode = GiveBackMode();
  bool failed = false;
  TNStatus last;
  for (std::uint32_t c = 0; c < count_; ++c) {
    const std::uint32_t a = firstBand_[e][c];
    const std::uint32_t b = lastBand_[e][c];
    // The range is cleared before its bands are locked back, so an entry is empty afterwards even
    // when a band fails. The last failure is rethrown only after every plane has been tried.
    firstBand_[e][c] = 1;
    lastBand_[e][c] = 0;
    for (std::uint32_t k = a; a <= b && k <= b; ++k) {
      try {
        planes_[c]->LockBand(mode, k);
      } catch (const TNException& ex) {
        failed = true;
        last = ex.Status();
      }
    }
  }
  if (failed) throw TNException(last);
}

void TNWindowCore::Close() {
  bool failed = false;
  TNStatus last;
  for (int i = 0; i < kRingEntries; ++i) {
    // Entries are given back from oldest_ onward, which is the order they were locked in.
    const int e = (oldest_ + i) % kRingEntries;
    if (EntryEmpty(e)) continue;
    try {
      GiveBack(e);
    } catch (const TNException& ex) {
      failed = true;
      last = ex.Status();
    }
  }
  // locked_ clears even when a give back failed.
  locked_ = false;
  if (failed) throw TNException(last);
}

TNRow* TNWindowCore::Reserve(TNRow*& array, std::uint32_t& capacity, std::uint32_t n) {
  // The array only grows and its contents are not kept. Capacity drops to 0 before allocating so a
  // throw leaves no capacity for a freed block, and max(n, 1) still allocates one row for n = 0.
  if (n > capacity) {
    TNFreeAndNull(array);
    capacity = 0;
    array = static_cast<TNRow*>(TNPoolAlloc(TNMainPool, sizeof(TNRow) * std::max<std::uint32_t>(n, 1)));
    capacity = n;
  }
  return array;
}

void TNWindowCore::Lock(std::uint32_t first, std::uint32_t last, const TNRegion* region, TNRow* const* given) {
  // A lock that was never released gives its bands back before its entry is
  // reused.
  if (!EntryEmpty(next_)) GiveBack(next_);
  locked_ = false;
  hasRegion_ = region != nullptr;
  // The region is copied because Release tests coverage against it later.
  if (region) region_ = *region;
  lockFirst_ = first;
  lockLast_ = last;
  const int e = next_;
  // oldest_ is saved so the catch can undo its advance.
  const std::uint16_t oldest = oldest_;
  try {
    for (std::uint32_t c = 0; c < count_; ++c) {
      if (region) {
        planes_[c]->LockRegion(TN_LOCK, *region);
      } else {
        planes_[c]->Lock(TN_LOCK, first, last);
      }
      // The band range is recorded only after that plane's lock succeeded, so the catch gives back
      // exactly the planes locked so far.
      firstBand_[e][c] = first / planes_[c]->RowsPerBand();
      lastBand_[e][c] = last / planes_[c]->RowsPerBand();
    }
    if (depth_ > 0) {
      // At depth above 0, the entry at oldest_ is given back unless it is the one just locked, and
      // oldest_ then advances in step with next_.
      if (!EntryEmpty(oldest_) && oldest_ != e) GiveBack(oldest_);
      oldest_ = static_cast<std::uint16_t>((oldest_ + 1) % kRingEntries);
    }
    if (mode_ == TN_WINDOW_READ) {
      ForBandsInterleaved(planes_, count_, first, last, [](TNPlane* p, std::uint32_t k) { p->MakeBandReady(k); });
    }
    // The row count is the region height clamped at 0, or last - first + 1.
    const std::uint32_t n = region ? static_cast<std::uint32_t>(std::max(region->intHeight, 0)) : last - first + 1;
    for (std::uint32_t c = 0; c < count_; ++c) {
      // A caller-given array for this plane is filled in place; otherwise the core's own array
      // grows to n.
      TNRow* rows = given && given[c] ? given[c] : Reserve(rows_[c], rowsCapacity_[c], n);
      if (region) {
        planes_[c]->RegionRowPointers(*region, rows);
      } else {
        planes_[c]->RowPointers(first, last, rows);
      }
      out_[c] = rows;
    }
  } catch (...) {
    // The ring keeps its depth: the failed lock takes no place in it.
    oldest_ = oldest;
    try {
      // Failures here are ignored so the original exception propagates.
      GiveBack(e);
    } catch (...) {
    }
    throw;
  }
  // Release uses last_ to find this lock's entry.
  last_ = static_cast<std::uint16_t>(e);
  if (depth_ > 0) next_ = static_cast<std::uint16_t>((next_ + 1) % kRingEntries);
  locked_ = true;
}

TNRow* const* TNWindowCore::LockRows(std::uint32_t first, std::uint32_t last, TNRow* const* given) {
  Lock(first, last, nullptr, given);
  return out_;
}

TNRow* const* TNWindowCore::LockRegion(const TNRegion& region, TNRow* const* given) {
  std::uint32_t first, last;
  TNRegionRows(region, &first, &last);
  // The plane checks the region before anything is locked.
  Lock(first, last, &region, given);
  return out_;
}

void TNWindowCore::Release() {
  // A second Release does nothing.
  if (!locked_) return;
  locked_ = false;
  bool twice = false;
  const int e = last_;
  if (mode_ == TN_WINDOW_WRITE) {
    for (std::uint32_t c = 0; c < count_; ++c) {
      TNPlane* p = planes_[c];
      for (std::uint32_t k = firstBand_[e][c]; k <= lastBand_[e][c]; ++k) {
        // Only bands the plane reports as covered by the locked rows or region are marked ready.
        const bool covered = hasRegion_ ? p->RegionCoversBand(k, region_) : p->RowsCoverBand(k, lockFirst_, lockLast_);
        if (!covered) continue;
        p->LockBand(TN_MARK_READY, k);
        TNBandEntry& entry = p->Entry(k);
        // writtenOnce detects a band written by two locks. Every covered band is still marked
        // before the throw.
        if (entry.writtenOnce) twice = true;
        entry.writtenOnce = 1;
      }
    }
  }
  // At depth 0, neither next_ nor oldest_ moves, so the bands are given back here, before any
  // TN_BAND_TWICE throw.
  if (depth_ == 0) GiveBack(oldest_);
  if (twice) TNThrow(TN_BAND_TWICE);
}

// Row r < 0 stands for -1 - r, r >= H for 2H - 1 - r.
void TNWindowCore::Mirror(std::int64_t first, std::int64_t end, std::uint32_t lockedFirst) {
  // Plane 0's height is used for every plane.
  const std::int64_t h = planes_[0]->Height();
  const std::uint32_t n = static_cast<std::uint32_t>(end - first);
  for (std::uint32_t c = 0; c < count_; ++c) {
    TNRow* locked = out_[c];
    TNRow* out = Reserve(mirror_[c], mirrorCapacity_[c], n);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::int64_t r = first + i;
      // With h = 10, row -2 reads row 1 and row 11 reads row 8.
      if (r < 0) r = -1 - r;
      if (r >= h) r = 2 * h - 1 - r;
      // MirroredSpan guarantees every mapped row lies in the locked span, so this index is always
      // in range.
      out[i] = locked[r - lockedFirst];
    }
    out_[c] = out;
  }
}

namespace {

// Rows a lock must hold to serve rows first..end-1 mirrored; 150 when they
// reach further than one height beyond an edge.
void MirroredSpan(std::int64_t first, std::int64_t end, std::int64_t h, std::int64_t* lo, std::int64_t* hi) {
  // With h = 10: first -3 and end 5 give lo 0 and hi 5; first 7 and end 13 give lo min(7, 20 - 13)
  // = 7 and hi 10, since rows 10..12 mirror to rows 9..7.
  if (-first > h || end > 2 * h || end <= first) TNThrow(TN_SIZE_ZERO);
  if (first >= 0 && end <= h) {
    *lo = first;
    *hi = end;
  } else if (first >= 0) {
    *lo = std::min(first, 2 * h - end);
    *hi = h;
  } else if (end < h) {
    *lo = 0;
    *hi = std::max(-first, end);
  } else {
    *lo = 0;
    *hi = h;
  }
}

}  // namespace

TNRow* const* TNWindowCore::GetRows(std::int32_t first, std::int32_t last) {
  const std::int64_t h = planes_[0]->Height();
  std::int64_t lo, hi;
  MirroredSpan(first, std::int64_t{last} + 1, h, &lo, &hi);
  Lock(static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi - 1), nullptr, nullptr);
  // Mirrored arrays are built only when the locked span differs from the request; otherwise out_
  // already holds the lock's rows.
  if (lo != first || hi != std::int64_t{last} + 1) Mirror(first, std::int64_t{last} + 1, static_cast<std::uint32_t>(lo));
  return out_;
}

TNRow* const* TNWindowCore::GetRegion(const TNRegion& region) {
  const std::int64_t h = planes_[0]->Height();
  const std::int64_t first = static_cast<std::int64_t>(region.origin.y);
  const std::int64_t end = static_cast<std::int64_t>(region.origin.y + region.height);
  std::int64_t lo, hi;
  MirroredSpan(first, end, h, &lo, &hi);
  // The locked region keeps the request's x and width and covers rows lo..hi-1.
  TNRegion locked(region.origin.x, static_cast<float>(lo), region.width, static_cast<float>(hi - lo));
  Lock(static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi - 1), &locked, nullptr);
  if (lo != first || hi != end) Mirror(first, end, static_cast<std::uint32_t>(lo));
  return out_;
}

bool TNWindowCore::RowsReady(std::uint32_t first, std::uint32_t end) {
  for (std::uint32_t c = 0; c < count_; ++c) {
    if (!planes_[c]->RowsReady(first, end)) return false;
  }
  return true;
}

bool TNWindowCore::RowsReadyMirrored(std::int32_t first, std::int32_t end) {
  const std::int64_t h = planes_[0]->Height();
  const std::int64_t a = first;
  const std::int64_t b = end;
  std::int64_t lo = a, hi = b;
  // This is the same span as MirroredSpan without its range check. hi is clamped to h, and the end
  // passed on is never below lo.
  if (a < 0) {
    lo = 0;
    hi = b > h ? h : (-a > b ? -a : b);
  } else if (b > h) {
    lo = std::max<std::int64_t>(0, std::min(a, 2 * h - b));
    hi = h;
  }
  hi = std::min(hi, h);
  return RowsReady(static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(std::max(hi, lo)));
}

// ---- TNRowWindow -------------------------------------------------------------------
TNPlane* TNRowWindow::Checked(TNPlane* plane) {
  // A null plane throws TN_ATTR_ABSENT before the core is built.
  if (plane == nullptr) TNThrow(TN_ATTR_ABSENT);
  return plane;
}

// The comma expression checks the plane first and then passes the address of the single pointer as
// a one-element plane list; the core copies that pointer.
TNRowWindow::TNRowWindow(std::uint8_t mode, TNPlane* plane, std::uint16_t ring)
    : core_(mode, ring, (Checked(plane), &plane), 1) {}

TNRow* TNRowWindow::LockRows(std::uint32_t first, std::uint32_t last, TNRow* given) {
  // A null given makes the core use its own row array.
  TNRow* const list[1] = {given};
  return core_.LockRows(first, last, list)[0];
}

TNRow* TNRowWindow::LockRegion(const TNRegion& region, TNRow* given) {
  TNRow* const list[1] = {given};
  return core_.LockRegion(region, list)[0];
}

TNRow* TNRowWindow::GetRows(std::int32_t first, std::int32_t last) { return core_.GetRows(first, last)[0]; }
TNRow* TNRowWindow::GetRegion(const TNRegion& region) { return core_.GetRegion(region)[0]; }
bool TNRowWindow::RowsReady(std::uint32_t first, std::uint32_t end) { return core_.RowsReady(first, end); }
bool TNRowWindow::RowsReadyMirrored(std::int32_t first, std::int32_t end) {
  return core_.RowsReadyMirrored(first, end);
}
void TNRowWindow::Release() { core_.Release(); }
