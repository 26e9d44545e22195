// An ordered list of transforms run as one (form 4, "XFSQ"): each member's
// output is the next one's input. Colour matching assembles every colour
// conversion as a sequence, optimises it once complete and runs it over the
// printed images, through the colour cache where the sequence qualifies.
#pragma once

#include <cstdint>

#include "colour/tn_transform.h"

class TNColorCache;
class TNLutTransform;

class TNTransformSequence : public TNTransform {
 public:
  // Scratch rows exist for this many channels; no member side may have more.
  static constexpr std::int32_t kMaxChannels = 8;

  // Empty, with the empty descriptor.
  TNTransformSequence() noexcept;
  // Empty, with this descriptor (the stream reader).
  explicit TNTransformSequence(const TNTransformDesc* desc);
  ~TNTransformSequence() override;
  TNTransformSequence(const TNTransformSequence&) = delete;
  TNTransformSequence& operator=(const TNTransformSequence&) = delete;

  // Decides on the colour cache (a second Prepare replaces it).
  void Prepare(std::int32_t rowLength) override;
  void Release() override;
  using TNRefObject::Release;
  void Run(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
           std::int32_t rowLength) override;
  // Every member without the cache; the channel counts are not used.
  void RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                   std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) override;
  // Inverts every member and reverses them; a table, density or converter
  // member or a member held twice is 22, a singular matrix 59, both before
  // anything changes.
  void Invert() override;
  std::int32_t FormCode() const override { return TN_FORM_SEQUENCE; }
  bool IsIdentity() const override;
  std::int32_t Write(std::FILE* file) const override;
  // Members are checked as they are read: no sequence inside, at most 8
  // channels a side, neighbours and the outer sides fitting in channels
  // and sample types (66/203); an unreadable member is 19/204.
  std::int32_t Read(std::FILE* file) override;
  void ReducePrecision() override;
  void SetParamsAll(double a, double b, double c) override;

  // Inserts t (or t's members when t is a sequence) at position p and
  // answers the member count. p beyond the end is 32; a member side over 8
  // channels 35; neighbours that do not fit 35 (channels), 33 (sample
  // type) or 36 (colour space). Nothing changes on failure; the caller
  // keeps its reference to t.
  std::int32_t Insert(TNTransform* t, std::int32_t p);
  // Removes member p (32 beyond the end); the new neighbours must fit.
  void Remove(std::int32_t p);
  // Form code of member i; 32 beyond the end.
  std::int32_t MemberForm(std::int32_t i) const;
  // Replaces members a..b by t (or its members); the sequence is unchanged
  // when this fails.
  void ReplaceSpan(std::int32_t a, std::int32_t b, TNTransform* t);
  // Merges curve and matrix runs, drops identities, splits converter input
  // tables into a curve in front and hands long sequences to the optimiser;
  // off when the colour options say so (a malformed options file is 225).
  void Optimize();
  // A new table (reference count 1) sampling members i..j on g points a
  // side. The span must start with three unsigned 8- or 16-bit inputs of at
  // least log2(g - 1) bits and end with unsigned 8- or 16-bit outputs (else
  // 22).
  TNLutTransform* MakeLutForSpan(std::int32_t i, std::int32_t j, std::int32_t g);
  // Whether a table can stand for members i..j (MakeLutForSpan's checks).
  bool SpanFitsTable(std::int32_t i, std::int32_t j, std::int32_t g) const;

  // 35, 33 or 36 when r cannot follow l.
  static void CheckNeighbours(const TNTransform& l, const TNTransform& r);
  // Whether an automatic cache is worth it: a coarse key mask, or no SIMD
  // members and a table member.
  bool AdviseCache() const;

  std::int32_t MemberCount() const noexcept { return count_; }
  TNTransform* Member(std::int32_t i) const { return i >= 0 && i < count_ ? members_[i] : nullptr; }
  bool HasCache() const noexcept { return cache_ != nullptr; }

  // Runs members first..last with scratch rows of its own.
  void RunMembers(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount, std::int32_t rowLength,
                  std::int32_t first, std::int32_t last);

 protected:
  void Dispose() override;

 private:
  class Scratch;
  void RunSpan(Scratch& scratch, const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
               std::int32_t rowLength, std::int32_t first, std::int32_t last);
  // Swaps in a new member array (TNMainPool) of `count` retained members.
  void Adopt(TNTransform** members, std::int32_t count) noexcept;
  void FreeAll() noexcept;
  void DropCache() noexcept;
  void MergeRuns(std::int32_t form);
  TNTransform* MergeCurves(std::int32_t i, std::int32_t j);
  TNTransform* MergeMatrices(std::int32_t i, std::int32_t j);
  void SplitConverterTables();

  TNTransform** members_ = nullptr;
  std::int32_t count_ = 0;
  TNColorCache* cache_ = nullptr;
  std::uint8_t prepared_ = 0;
};

// The optimiser (class id 0x402a): replaces a span of a sequence by a
// 17-point table, choosing among four spans the one that changes the
// output least on a gray ramp.
class TNTransformOptimizer : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = 0x402a;
  explicit TNTransformOptimizer(TNTransformSequence* sequence) noexcept : sequence_(sequence) {}
  // A copy works on the same sequence (which neither holds).
  TNObject* Clone() const override { return new TNTransformOptimizer(*this); }
  std::uint16_t ClassId() const override { return kClassId; }
  // Optimises the sequence in place; spans a table cannot hold are not
  // replaced.
  void Run();
  // The span chosen by the last Run, or (-1, -1) when nothing was replaced.
  std::int32_t ChosenFirst() const noexcept { return chosen_[0]; }
  std::int32_t ChosenLast() const noexcept { return chosen_[1]; }

 private:
  TNTransformSequence* sequence_;
  std::int32_t chosen_[2] = {-1, -1};
};
