/*
 * Maps each channel of a sample row through its own lookup table (output = table[input >> shift]),
 * with 8- or 16-bit samples on either side. Curves are handed in with SetCurve and are owned from
 * then on. Build must run before RunChannels, AdjustCurve, ReduceTo, IsIdentity, Invert and Write:
 * it turns every curve into a 16-bit table of 2^inBits entries and chooses the typed run routine.
 * ReduceTo and Invert swap in new tables through ReplaceEntries and keep shift_ in step with them.
 * Read and Write carry the tables and the shift through a stream.
 */
#include "colour/tn_curvetransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "colour/tn_coloroptions.h"
#include "colour/tn_colour_settings.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_delta.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"

namespace {

// Largest table a curve can index: 16-bit input at shift 0.
constexpr std::uint32_t kMaxEntries = 65536;
// Upper bound for SetShift and for a shift read from a stream; a 16-bit input shifted by 16
// indexes only entry 0.
constexpr std::int32_t kMaxShift = 16;

// Zero-filled TNMainPool array of count 16-bit entries; Build's gamma and identity loops leave
// entry 0 at this zero.
std::uint16_t* NewEntries(std::uint32_t count) {
  return static_cast<std::uint16_t*>(TNPoolAlloc(TNMainPool, std::size_t{count} * 2, TN_ZERO));
}

// Reads entry i widened to 32 bits according to the curve's entry type; any type other than 8-bit
// is read as 16-bit.
std::uint32_t EntryAt(const TNCurveRecord& c, std::uint32_t i) {
  return c.sampleType == TN_SAMPLE_UINT8 ? static_cast<const std::uint8_t*>(c.data)[i]
                                         : static_cast<const std::uint16_t*>(c.data)[i];
}

// Linear resampling of s entries to d, positions advanced by repeated
// addition as the stored tables were made. One loop per entry type, the
// pair of source entries reloaded only when the position moves past it:
// the 16-bit side of a chain resamples to 65536 entries.
template <class T>
void ResampleEntries(const T* src, std::uint32_t s, std::uint16_t* out, std::uint32_t d) {
  // Distance in source entries between neighbouring outputs; it needs s and d both at least 2,
  // which Resample ensures. Example: s = 3 and d = 5 give 0.5, so outputs fall on source positions
  // 0, 0.5, 1 and 1.5, and the last one is copied.
  const double step = double(s - 1) / double(d - 1);
  const std::uint32_t lastPair = s - 2;
  std::uint32_t at = 0;
  double lo = src[0], hi = src[1];
  double x = 0;
  for (std::uint32_t k = 0; k + 1 < d; ++k, x += step) {
    const std::uint32_t whole = static_cast<std::uint32_t>(x);
    // Keeps src[i + 1] inside the table if the summed position rounds up to s - 1.
    const std::uint32_t i = lastPair < whole ? lastPair : whole;
    if (i != at) {
      at = i;
      lo = src[i];
      hi = src[i + 1];
    }
    const double f = x - i;
    // Blends the two neighbours and adds 0.5 so the truncating cast rounds to nearest, then caps
    // at 65535; e.g. entries 10 and 20 at f = 0.5 give 15.5, stored as 15.
    const double v = hi * f + lo * (1 - f) + 0.5;
    out[k] = static_cast<std::uint16_t>(65535.0 < v ? 65535.0 : v);
  }
  // The last output comes straight from the last entry rather than from the summed position, so
  // the endpoint is exact.
  out[d - 1] = src[s - 1];
}

// A one-entry source or a one-entry target has no interval to interpolate over, so every output
// takes the last source entry.
void Resample(const TNCurveRecord& src, std::uint16_t* out, std::uint32_t d) {
  const std::uint32_t s = src.count;
  if (s == 1 || d == 1) {
    std::fill(out, out + d, static_cast<std::uint16_t>(EntryAt(src, s - 1)));
  } else if (src.sampleType == TN_SAMPLE_UINT8) {
    ResampleEntries(static_cast<const std::uint8_t*>(src.data), s, out, d);
  } else {
    ResampleEntries(static_cast<const std::uint16_t*>(src.data), s, out, d);
  }
}

// Reports stream damage as a short read with detail TN_DETAIL_MAGIC, together with the name of the
// failing part.
[[noreturn]] void ThrowDamaged(const char* what) { TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, what); }

}  // namespace

