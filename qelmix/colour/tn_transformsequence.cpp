/*
 * Holds an ordered chain of member transforms, each retained by the sequence, and runs them one
 * after another. Rows pass between members through two alternating sets of scratch rows. The
 * sequence's own descriptor takes its input side from the first member and its output side from
 * the last; Insert, Remove and ReplaceSpan keep neighbouring sides matching. Prepare may attach a
 * colour cache for 3-channel 8-bit to density sequences, and Run then transforms only the samples
 * the cache misses. Optimize merges runs of curves and of matrices, drops identity members, splits
 * converter tables, and lets TNTransformOptimizer replace a span with a 17-point lookup table
 * chosen by its error on a gray ramp.
 */
#include "colour/tn_transformsequence.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "colour/tn_colorcache.h"
#include "colour/tn_coloroptions.h"
#include "colour/tn_colour_settings.h"
#include "colour/tn_convertertransform.h"
#include "colour/tn_curvetransform.h"
#include "colour/tn_luttransform.h"
#include "colour/tn_matrixtransform.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_rowarray.h"
#include "foundation/tn_samples.h"

namespace {

// Grid points per axis of the table the optimizer builds: 17 × 17 × 17 entries per output channel.
constexpr std::int32_t kOptimizerGrid = 17;

// Null for no members, so an empty sequence holds no array. The array is zero-filled, so unfilled
// slots stay null and ReleaseAll skips them.
TNTransform** NewMemberArray(std::int32_t count) {
  if (count == 0) return nullptr;
  return static_cast<TNTransform**>(TNPoolAlloc(TNMainPool, std::size_t(count) * sizeof(TNTransform*), TN_ZERO));
}

// A throwing release is swallowed so that every remaining member still gets its release.
void ReleaseAll(TNTransform** members, std::int32_t count) noexcept {
  for (std::int32_t i = 0; i < count; ++i) {
    if (members[i] == nullptr) continue;
    try {
      TNRefObject::Release(members[i]);
    } catch (...) {
    }
  }
}

// The scratch rows and cache paths have kMaxChannels channel slots; any side beyond that is
// refused wherever members enter.
bool Wide(const TNTransformDesc& d) { return d.inChannels > TNTransformSequence::kMaxChannels || d.outChannels > TNTransformSequence::kMaxChannels; }

// Unsigned 8- and 16-bit are the types whose values the ramps and grids below can enumerate.
bool RampType(std::int32_t type) { return type == TN_SAMPLE_UINT8 || type == TN_SAMPLE_UINT16; }

// Copies only the input side; the output side of d is left untouched (SetOutSide mirrors this).
void SetInSide(TNTransformDesc& d, const TNTransformDesc& from) {
  d.inChannels = from.inChannels;
  d.inType = from.inType;
  d.inSpace = from.inSpace;
  d.inBits = from.inBits;
}

void SetOutSide(TNTransformDesc& d, const TNTransformDesc& from) {
  d.outChannels = from.outChannels;
  d.outType = from.outType;
  d.outSpace = from.outSpace;
  d.outBits = from.outBits;
}

[[noreturn]] void ThrowDamaged(const char* what) { TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, what); }

}  // namespace