// The type is checked before anything is allocated. A failed data allocation frees the record and
// rethrows, so the caller gets either a complete record or nothing.
TNCurveRecord* TNNewCurve(std::uint32_t count, std::uint32_t sampleType) {
  if (sampleType != TN_SAMPLE_UINT8 && sampleType != TN_SAMPLE_UINT16) TNThrow(TN_NOT_SUPPORTED);
  auto* curve = static_cast<TNCurveRecord*>(TNPoolAlloc(TNMainPool, sizeof(TNCurveRecord), TN_ZERO));
  curve->count = count;
  curve->sampleType = sampleType;
  if (count != 0) {
    try {
      curve->data = TNPoolAlloc(TNMainPool, std::size_t{count} * (sampleType == TN_SAMPLE_UINT8 ? 1 : 2), TN_ZERO);
    } catch (...) {
      TNPoolFree(curve);
      throw;
    }
  }
  return curve;
}

void TNFreeCurve(TNCurveRecord* curve) noexcept {
  if (curve == nullptr) return;
  TNPoolFree(curve->data);
  TNPoolFree(curve);
}

// Allocates one zeroed slot per output channel; a null slot means no curve has been set, which
// SetCurve and Build test for.
TNCurveTransform::TNCurveTransform(const TNTransformDesc* desc) : TNTransform(desc) {
  if (desc_.inChannels != desc_.outChannels || desc_.inChannels == 0) TNThrow(TN_CHANNELS);
  curves_ = static_cast<TNCurveRecord**>(
      TNPoolAlloc(TNMainPool, desc_.outChannels * sizeof(TNCurveRecord*), TN_ZERO));
}

TNCurveTransform::~TNCurveTransform() { FreeCurves(); }

void TNCurveTransform::Dispose() { FreeCurves(); }

void TNCurveTransform::FreeCurves() noexcept {
  if (curves_ == nullptr) return;
  for (std::uint32_t i = 0; i < desc_.outChannels; ++i) TNFreeCurve(curves_[i]);
  TNFreeAndNull(curves_);
}

// A refusal leaves the slot untouched and the record with the caller. The sharing scan exists
// because FreeCurves frees each slot's record and data separately, so a record or data block held
// in two slots would be freed twice. Distinct records without data may sit in several slots.
void TNCurveTransform::SetCurve(TNCurveRecord* curve, std::uint32_t index) {
  if (index >= desc_.outChannels) TNThrow(TN_CHANNELS);
  if (curve == nullptr || curves_[index] != nullptr) TNThrow(TN_NOT_SUPPORTED);
  if (curve->sampleType != TN_SAMPLE_UINT16 && curve->sampleType != TN_SAMPLE_UINT8) TNThrow(TN_NOT_SUPPORTED);
  for (std::uint32_t i = 0; i < desc_.outChannels; ++i) {
    const TNCurveRecord* other = curves_[i];
    if (other == nullptr) continue;
    if (other == curve || (curve->data != nullptr && other->data == curve->data)) TNThrow(TN_TABLE_SHARED);
  }
  curves_[index] = curve;
}

// Slot i must hold a record. Its old data is freed and the record is kept, now describing count
// 16-bit entries; every rebuilt table passes through here.
void TNCurveTransform::ReplaceEntries(std::uint32_t i, std::uint16_t* entries, std::uint32_t count) noexcept {
  TNCurveRecord* curve = curves_[i];
  TNPoolFree(curve->data);
  curve->data = entries;
  curve->count = count;
  curve->sampleType = TN_SAMPLE_UINT16;
}

// Only the four unsigned 8/16-bit pairs have a routine; RunTyped's In type also decides how many
// input values the tables must cover.
void TNCurveTransform::SelectRoutine() {
  const std::int32_t in = desc_.inType;
  const std::int32_t out = desc_.outType;
  if (in == TN_SAMPLE_UINT8 && out == TN_SAMPLE_UINT8) run_ = &RunTyped<std::uint8_t, std::uint8_t>;
  else if (in == TN_SAMPLE_UINT8 && out == TN_SAMPLE_UINT16) run_ = &RunTyped<std::uint8_t, std::uint16_t>;
  else if (in == TN_SAMPLE_UINT16 && out == TN_SAMPLE_UINT16) run_ = &RunTyped<std::uint16_t, std::uint16_t>;
  else if (in == TN_SAMPLE_UINT16 && out == TN_SAMPLE_UINT8) run_ = &RunTyped<std::uint16_t, std::uint8_t>;
  else TNThrow(TN_NOT_SUPPORTED);
}

// A second call returns at once, so curves adjusted or reduced after building are not rebuilt.
// Every input channel needs a curve before any is converted.
void TNCurveTransform::Build() {
  if (built_) return;
  for (std::uint32_t i = 0; i < desc_.inChannels; ++i)
    if (curves_[i] == nullptr) TNThrow(TN_CURVE_MISSING);
  // The type pair bounds the table sizes below (at most 16 input bits).
  SelectRoutine();
  // Table length and largest output value; e.g. inBits 8 and outBits 16 give n = 256 and top =
  // 65535.
  const std::uint32_t n = 1u << desc_.inBits;
  const double top = double((1u << desc_.outBits) - 1);
  for (std::uint32_t c = 0; c < desc_.inChannels; ++c) {
    const TNCurveRecord& curve = *curves_[c];
    if (curve.data != nullptr && curve.count > 1) {
      // A 16-bit table that already has n entries is used as it is.
      if (curve.count == n && curve.sampleType == TN_SAMPLE_UINT16) continue;
      std::uint16_t* entries = NewEntries(n);
      // An 8-bit table of n entries is widened entry by entry, so its values stay within 0..255
      // rather than being rescaled to top.
      if (curve.count == n) {
        const auto* bytes = static_cast<const std::uint8_t*>(curve.data);  // 16-bit tables of n were kept above
        std::copy(bytes, bytes + n, entries);
      } else {
        Resample(curve, entries, n);
      }
      ReplaceEntries(c, entries, n);
    } else if (curve.data != nullptr && curve.count == 1) {
      const std::uint32_t e = EntryAt(curve, 0);
      // Reads the entry as unsigned 8.8 fixed point; 0x0280 gives 2 + 128/256 = 2.5.
      const double gamma = double(e >> 8) + double(e & 0xFF) / 256.0;
      std::uint16_t* entries = NewEntries(n);
      // Entry i is top x (i / (n - 1))^gamma, truncated, so the last entry is top and entry 0
      // keeps the zero fill.
      for (std::uint32_t i = 1; i < n; ++i)
        entries[i] = static_cast<std::uint16_t>(top * std::pow(double(i) / double(n - 1), gamma));
      ReplaceEntries(c, entries, n);
    } else {
      std::uint16_t* entries = NewEntries(n);
      // Identity ramp from 0 to top; with n = 256 and top = 65535, entry i is i x 257.
      const std::uint64_t topInt = (1u << desc_.outBits) - 1;
      for (std::uint32_t i = 1; i < n; ++i) entries[i] = static_cast<std::uint16_t>(i * topInt / (n - 1));
      ReplaceEntries(c, entries, n);
    }
  }
  // Set only after every channel is converted. If an allocation fails, the transform stays unbuilt
  // and Build can run again; channels already converted are then skipped as n-entry 16-bit tables.
  built_ = 1;
}