// The two sets of intermediate rows of a span, freed on every way out.
class TNTransformSequence::Scratch {
 public:
  // The rows are sized for the largest output channel count and the widest output sample among
  // members first..last-1. The last member writes straight to the caller's rows.
  Scratch(const TNTransformSequence& seq, std::int32_t rows, std::int32_t rowLength, std::int32_t first,
          std::int32_t last) {
    // For an empty or single-member span no rows are allocated; RunSpan never touches scratch for
    // a single member.
    if (first >= last || rows <= 0 || rowLength <= 0) return;
    std::int32_t channels = 0;
    std::uint16_t bytes = 1;
    for (std::int32_t m = first; m < last; ++m) {
      const TNTransformDesc& d = seq.members_[m]->Desc();
      channels = std::max<std::int32_t>(channels, d.outChannels);
      bytes = std::max<std::uint16_t>(bytes, BytesPerSample(d.outType));
    }
    try {
      for (std::int32_t c = 0; c < channels; ++c) {
        a_[c] = TNAllocRowArray(std::size_t(rowLength), std::size_t(rows), bytes);
        entriesA_[c] = a_[c];
        // A two-member span only needs A (in → A → out); B is needed once a middle member must
        // read A while writing elsewhere.
        if (last - first >= 2) {
          b_[c] = TNAllocRowArray(std::size_t(rowLength), std::size_t(rows), bytes);
          entriesB_[c] = b_[c];
        }
      }
    } catch (...) {
      // Rows allocated before the failure are freed, since the destructor does not run for a
      // constructor that throws.
      Free();
      throw;
    }
  }
  ~Scratch() { Free(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const TNChannelRows* A() const { return entriesA_; }
  const TNChannelRows* B() const { return entriesB_; }

 private:
  void Free() noexcept {
    // Visits every slot; slots that were never allocated are still null.
    for (std::int32_t c = 0; c < kMaxChannels; ++c) {
      TNFreeRowArrayAndNull(a_[c]);
      TNFreeRowArrayAndNull(b_[c]);
    }
  }
  void** a_[kMaxChannels] = {};
  void** b_[kMaxChannels] = {};
  TNChannelRows entriesA_[kMaxChannels] = {};
  TNChannelRows entriesB_[kMaxChannels] = {};
};

TNTransformSequence::TNTransformSequence() noexcept = default;

TNTransformSequence::TNTransformSequence(const TNTransformDesc* desc) : TNTransform(desc) {}

TNTransformSequence::~TNTransformSequence() { FreeAll(); }

void TNTransformSequence::Dispose() { FreeAll(); }

// Order matters: the cache goes first, then member references, then the array. Count 0 leaves a
// valid empty sequence, which Read relies on before adopting a new array.
void TNTransformSequence::FreeAll() noexcept {
  DropCache();
  if (members_ != nullptr) ReleaseAll(members_, count_);
  TNFreeAndNull(members_);
  count_ = 0;
}

void TNTransformSequence::DropCache() noexcept {
  if (cache_ != nullptr) {
    cache_->Release();
    delete cache_;
    cache_ = nullptr;
  }
  // prepared_ is cleared with the cache, so another Prepare is needed to rebuild it.
  prepared_ = 0;
}

// Takes the array without retaining; its members must already carry the sequence's references. The
// old array is freed without releasing its members, so callers release or move them first.
void TNTransformSequence::Adopt(TNTransform** members, std::int32_t count) noexcept {
  TNFreeAndNull(members_);
  members_ = members;
  count_ = count;
}

void TNTransformSequence::CheckNeighbours(const TNTransform& l, const TNTransform& r) {
  const TNTransformDesc& a = l.Desc();
  const TNTransformDesc& b = r.Desc();
  // Channel counts and sample types must match exactly; bit depths are not compared.
  if (a.outChannels != b.inChannels) TNThrow(TN_IMAGE_MISMATCH);
  if (a.outType != b.inType) TNThrow(TN_SAMPLE_TYPE);
  // Colour spaces are compared only when neither side is TN_SPACE_ANY.
  if (a.outSpace != TN_SPACE_ANY && b.inSpace != TN_SPACE_ANY && a.outSpace != b.inSpace) TNThrow(TN_COLOUR_SPACE);
}

// A sequence argument is spliced in member by member rather than nested, so sequences never
// contain sequences. The result is the new member count.
std::int32_t TNTransformSequence::Insert(TNTransform* t, std::int32_t p) {
  if (t == nullptr) TNThrow(TN_NULL_ARGUMENT);
  if (p < 0 || p > count_) TNThrow(TN_INDEX_RANGE);
  auto* inner = t->FormCode() == TN_FORM_SEQUENCE ? static_cast<TNTransformSequence*>(t) : nullptr;
  // Inserting a sequence into itself would read members_ while they are being replaced.
  if (inner == this) TNThrow(TN_NOT_SUPPORTED);
  TNTransform* const* adds = inner ? inner->members_ : &t;
  const std::int32_t n = inner ? inner->count_ : 1;
  // An empty inner sequence adds nothing and changes nothing.
  if (n == 0) return count_;
  for (std::int32_t k = 0; k < n; ++k)
    if (Wide(adds[k]->Desc())) TNThrow(TN_IMAGE_MISMATCH);
  // All checks come before the new array is allocated, so a refusal leaves the sequence unchanged.
  if (p > 0) CheckNeighbours(*members_[p - 1], *adds[0]);
  if (p < count_) CheckNeighbours(*adds[n - 1], *members_[p]);
  TNTransform** fresh = NewMemberArray(count_ + n);
  std::copy(members_, members_ + p, fresh);
  for (std::int32_t k = 0; k < n; ++k) {
    // Each added member gets its own reference; the caller keeps the one it passed in.
    adds[k]->Retain();
    fresh[p + k] = adds[k];
  }
  std::copy(members_ + p, members_ + count_, fresh + p + n);
  // Inserting into an empty sequence takes both branches, setting both outer sides from the added
  // members.
  if (p == 0) SetInSide(desc_, adds[0]->Desc());
  if (p == count_) SetOutSide(desc_, adds[n - 1]->Desc());
  Adopt(fresh, count_ + n);
  return count_;
}

void TNTransformSequence::Remove(std::int32_t p) {
  if (p < 0 || p >= count_) TNThrow(TN_INDEX_RANGE);
  // Removing a middle member joins its two neighbours directly, so they must fit each other.
  if (p > 0 && p + 1 < count_) CheckNeighbours(*members_[p - 1], *members_[p + 1]);
  TNTransform* gone = members_[p];
  TNTransform** fresh = NewMemberArray(count_ - 1);
  const TNTransformDesc& g = gone->Desc();
  // The last member gone: the descriptor returns to the empty default.
  if (count_ < 2) {
    desc_ = TNTransformDesc{};
  } else if (p == 0) {
    // The new input side comes from the removed member's output side. Its space falls back to the
    // next member's input space when ANY; for example, an RGB → ANY member in front of one taking
    // LAB leaves the sequence taking LAB.
    desc_.inChannels = g.outChannels;
    desc_.inType = g.outType;
    desc_.inBits = g.outBits;
    desc_.inSpace = g.outSpace != TN_SPACE_ANY ? g.outSpace : members_[1]->Desc().inSpace;
  } else if (p == count_ - 1) {
    desc_.outChannels = g.inChannels;
    desc_.outType = g.inType;
    desc_.outBits = g.inBits;
    desc_.outSpace = g.inSpace != TN_SPACE_ANY ? g.inSpace : members_[p - 1]->Desc().outSpace;
  }
  // Computed while count_ still holds the old count.
  const bool first = p == 0, last = p == count_ - 1;
  if (fresh != nullptr) {
    std::copy(members_, members_ + p, fresh);
    std::copy(members_ + p + 1, members_ + count_, fresh + p);
  }
  Adopt(fresh, count_ - 1);
  // Released only after the member array no longer points at it.
  ReleaseAll(&gone, 1);
  // The new end members take over the sequence's outer colour spaces.
  if (count_ > 0 && first) members_[0]->desc_.inSpace = desc_.inSpace;
  if (count_ > 0 && last) members_[count_ - 1]->desc_.outSpace = desc_.outSpace;
}

std::int32_t TNTransformSequence::MemberForm(std::int32_t i) const {
  if (i < 0 || i >= count_) TNThrow(TN_INDEX_RANGE);
  return members_[i]->FormCode();
}

// Replaces members a..b with t, or with t's members when t is a sequence. Because work's Inserts
// check every neighbour, a mismatch throws while this sequence is still untouched.
void TNTransformSequence::ReplaceSpan(std::int32_t a, std::int32_t b, TNTransform* t) {
  if (t == nullptr) TNThrow(TN_NULL_ARGUMENT);
  if (a < 0 || b < a || b >= count_) TNThrow(TN_INDEX_RANGE);
  // Built aside and swapped in, so a refused replacement loses nothing.
  TNTransformSequence work;
  for (std::int32_t k = 0; k < a; ++k) work.Insert(members_[k], k);
  work.Insert(t, work.count_);
  for (std::int32_t k = b + 1; k < count_; ++k) work.Insert(members_[k], work.count_);
  const TNTransformDesc outer = desc_;
  // work holds its own references to the kept members and to t, so giving back this sequence's
  // references leaves those alive.
  ReleaseAll(members_, count_);
  Adopt(work.members_, work.count_);
  // Cleared so that work's destructor does not release the members this sequence has just adopted.
  work.members_ = nullptr;
  work.count_ = 0;
  // The outer sides follow the new ends.
  desc_ = outer;
  // The ends overwrite channels, types, spaces and bits of both outer sides.
  if (count_ > 0) {
    SetInSide(desc_, members_[0]->Desc());
    SetOutSide(desc_, members_[count_ - 1]->Desc());
  }
}

// Each member runs with its own channel counts, alternating between A and B; for example, four
// members go in → A, A → B, B → A, A → out.
void TNTransformSequence::RunSpan(Scratch& scratch, const TNChannelRows* in, const TNChannelRows* out,
                                  std::int32_t rowCount, std::int32_t rowLength, std::int32_t first,
                                  std::int32_t last) {
  // An empty sequence runs nothing.
  if (rowLength <= 0 || rowCount <= 0 || first > last || first < 0 || last >= count_) return;
  const auto run = [&](std::int32_t m, const TNChannelRows* from, const TNChannelRows* to) {
    const TNTransformDesc& d = members_[m]->Desc();
    members_[m]->RunChannels(from, to, rowCount, rowLength, d.inChannels, d.outChannels);
  };
  if (first == last) {
    run(first, in, out);
    return;
  }
  run(first, in, scratch.A());
  const TNChannelRows* written = scratch.A();
  for (std::int32_t m = first + 1; m < last; ++m) {
    const TNChannelRows* next = written == scratch.A() ? scratch.B() : scratch.A();
    run(m, written, next);
    written = next;
  }
  run(last, written, out);
}

// The scratch rows live only for this call and are freed on return or throw.
void TNTransformSequence::RunMembers(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                     std::int32_t rowLength, std::int32_t first, std::int32_t last) {
  if (first < 0 || last >= count_ || first > last) return;
  Scratch scratch(*this, rowCount, rowLength, first, last);
  RunSpan(scratch, in, out, rowCount, rowLength, first, last);
}

// The channel-count arguments are ignored; each member uses its own.
void TNTransformSequence::RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                      std::int32_t rowLength, std::int32_t, std::int32_t) {
  RunMembers(in, out, rowCount, rowLength, 0, count_ - 1);
}

bool TNTransformSequence::AdviseCache() const {
  // Any mask other than 0xFFFF advises the cache. Otherwise it is refused while MMX is active and
  // advised only when some member is a lookup table.
  if (TNGetColorCacheMask() != 0xFFFF) return true;
  if (TNIsMMXActive()) return false;
  for (std::int32_t i = 0; i < count_; ++i)
    if (members_[i]->FormCode() == TN_FORM_LUT) return true;
  return false;
}

void TNTransformSequence::Prepare(std::int32_t rowLength) {
  // Members get PrepareHook, not Prepare; any earlier cache is dropped before deciding again.
  for (std::int32_t i = 0; i < count_; ++i) members_[i]->PrepareHook();
  DropCache();
  // The cache reads 8-bit samples and decodes a luminance code and two
  // signed colour differences: only such sequences use it.
  const bool qualifies = desc_.inBits == 8 && desc_.outBits == 12 && desc_.inChannels == 3 &&
                         desc_.outChannels == 3 && desc_.inType == TN_SAMPLE_UINT8 &&
                         desc_.outSpace == TN_SPACE_DENSITY &&
                         (desc_.outType == TN_SAMPLE_INT16 || desc_.outType == TN_SAMPLE_UINT16) &&
                         !TNKeepLutPrecision() && TNGetColorCacheMode() != 2 && count_ > 0;
  // Mode 1 takes the cache for every qualifying sequence, whatever AdviseCache says; mode 2 has
  // already been ruled out above.
  if (qualifies && rowLength > 0 && (TNGetColorCacheMode() == 1 || AdviseCache())) {
    auto* cache = new TNColorCache();
    try {
      cache->AllocBatch(rowLength);
    } catch (...) {
      // The half-made cache is released and deleted; cache_ stays null, so Run takes the plain
      // path.
      cache->Release();
      delete cache;
      throw;
    }
    cache_ = cache;
  }
  prepared_ = 1;
}

void TNTransformSequence::Release() { DropCache(); }

void TNTransformSequence::Run(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                              std::int32_t rowLength) {
  // Nothing to do for empty input or an empty sequence.
  if (rowCount <= 0 || rowLength <= 0 || count_ == 0) return;
  if (cache_ == nullptr) {
    RunMembers(in, out, rowCount, rowLength, 0, count_ - 1);
    return;
  }
  // The cache looks up whole rows of its capacity: another length re-sizes it.
  if (cache_->Capacity() != rowLength) cache_->AllocBatch(rowLength);
  // Rounded up to a multiple of four; for example, 10 samples become a batch of 12.
  const std::int32_t batch = (rowLength + 3) & ~3;
  // One row of batch samples, sized for the whole chain, reused for every row.
  Scratch scratch(*this, 1, batch, 0, count_ - 1);
  const bool simd = TNIsMMXActive();
  for (std::int32_t r = 0; r < rowCount; ++r) {
    // The cache path relies on the shape Prepare checked: three planar 8-bit input channels and
    // three 16-bit output channels.
    const auto* red = static_cast<const std::uint8_t*>(in[0][r]);
    const auto* green = static_cast<const std::uint8_t*>(in[1][r]);
    const auto* blue = static_cast<const std::uint8_t*>(in[2][r]);
    auto* o0 = static_cast<std::uint16_t*>(out[0][r]);
    auto* o1 = static_cast<std::uint16_t*>(out[1][r]);
    auto* o2 = static_cast<std::uint16_t*>(out[2][r]);
    cache_->Lookup(red, green, blue, o0, o1, o2);
    // Lookup fills the hits in place and gathers the missed samples into the cache's miss rows.
    std::int32_t misses = cache_->MissCount();
    if (misses == 0) continue;
    // Four-sample kernels run whole groups; the extra entries are ignored.
    if (simd) misses = std::min((misses + 3) & ~3, batch);
    RunSpan(scratch, cache_->MissInputRows(), cache_->MissOutputRows(), 1, misses, 0, count_ - 1);
    // The missed results go into the output row and into the cache for later rows.
    cache_->InsertMisses(red, green, blue, o0, o1, o2);
  }
}

bool TNTransformSequence::IsIdentity() const {
  for (std::int32_t i = 0; i < count_; ++i)
    if (!members_[i]->IsIdentity()) return false;
  // An empty sequence counts as an identity.
  return true;
}

void TNTransformSequence::ReducePrecision() {
  for (std::int32_t i = 0; i < count_; ++i) members_[i]->ReducePrecision();
}

void TNTransformSequence::SetParamsAll(double a, double b, double c) {
  // Each member's SetParams is called, not its SetParamsAll.
  for (std::int32_t i = 0; i < count_; ++i) members_[i]->SetParams(a, b, c);
}

void TNTransformSequence::Invert() {
  // Everything that can refuse is asked first, so that a refusal leaves
  // the members as they fit together.
  for (std::int32_t i = 0; i < count_; ++i) {
    const std::int32_t form = members_[i]->FormCode();
    if (form == TN_FORM_LUT || form == TN_FORM_DENSITY || form == TN_FORM_CONVERTER) TNThrow(TN_NOT_SUPPORTED);
    // A member shared at two positions would be inverted twice in place and end where it began.
    for (std::int32_t k = i + 1; k < count_; ++k)
      if (members_[k] == members_[i]) TNThrow(TN_NOT_SUPPORTED);
    // The matrix is inverted on a throwaway copy, so a singular matrix refuses here before any
    // member changes.
    if (form == TN_FORM_MATRIX) {
      const auto& m = static_cast<const TNMatrixTransform&>(*members_[i]);
      const TNTransformDesc& d = m.Desc();
      const std::size_t n = std::size_t(d.inChannels) * d.outChannels;
      auto* values = static_cast<float*>(TNPoolAlloc(TNMainPool, n * sizeof(float)));
      for (std::uint32_t o = 0; o < d.outChannels; ++o)
        for (std::uint32_t q = 0; q < d.inChannels; ++q) values[o * d.inChannels + q] = m.Coefficient(o, q);
      TNRef<TNMatrixTransform> trial = TNRef<TNMatrixTransform>::Adopt(new TNMatrixTransform(&d, values));
      trial->Invert();
    }
  }
  std::int32_t done = 0;
  try {
    for (; done < count_; ++done) members_[done]->Invert();
  } catch (...) {
    // Turn the inverted ones back so the sides still fit.
    for (std::int32_t i = 0; i < done; ++i) {
      try {
        members_[i]->Invert();
      } catch (...) {
      }
    }
    throw;
  }
  // Inverting each member swaps its sides; reversing the order makes neighbours fit again, since
  // the inverse of B after A is A⁻¹ after B⁻¹.
  std::reverse(members_, members_ + count_);
  if (count_ > 0) {
    SetInSide(desc_, members_[0]->Desc());
    SetOutSide(desc_, members_[count_ - 1]->Desc());
  }
}

std::int32_t TNTransformSequence::Write(std::FILE* file) const {
  // Layout: header, tag, member count, then each member's complete stream with its own header.
  WriteHeader(file, TN_FORM_SEQUENCE);
  TNWriteChecked("XFSQ", 1, 4, file);
  TNWriteLE32(file, static_cast<std::uint32_t>(count_));
  // A member cut short ends the stream: what would follow it cannot be read.
  for (std::int32_t i = 0; i < count_; ++i)
    if (const std::int32_t status = members_[i]->Write(file)) return status;
  return 0;
}

// The header has already been read; this reads the tag, the count and each member stream. For
// example, with the stream seekable, a count of 100 needs at least 2800 bytes left.
std::int32_t TNTransformSequence::Read(std::FILE* file) {
  TNReadTag(file, "XFSQ", 4);
  const std::uint32_t count = TNReadLE32(file);
  // Every member stream holds at least its header and form code.
  const std::int64_t left = TNStreamBytesLeft(file);
  if (count > 0x10000 || (left >= 0 && std::uint64_t(left) < std::uint64_t(count) * kTNTransformHeaderSize))
    ThrowDamaged("sequence count");
  // The sequence's own sides are checked as well, so the rows it runs fit the scratch slots.
  if (Wide(desc_)) ThrowDamaged("sequence channels");
  TNTransform** members = NewMemberArray(static_cast<std::int32_t>(count));
  std::int32_t read = 0;
  try {
    for (; read < std::int32_t(count); ++read) {
      TNTransform* m = TNReadTransformMember(file);
      // A member that reads as null (short header, unknown form, failed body) becomes a thrown
      // status.
      if (m == nullptr) TNThrowStatus(TN_BAD_MAGIC, TN_DETAIL_IO, "sequence member");
      members[read] = m;
      if (Wide(m->Desc())) ThrowDamaged("member channels");
      if (read > 0) {
        const TNTransformDesc& l = members[read - 1]->Desc();
        // Only channels and sample types are checked between members; colour spaces are not.
        if (l.outChannels != m->Desc().inChannels || l.outType != m->Desc().inType) ThrowDamaged("member sides");
      }
    }
    if (count > 0) {
      const TNTransformDesc& f = members[0]->Desc();
      const TNTransformDesc& l = members[count - 1]->Desc();
      if (f.inChannels != desc_.inChannels || f.inType != desc_.inType || l.outChannels != desc_.outChannels ||
          l.outType != desc_.outType)
        ThrowDamaged("sequence sides");
    }
  } catch (...) {
    // The array is zero-filled: every member read so far is released.
    ReleaseAll(members, static_cast<std::int32_t>(count));
    TNPoolFree(members);
    throw;
  }
  // The old members are dropped only after the whole stream has been read and checked.
  FreeAll();
  Adopt(members, static_cast<std::int32_t>(count));
  return 0;
}

// ---------------------------------------------------------------------------
// Optimisation

TNTransform* TNTransformSequence::MergeCurves(std::int32_t i, std::int32_t j) {
  // Runs members i..j over every input value and keeps the result as one curve per output channel.
  // Null when the types or bits leave no ramp to build.
  const TNTransformDesc& first = members_[i]->Desc();
  const TNTransformDesc& last = members_[j]->Desc();
  // Ramps exist for unsigned 8- and 16-bit inputs only; curves hold those
  // types only.
  if (!RampType(first.inType) || !RampType(last.outType) || first.inBits > 16) return nullptr;
  // A first curve whose precision was reduced tells its inputs apart only
  // above its shift: the ramp holds one input of each group, and the merged
  // curve reads its inputs with the same shift.
  const auto* firstCurve = dynamic_cast<const TNCurveTransform*>(members_[i]);
  const std::int32_t shift = firstCurve ? firstCurve->Shift() : 0;
  // For example, 8 bits with a shift of 8 on a 16-bit type fits, and the ramp holds 0, 256, 512
  // and so on.
  if (first.inBits + shift > BitsPerSample(first.inType)) return nullptr;
  // One curve entry per input code: 256 for 8 bits, 65536 for 16.
  const std::uint32_t n = 1u << first.inBits;
  const std::int32_t inCh = first.inChannels, outCh = last.outChannels;
  void** ramps = TNAllocRowArray(n, std::size_t(inCh), BytesPerSample(first.inType));
  std::vector<TNCurveRecord*> curves(outCh, nullptr);
  TNCurveTransform* merged = nullptr;
  try {
    for (std::int32_t c = 0; c < inCh; ++c)
      for (std::uint32_t v = 0; v < n; ++v) {
        const std::uint32_t input = v << shift;
        if (first.inType == TN_SAMPLE_UINT8) static_cast<std::uint8_t*>(ramps[c])[v] = static_cast<std::uint8_t>(input);
        else static_cast<std::uint16_t*>(ramps[c])[v] = static_cast<std::uint16_t>(input);
      }
    std::vector<void*> outRows(outCh);
    std::vector<TNChannelRows> inEntries(inCh), outEntries(outCh);
    for (std::int32_t c = 0; c < inCh; ++c) inEntries[c] = &ramps[c];
    for (std::int32_t c = 0; c < outCh; ++c) {
      curves[c] = TNNewCurve(n, static_cast<std::uint32_t>(last.outType));
      // The members write straight into the curve data through these row pointers.
      outRows[c] = curves[c]->data;
      outEntries[c] = &outRows[c];
    }
    // The whole ramp is run as a single row of n samples.
    RunMembers(inEntries.data(), outEntries.data(), 1, std::int32_t(n), i, j);
    TNTransformDesc d;
    SetInSide(d, first);
    SetOutSide(d, last);
    merged = new TNCurveTransform(&d);
    merged->SetShift(shift);
    for (std::int32_t c = 0; c < outCh; ++c) {
      merged->SetCurve(curves[c], std::uint32_t(c));
      // Ownership has passed to merged; nulling keeps the catch from freeing the curve a second
      // time.
      curves[c] = nullptr;
    }
    merged->Build();
  } catch (...) {
    for (auto* c : curves) TNFreeCurve(c);
    if (merged) TNRefObject::Release(merged);
    TNFreeRowArrayAndNull(ramps);
    throw;
  }
  TNFreeRowArrayAndNull(ramps);
  return merged;
}

// Folds members i..j into one matrix. Coefficients are stored row-major, output by input.
TNTransform* TNTransformSequence::MergeMatrices(std::int32_t i, std::int32_t j) {
  auto coefficients = [this](std::int32_t m) {
    const auto& t = static_cast<const TNMatrixTransform&>(*members_[m]);
    const TNTransformDesc& d = t.Desc();
    std::vector<float> c(std::size_t(d.outChannels) * d.inChannels);
    for (std::uint32_t o = 0; o < d.outChannels; ++o)
      for (std::uint32_t q = 0; q < d.inChannels; ++q) c[o * d.inChannels + q] = t.Coefficient(o, q);
    return c;
  };
  // Product M(j) x ... x M(i), single precision.
  std::vector<float> product = coefficients(i);
  std::int32_t inCh = members_[i]->Desc().inChannels;
  std::int32_t rows = members_[i]->Desc().outChannels;
  for (std::int32_t m = i + 1; m <= j; ++m) {
    const std::vector<float> b = coefficients(m);
    const std::int32_t outCh = members_[m]->Desc().outChannels;
    std::vector<float> next(std::size_t(outCh) * inCh, 0.0f);
    for (std::int32_t o = 0; o < outCh; ++o)
      for (std::int32_t q = 0; q < inCh; ++q) {
        float s = 0.0f;
        // next = B × product, where rows is the previous output count. For example, a 4×3 matrix
        // after a 3×3 one gives a 4×3 product.
        for (std::int32_t k = 0; k < rows; ++k) s += b[o * rows + k] * product[k * inCh + q];
        next[o * inCh + q] = s;
      }
    product.swap(next);
    rows = outCh;
  }
  TNTransformDesc d;
  SetInSide(d, members_[i]->Desc());
  SetOutSide(d, members_[j]->Desc());
  auto* values = static_cast<float*>(TNPoolAlloc(TNMainPool, product.size() * sizeof(float)));
  std::copy(product.begin(), product.end(), values);
  return new TNMatrixTransform(&d, values);
}

// Finds each maximal run of two or more consecutive members of form and replaces it with one
// merged member. Single members and runs that cannot merge are skipped.
void TNTransformSequence::MergeRuns(std::int32_t form) {
  std::int32_t i = 0;
  while (i < count_) {
    if (members_[i]->FormCode() != form) {
      ++i;
      continue;
    }
    std::int32_t j = i;
    while (j + 1 < count_ && members_[j + 1]->FormCode() == form) ++j;
    if (j == i) {
      ++i;
      continue;
    }
    TNTransform* merged = form == TN_FORM_CURVE ? MergeCurves(i, j) : MergeMatrices(i, j);
    if (merged == nullptr) {
      i = j + 1;  // a run that cannot be merged stays as it is
      continue;
    }
    // The hold gives back the creation reference at the end of the iteration, leaving only the one
    // ReplaceSpan took.
    TNRef<TNTransform> hold = TNRef<TNTransform>::Adopt(merged);
    ReplaceSpan(i, j, merged);
    // The merged member now sits at i; scanning resumes after it.
    ++i;
  }
}

void TNTransformSequence::SplitConverterTables() {
  for (std::int32_t i = 0; i < count_; ++i) {
    if (members_[i]->FormCode() != TN_FORM_CONVERTER) continue;
    auto* converter = static_cast<TNConverterTransform*>(members_[i]);
    // Table side 1 is split only when a curve precedes the converter; side 2 only when one follows
    // it.
    const bool before = converter->TableSide() == 1 && i > 0 && members_[i - 1]->FormCode() == TN_FORM_CURVE;
    const bool after = converter->TableSide() == 2 && i + 1 < count_ && members_[i + 1]->FormCode() == TN_FORM_CURVE;
    if (!before && !after) continue;
    TNTransform* replacement = converter->SplitTables();
    if (replacement != nullptr) {
      TNRef<TNTransform> hold = TNRef<TNTransform>::Adopt(replacement);
      ReplaceSpan(i, i, replacement);
    }
    // Only the first converter with a curve on its table side is handled, whether or not
    // SplitTables gave a replacement.
    return;
  }
}

bool TNTransformSequence::SpanFitsTable(std::int32_t i, std::int32_t j, std::int32_t g) const {
  if (i < 0 || j >= count_ || i > j || g < 2) return false;
  const TNTransformDesc& first = members_[i]->Desc();
  const TNTransformDesc& last = members_[j]->Desc();
  std::int32_t k = 0;
  while ((1 << k) + 1 < g) ++k;
  return first.inChannels == 3 && RampType(first.inType) && first.inBits >= k && first.inBits <= 16 &&
         RampType(last.outType) && last.outChannels >= 1;
}

TNLutTransform* TNTransformSequence::MakeLutForSpan(std::int32_t i, std::int32_t j, std::int32_t g) {
  if (!SpanFitsTable(i, j, g)) TNThrow(TN_NOT_SUPPORTED);
  const TNTransformDesc& first = members_[i]->Desc();
  const TNTransformDesc& last = members_[j]->Desc();
  const std::uint32_t t = 1u << first.inBits;
  // For example, 8 bits and g = 17: t = 256 and d = 16, so the grid runs 0, 16, …, 240 and ends at
  // 255.
  const std::uint32_t d = t / std::uint32_t(g - 1);
  std::vector<std::uint32_t> grid(g);
  for (std::int32_t k = 0; k < g; ++k) grid[k] = std::min(k < g - 1 ? std::uint32_t(k) * d : t - 1, t - 1);
  const std::int32_t outCh = last.outChannels;
  const std::uint16_t outBytes = BytesPerSample(last.outType);
  void** rows = TNAllocRowArray(std::size_t(g), 3, BytesPerSample(first.inType));
  std::vector<TNTableRecord*> tables(outCh, nullptr);
  TNLutTransform* lut = nullptr;
  const auto put = [&](void* row, std::int32_t x, std::uint32_t v) {
    if (first.inType == TN_SAMPLE_UINT8) static_cast<std::uint8_t*>(row)[x] = static_cast<std::uint8_t>(v);
    else static_cast<std::uint16_t*>(row)[x] = static_cast<std::uint16_t>(v);
  };
  try {
    // The third channel's row holds the whole grid and never changes; the first two hold one grid
    // point each per run.
    for (std::int32_t x = 0; x < g; ++x) put(rows[2], x, grid[x]);
    for (std::int32_t o = 0; o < outCh; ++o)
      tables[o] = TNNewTable(std::uint32_t(g), std::uint32_t(g), std::uint32_t(g), std::uint32_t(last.outType));
    TNChannelRows inEntries[3] = {&rows[0], &rows[1], &rows[2]};
    std::vector<void*> outRows(outCh);
    std::vector<TNChannelRows> outEntries(outCh);
    for (std::int32_t o = 0; o < outCh; ++o) outEntries[o] = &outRows[o];
    // Allocated once and reused for all g × g runs.
    Scratch scratch(*this, 1, g, i, j);
    for (std::int32_t k = 0; k < g; ++k)
      for (std::int32_t l = 0; l < g; ++l) {
        for (std::int32_t x = 0; x < g; ++x) {
          put(rows[0], x, grid[k]);
          put(rows[1], x, grid[l]);
        }
        for (std::int32_t o = 0; o < outCh; ++o)
          outRows[o] = static_cast<std::uint8_t*>(tables[o]->data) + std::size_t((k * g) + l) * g * outBytes;
        RunSpan(scratch, inEntries, outEntries.data(), 1, g, i, j);
      }
    TNTransformDesc desc;
    SetInSide(desc, first);
    SetOutSide(desc, last);
    lut = new TNLutTransform(&desc);
    for (std::int32_t o = 0; o < outCh; ++o) {
      lut->SetTable(tables[o], std::uint32_t(o));
      tables[o] = nullptr;
    }
    lut->Build(g);
  } catch (...) {
    for (auto* tb : tables) TNFreeTable(tb);
    if (lut) TNRefObject::Release(lut);
    TNFreeRowArrayAndNull(rows);
    throw;
  }
  TNFreeRowArrayAndNull(rows);
  return lut;
}

void TNTransformSequence::Optimize() {
  const TNColorOptions options = TNCurrentColorOptions();
  if (!options.optimize) return;
  // Merges and removals rewrite the outer spaces from the ends; they are restored at the end.
  const std::int32_t inSpace = desc_.inSpace, outSpace = desc_.outSpace;
  MergeRuns(TN_FORM_CURVE);
  MergeRuns(TN_FORM_MATRIX);
  for (std::int32_t i = 0; i < count_;) {
    // Remove checks neighbours, so an identity whose neighbours do not fit each other throws here.
    if (members_[i]->IsIdentity()) Remove(i);
    else ++i;
  }
  // Everything was an identity; the descriptor is left empty, as Remove made it.
  if (count_ == 0) return;
  SplitConverterTables();
  MergeRuns(TN_FORM_CURVE);
  bool density = false;
  for (std::int32_t i = 0; i < count_; ++i)
    density = density || members_[i]->Desc().inSpace == TN_SPACE_DENSITY ||
              members_[i]->Desc().outSpace == TN_SPACE_DENSITY;
  // The table search runs only for more than three members and no density side.
  if (!density && count_ > 3) {
    TNTransformOptimizer optimizer(this);
    optimizer.Run();
  }
  ReducePrecision();
  desc_.inSpace = inSpace;
  desc_.outSpace = outSpace;
  // The end members get the outer spaces back as well, matching what Remove and Insert keep.
  members_[0]->desc_.inSpace = inSpace;
  members_[count_ - 1]->desc_.outSpace = outSpace;
}

// ---------------------------------------------------------------------------

void TNTransformOptimizer::Run() {
  // -1 in both means no span was replaced.
  chosen_[0] = chosen_[1] = -1;
  TNTransformSequence& seq = *sequence_;
  const std::int32_t count = seq.MemberCount();
  if (count == 0) return;
  const TNTransformDesc& in = seq.Member(0)->Desc();
  const TNTransformDesc& out = seq.Member(count - 1)->Desc();
  if (!RampType(in.inType) || in.inChannels > TNTransformSequence::kMaxChannels || in.inBits > 16) return;
  // The gray ramp: 256 equal samples on every input channel.
  const std::uint32_t top = 1u << in.inBits;
  // For example, 8 bits give a step of 1 and 12 bits a step of 16; the last sample is always top −
  // 1.
  const std::uint32_t step = top / 256;
  const std::uint16_t outBytes = BytesPerSample(out.outType);
  void** ramp = TNAllocRowArray(256, in.inChannels, BytesPerSample(in.inType));
  void** reference = nullptr;
  void** trial = nullptr;
  try {
    reference = TNAllocRowArray(256, out.outChannels, outBytes);
    trial = TNAllocRowArray(256, out.outChannels, outBytes);
  } catch (...) {
    TNFreeRowArrayAndNull(ramp);
    TNFreeRowArrayAndNull(reference);
    // trial is still null at that point, so only ramp and reference need freeing.
    throw;
  }
  std::int32_t bestFirst = -1, bestLast = -1;
  try {
    for (std::int32_t c = 0; c < in.inChannels; ++c)
      for (std::uint32_t s = 0; s < 256; ++s) {
        const std::uint32_t v = s < 255 ? s * step : top - 1;
        if (in.inType == TN_SAMPLE_UINT8) static_cast<std::uint8_t*>(ramp[c])[s] = static_cast<std::uint8_t>(v);
        else static_cast<std::uint16_t*>(ramp[c])[s] = static_cast<std::uint16_t>(v);
      }
    std::vector<TNChannelRows> rampRows(in.inChannels), refRows(out.outChannels), trialRows(out.outChannels);
    for (std::int32_t c = 0; c < in.inChannels; ++c) rampRows[c] = &ramp[c];
    for (std::int32_t c = 0; c < out.outChannels; ++c) {
      refRows[c] = &reference[c];
      trialRows[c] = &trial[c];
    }
    // The unchanged sequence's output is the reference each candidate is measured against.
    seq.RunChannels(rampRows.data(), refRows.data(), 1, 256, in.inChannels, out.outChannels);

    std::int32_t first = 0, last = count - 1;
    // A leading converter stays outside the table. When the second-to-last member is a matrix and
    // the last is not a converter, both of those stay outside too.
    if (seq.MemberForm(0) == TN_FORM_CONVERTER) first = 1;
    if (last >= 1 && seq.MemberForm(last - 1) == TN_FORM_MATRIX && seq.MemberForm(last) != TN_FORM_CONVERTER)
      last -= 2;
    if (first < last) {
      // Four candidate spans, with one member trimmed from each end or not. A tie keeps the
      // earlier candidate, since only a strictly smaller error wins.
      const std::int32_t variants[4][2] = {{first + 1, last - 1}, {first + 1, last}, {first, last - 1}, {first, last}};
      double best = 1e37;
      for (const auto& v : variants) {
        const std::int32_t s = v[0], e = v[1];
        if (s >= e || !seq.SpanFitsTable(s, e, kOptimizerGrid)) continue;
        TNRef<TNTransformSequence> copy = TNRef<TNTransformSequence>::Adopt(new TNTransformSequence());
        // The copy shares and retains seq's members, so the replacement happens on the copy alone
        // and seq is unchanged.
        copy->Insert(&seq, 0);
        TNRef<TNTransform> lut = TNRef<TNTransform>::Adopt(copy->MakeLutForSpan(s, e, kOptimizerGrid));
        copy->ReplaceSpan(s, e, lut.Get());
        copy->RunChannels(rampRows.data(), trialRows.data(), 1, 256, in.inChannels, out.outChannels);
        double error = 0;
        // Sum of squared differences, averaged over output channels. For other output types the
        // error stays 0, so the first fitting candidate wins.
        if (RampType(out.outType)) {
          for (std::int32_t c = 0; c < out.outChannels; ++c)
            for (int x = 0; x < 256; ++x) {
              const double a = out.outType == TN_SAMPLE_UINT8 ? static_cast<std::uint8_t*>(reference[c])[x]
                                                              : static_cast<std::uint16_t*>(reference[c])[x];
              const double b = out.outType == TN_SAMPLE_UINT8 ? static_cast<std::uint8_t*>(trial[c])[x]
                                                              : static_cast<std::uint16_t*>(trial[c])[x];
              error += (a - b) * (a - b);
            }
          error /= out.outChannels;
        }
        if (error < best) {
          best = error;
          bestFirst = s;
          bestLast = e;
        }
      }
    }
  } catch (...) {
    TNFreeRowArrayAndNull(ramp);
    TNFreeRowArrayAndNull(reference);
    TNFreeRowArrayAndNull(trial);
    throw;
  }
  TNFreeRowArrayAndNull(ramp);
  TNFreeRowArrayAndNull(reference);
  TNFreeRowArrayAndNull(trial);
  if (bestFirst < 0) return;
  // The chosen table is built again, this time from the real sequence's members.
  TNRef<TNTransform> lut = TNRef<TNTransform>::Adopt(seq.MakeLutForSpan(bestFirst, bestLast, kOptimizerGrid));
  seq.ReplaceSpan(bestFirst, bestLast, lut.Get());
  chosen_[0] = bestFirst;
  chosen_[1] = bestLast;
}