template <class In, class Out>
void TNCurveTransform::RunTyped(const TNCurveTransform& self, const TNChannelRows* in, const TNChannelRows* out,
                                std::int32_t channels, std::int32_t rowCount, std::int32_t rowLength) {
  const std::int32_t shift = self.shift_;
  for (std::int32_t c = 0; c < channels; ++c) {
    const TNCurveRecord& curve = *self.curves_[c];
    const auto* table = static_cast<const std::uint16_t*>(curve.data);
    // A table read from a stream may be shorter than the input range.
    const std::uint32_t last = curve.count - 1;
    // True when the largest In value, after the shift, still indexes the table, so the per-sample
    // clamp can be skipped; e.g. 8-bit input at shift 0 needs 256 entries, and 16-bit input at
    // shift 4 needs 4096.
    const bool inRange = (std::uint32_t{std::numeric_limits<In>::max()} >> shift) <= last;
    for (std::int32_t r = 0; r < rowCount; ++r) {
      const In* src = static_cast<const In*>(in[c][r]);
      Out* dst = static_cast<Out*>(out[c][r]);
      if (inRange) {
        for (std::int32_t x = 0; x < rowLength; ++x) dst[x] = static_cast<Out>(table[std::uint32_t(src[x]) >> shift]);
      } else {
        for (std::int32_t x = 0; x < rowLength; ++x)
          dst[x] = static_cast<Out>(table[std::min<std::uint32_t>(std::uint32_t(src[x]) >> shift, last)]);
      }
    }
  }
}

void TNCurveTransform::RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                   std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) {
  if (!built_) TNThrow(TN_NOT_BUILT);
  // Only channels present on both sides and in the descriptor are processed, and any further rows
  // are left untouched. Empty row counts or lengths return without work, but only after the built
  // check.
  const std::int32_t channels = std::min({inChannels, outChannels, std::int32_t{desc_.inChannels}});
  if (rowCount <= 0 || rowLength <= 0 || channels <= 0) return;
  run_(*this, in, out, channels, rowCount, rowLength);
}

void TNCurveTransform::AdjustCurve(std::int32_t kind, std::uint32_t index, float value) {
  if (!built_) TNThrow(TN_NOT_BUILT);
  if (index >= desc_.inChannels) TNThrow(TN_CHANNELS);
  // Kinds outside 1..4 return before the value check, so they never throw for a bad value.
  if (kind < 1 || kind > 4) return;
  // A NaN factor or offset could not be rounded to an entry.
  if ((kind == 1 && !(value >= 0)) || (kind == 2 && std::isnan(value))) TNThrow(TN_VALUE_RANGE);
  TNCurveRecord& curve = *curves_[index];
  auto* entries = static_cast<std::uint16_t*>(curve.data);
  // Only the entries an input can reach are rewritten, and never more than the table holds.
  const std::uint32_t n = std::min<std::uint32_t>(curve.count, 1u << desc_.inBits);
  const float top = float((1u << desc_.outBits) - 1);
  // Shift count for kinds 3 and 4: value truncated and held to 0..31, with NaN and negatives
  // giving 0; e.g. value 8 shifts 65535 right to 255.
  const std::uint32_t bits = value >= 31 ? 31 : value > 0 ? static_cast<std::uint32_t>(value) : 0;
  // One loop per kind: a chain from a 16-bit lut to an 8-bit device shifts
  // a 65536-entry table per channel.
  const auto apply = [entries, n](auto entry) {
    for (std::uint32_t i = 0; i < n; ++i) entries[i] = static_cast<std::uint16_t>(entry(std::uint32_t{entries[i]}));
  };
  switch (kind) {
    // Products are capped at top and rounded by the added 0.5 before the truncating cast; e.g.
    // entry 100 times 1.5 gives 150.
    case 1: apply([=](std::uint32_t e) { return std::min(float(e) * value, top) + 0.5f; }); break;
    // Sums are held to 0..top, so a negative offset cannot wrap below 0.
    case 2: apply([=](std::uint32_t e) { return std::max(0.0f, std::min(float(e) + value, top)) + 0.5f; }); break;
    case 3: apply([=](std::uint32_t e) { return e >> bits; }); break;
    default: apply([=](std::uint32_t e) { return e << bits; }); break;
  }
}

void TNCurveTransform::ReducePrecision() {
  if (TNKeepLutPrecision()) return;
  // Input precision is kept at most four bits above the output's and at most the lut precision
  // setting; outBits 8 with a setting of 10 gives 10 bits.
  ReduceTo(std::min<std::int32_t>(desc_.outBits + 4, TNGetLutPrecision()));
}

void TNCurveTransform::ReduceTo(std::int32_t bits) {
  // Returns before the built check when nothing would change.
  if (bits >= desc_.inBits) return;
  if (!built_) TNThrow(TN_NOT_BUILT);
  if (bits < 0 || bits > BitsPerSample(desc_.inType)) TNThrow(TN_INDEX_RANGE);
  // Going from 16 to 12 bits makes 4096-entry tables, and adding 4 to shift_ lets the unchanged
  // 16-bit inputs index them.
  const std::uint32_t n = 1u << bits;
  // All new tables are made before any curve is replaced. A failed allocation frees them and
  // leaves every curve and the shift as they were.
  std::vector<std::uint16_t*> tables(desc_.inChannels, nullptr);
  try {
    for (std::uint32_t c = 0; c < desc_.inChannels; ++c) {
      tables[c] = NewEntries(n);
      Resample(*curves_[c], tables[c], n);
    }
  } catch (...) {
    for (auto* t : tables) TNPoolFree(t);
    throw;
  }
  for (std::uint32_t c = 0; c < desc_.inChannels; ++c) ReplaceEntries(c, tables[c], n);
  // Shifts add up: a table already reduced once is indexed by the shifted input.
  shift_ += desc_.inBits - bits;
  desc_.inBits = static_cast<std::uint8_t>(bits);
}

void TNCurveTransform::SetShift(std::int32_t shift) {
  if (shift < 0 || shift > kMaxShift) TNThrow(TN_INDEX_RANGE);
  shift_ = shift;
}

bool TNCurveTransform::IsIdentity() const {
  if (!built_) TNThrow(TN_NOT_BUILT);
  if (desc_.inType != desc_.outType) return false;
  // Identity needs equal sample types and every reachable entry j holding j; a table shorter than
  // 2^inBits entries is not the identity.
  const std::uint32_t n = 1u << desc_.inBits;
  for (std::uint32_t c = 0; c < desc_.inChannels; ++c) {
    const TNCurveRecord& curve = *curves_[c];
    if (curve.count < n) return false;
    const auto* entries = static_cast<const std::uint16_t*>(curve.data);
    for (std::uint32_t j = 0; j < n; ++j)
      if (entries[j] != j) return false;
  }
  return true;
}

void TNCurveTransform::Invert() {
  if (!built_) TNThrow(TN_NOT_BUILT);
  const std::uint32_t m = 1u << desc_.outBits;
  std::vector<std::uint16_t*> tables(desc_.inChannels, nullptr);
  // Marks which output values some input reached; it is cleared for each channel.
  std::vector<std::uint8_t> hit(m);
  try {
    for (std::uint32_t c = 0; c < desc_.inChannels; ++c) {
      const TNCurveRecord& curve = *curves_[c];
      const auto* entries = static_cast<const std::uint16_t*>(curve.data);
      std::uint16_t* inverse = tables[c] = NewEntries(m);
      std::fill(hit.begin(), hit.end(), 0);
      const std::uint32_t n = std::min<std::uint32_t>(curve.count, 1u << desc_.inBits);
      std::uint32_t highest = 0;
      for (std::uint32_t j = 0; j < n; ++j) {
        // Outputs above the new table's range are held to its last slot. A later input with the
        // same output overwrites an earlier one, so each reached value maps to the largest input
        // that gives it.
        const std::uint32_t v = std::min<std::uint32_t>(entries[j], m - 1);
        inverse[v] = static_cast<std::uint16_t>(j);
        hit[v] = 1;
        highest = std::max(highest, v);
      }
      // Values above the highest reached output take the input for that highest one.
      for (std::uint32_t l = highest + 1; l < m; ++l) inverse[l] = inverse[highest];
      std::uint16_t next = inverse[m - 1];
      // Walking down from highest, each unreached value takes the input of the nearest reached
      // value above it. Example: m = 4 and entries {0, 0, 2, 3} give inverse {1, 2, 2, 3}.
      for (std::uint32_t k = highest + 1; k-- > 0;) {
        if (hit[k]) next = inverse[k];
        else inverse[k] = next;
      }
    }
  } catch (...) {
    for (auto* t : tables) TNPoolFree(t);
    throw;
  }
  // The new tables have 2^outBits entries, the old output side that becomes the input side. The
  // routine is chosen again because the sample types change places.
  for (std::uint32_t c = 0; c < desc_.inChannels; ++c) ReplaceEntries(c, tables[c], m);
  SwapSides();
  // The new input side is the old output side, which was never shifted.
  shift_ = 0;
  SelectRoutine();
}

std::int32_t TNCurveTransform::Write(std::FILE* file) const {
  if (!built_) TNThrow(TN_NOT_BUILT);
  // After the header comes the tag, the shift and the lut precision. Then, for each input channel,
  // a 12-byte record (a zero in the pointer slot, the count, the entry type) is followed by the
  // delta-coded entries.
  WriteHeader(file, TN_FORM_CURVE);
  TNWriteChecked("XFLT", 1, 4, file);
  TNWriteLE32(file, static_cast<std::uint32_t>(shift_));
  TNWriteLE32(file, static_cast<std::uint32_t>(TNGetLutPrecision()));
  for (std::uint32_t c = 0; c < desc_.inChannels; ++c) {
    const TNCurveRecord& curve = *curves_[c];
    TNWriteLE32(file, 0);  // the data pointer's slot
    TNWriteLE32(file, curve.count);
    TNWriteLE32(file, curve.sampleType);
    WriteDelta16(file, static_cast<const std::int16_t*>(curve.data), curve.count);
  }
  return 0;
}

std::int32_t TNCurveTransform::Read(std::FILE* file) {
  TNReadTag(file, "XFLT", 4);
  const auto shift = static_cast<std::int32_t>(TNReadLE32(file));
  const auto precision = static_cast<std::int32_t>(TNReadLE32(file));
  // Tables are accepted only under the lut precision they were written with; precision and shift
  // are both checked before any curve is touched.
  if (precision != TNGetLutPrecision()) ThrowDamaged("curve precision");
  if (shift < 0 || shift > kMaxShift) ThrowDamaged("curve shift");
  // Chosen before reading, so an unsupported type pair is refused before anything is allocated.
  SelectRoutine();
  for (std::uint32_t c = 0; c < desc_.inChannels; ++c) {
    std::uint8_t record[kTNCurveRecordSize];
    if (std::fread(record, 1, sizeof record, file) != sizeof record) ThrowDamaged("curve record");
    // Only the count is taken from the record; the pointer slot and entry type are skipped, and
    // every table read in is 16-bit.
    const std::uint32_t count = TNGetLE32(record + 4);
    // Checked before anything is allocated for it.
    if (count == 0 || count > kMaxEntries) ThrowDamaged("curve size");
    TNCurveRecord* curve = TNNewCurve(count, TN_SAMPLE_UINT16);
    // The new record takes the slot before its entries are read, so if a later read throws, the
    // slot holds a zero-filled record that FreeCurves releases.
    TNFreeCurve(curves_[c]);
    curves_[c] = curve;
    ReadDelta16(file, static_cast<std::int16_t*>(curve->data), count);
  }
  // Shift and built state change only after every channel has been read.
  shift_ = shift;
  built_ = 1;
  return 0;
}
