/*
 * Keeps each adjustment together with a bit in flags_. A setter either validates and stores its
 * value and sets the bit, or clears the item, restoring its default and dropping the bit. The copy
 * constructor replays the source's given items through the setters, so values that were decoded
 * without checks are validated again; Clone copies members as they stand. Encode and Decode map
 * the fields onto 109 little-endian bytes: flags at offset 0, the three-gamma byte at 4, the
 * offsets at 5 and 9, eight gammas from 13, and the four targets at 77, 85, 93 and 101.
 */
#include "engine/tn_parameterset.h"

#include <cmath>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"

namespace {

// Written so that NaN is outside every range.
bool Within(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

TNParameterSet::TNParameterSet(const TNParameterSet& source) noexcept : TNRefObject() {
  // Starts from the defaults, so every item the source does not give keeps its default value.
  ClearAll();
  if (source.HasToneGammas()) {
    double values[kTNMaxToneGammas];
    std::uint8_t count = 0;
    // The count comes from the source's three-gamma marker: 3 if set, else 4. Only that many
    // gammas are replayed.
    source.GetToneGammas(values, &count);
    SetToneGammas(values, count);
  }
  // Each value read directly from the source is checked again. For example, a decoded target 4 of
  // 3.0 is cleared here instead of copied.
  if (source.HasTargetParameter4()) SetTargetParameter4(source.targetParameter4_);
  if (source.HasTargetParameter1()) SetTargetParameter1(source.targetParameter1_);
  if (source.HasTargetParameter2()) SetTargetParameter2(source.targetParameter2_);
  if (source.HasTargetParameter3()) SetTargetParameter3(source.targetParameter3_);
  if (source.HasDensityOffsets()) SetDensityOffsets(source.densityOffsets_[0], source.densityOffsets_[1]);
}

// Copies flags and values verbatim with no range checks.
TNParameterSet::TNParameterSet(const TNParameterSet& s, Memberwise) noexcept
    : TNRefObject(),
      flags_(s.flags_),
      threeGammas_(s.threeGammas_),
      densityOffsets_{s.densityOffsets_[0], s.densityOffsets_[1]},
      targetParameter4_(s.targetParameter4_),
      targetParameter3_(s.targetParameter3_),
      targetParameter1_(s.targetParameter1_),
      targetParameter2_(s.targetParameter2_) {
  for (std::uint8_t i = 0; i < kTNMaxToneGammas; ++i) toneGammas_[i] = s.toneGammas_[i];
}

TNObject* TNParameterSet::Clone() const { return new TNParameterSet(*this, Memberwise{}); }

bool TNParameterSet::SetDensityOffsets(float first, float second) noexcept {
  // (0, 0) is treated as "no offset" and clears the item. A NaN or a value outside [-1, 1] also
  // clears it: (0.2, 0) is stored, (1.5, 0) is not.
  if ((first == 0.0f && second == 0.0f) || !Within(first, -1.0, 1.0) || !Within(second, -1.0, 1.0)) {
    ClearDensityOffsets();
    return false;
  }
  densityOffsets_[0] = first;
  densityOffsets_[1] = second;
  flags_ |= TN_PARAM_DENSITY_OFFSETS;
  return true;
}

bool TNParameterSet::SetToneGammas(const double* values, std::uint8_t count) noexcept {
  // A count of 0 leaves allOne true, so an empty list is refused as well.
  bool allOne = true, bad = count > kTNMaxToneGammas || (count != 0 && values == nullptr);
  for (std::uint8_t i = 0; !bad && i < count; ++i) {
    // The negated >= comparison catches NaN as well as negative values.
    if (!(values[i] >= 0.0) || std::isinf(values[i])) bad = true;
    if (values[i] != 1.0) allOne = false;
  }
  if (bad || allOne) {
    ClearToneGammas();
    return false;
  }
  // Only the first `count` entries are overwritten; higher entries keep whatever they held.
  for (std::uint8_t i = 0; i < count; ++i) toneGammas_[i] = values[i];
  flags_ |= TN_PARAM_TONE_GAMMAS;
  // Records whether exactly three were given, so GetToneGammas answers 3 values instead of 4.
  threeGammas_ = count == 3 ? 1 : 0;
  return true;
}

bool TNParameterSet::SetTargetParameter4(double value) noexcept {
  if (!Within(value, 0.0, 2.0)) {
    ClearTargetParameter4();
    return false;
  }
  targetParameter4_ = value;
  flags_ |= TN_PARAM_TARGET_4;
  return true;
}

bool TNParameterSet::SetTargetParameter3(double value) noexcept {
  if (!Within(value, 0.0, 5.0)) {
    ClearTargetParameter3();
    return false;
  }
  targetParameter3_ = value;
  flags_ |= TN_PARAM_TARGET_3;
  return true;
}

bool TNParameterSet::SetTargetParameter1(double value) noexcept {
  if (std::isnan(value)) {
    ClearTargetParameter1();
    return false;
  }
  // Only NaN is refused; everything else is clamped, infinities included. For example, 1.0 becomes
  // 0.745 and -5 becomes -4.
  targetParameter1_ = value > 0.745 ? 0.745 : value < -4.0 ? -4.0 : value;
  flags_ |= TN_PARAM_TARGET_1;
  return true;
}

bool TNParameterSet::SetTargetParameter2(double value) noexcept {
  if (std::isnan(value)) {
    ClearTargetParameter2();
    return false;
  }
  // For example, 0.5 becomes 0.755 and 20 becomes 14.
  targetParameter2_ = value < 0.755 ? 0.755 : value > 14.0 ? 14.0 : value;
  flags_ |= TN_PARAM_TARGET_2;
  return true;
}

void TNParameterSet::ClearDensityOffsets() noexcept {
  densityOffsets_[0] = densityOffsets_[1] = 0.0f;
  flags_ &= ~TN_PARAM_DENSITY_OFFSETS;
}

void TNParameterSet::ClearToneGammas() noexcept {
  // All eight entries return to 1.0, the neutral gamma.
  for (double& g : toneGammas_) g = 1.0;
  flags_ &= ~TN_PARAM_TONE_GAMMAS;
}

void TNParameterSet::ClearTargetParameter4() noexcept {
  targetParameter4_ = 1.0;
  flags_ &= ~TN_PARAM_TARGET_4;
}

void TNParameterSet::ClearTargetParameter3() noexcept {
  targetParameter3_ = 1.35;
  flags_ &= ~TN_PARAM_TARGET_3;
}

void TNParameterSet::ClearTargetParameter1() noexcept {
  targetParameter1_ = 0.0;
  flags_ &= ~TN_PARAM_TARGET_1;
}

void TNParameterSet::ClearTargetParameter2() noexcept {
  targetParameter2_ = 2.3;
  flags_ &= ~TN_PARAM_TARGET_2;
}

void TNParameterSet::ClearAll() noexcept {
  // Flags are zeroed first; each Clear then restores its own default.
  flags_ = 0;
  ClearDensityOffsets();
  ClearToneGammas();
  ClearTargetParameter4();
  ClearTargetParameter3();
  ClearTargetParameter1();
  ClearTargetParameter2();
}

bool TNParameterSet::GetDensityOffsets(float* first, float* second) const noexcept {
  if (first) *first = densityOffsets_[0];
  if (second) *second = densityOffsets_[1];
  return HasDensityOffsets();
}

bool TNParameterSet::GetToneGammas(double* values, std::uint8_t* count) const noexcept {
  // Values are written even when the item is not given (the 1.0 defaults then), so `values` must
  // hold at least 4.
  const std::uint8_t n = threeGammas_ ? 3 : 4;
  if (values)
    for (std::uint8_t i = 0; i < n; ++i) values[i] = toneGammas_[i];
  if (count) *count = n;
  return HasToneGammas();
}

bool TNParameterSet::GetTargetParameter1(double* value) const noexcept {
  if (value) *value = targetParameter1_;
  return HasTargetParameter1();
}

bool TNParameterSet::GetTargetParameter2(double* value) const noexcept {
  if (value) *value = targetParameter2_;
  return HasTargetParameter2();
}

bool TNParameterSet::GetTargetParameter3(double* value) const noexcept {
  if (value) *value = targetParameter3_;
  return HasTargetParameter3();
}

bool TNParameterSet::GetTargetParameter4(double* value) const noexcept {
  if (value) *value = targetParameter4_;
  return HasTargetParameter4();
}

void TNParameterSet::Encode(std::uint8_t (&b)[kTNParameterSetStateSize]) const noexcept {
  TNPutLE32(b, flags_);
  b[4] = threeGammas_;
  TNPutLEFloat(b + 5, densityOffsets_[0]);
  TNPutLEFloat(b + 9, densityOffsets_[1]);
  for (int i = 0; i < kTNMaxToneGammas; ++i) TNPutLEDouble(b + 13 + 8 * i, toneGammas_[i]);
  TNPutLEDouble(b + 77, targetParameter4_);
  TNPutLEDouble(b + 85, targetParameter3_);
  TNPutLEDouble(b + 93, targetParameter1_);
  TNPutLEDouble(b + 101, targetParameter2_);
}

void TNParameterSet::Decode(const std::uint8_t (&b)[kTNParameterSetStateSize]) noexcept {
  // Nothing is range-checked here; flags and values are taken exactly as stored.
  flags_ = TNGetLE32(b);
  threeGammas_ = b[4];
  densityOffsets_[0] = TNGetLEFloat(b + 5);
  densityOffsets_[1] = TNGetLEFloat(b + 9);
  for (int i = 0; i < kTNMaxToneGammas; ++i) toneGammas_[i] = TNGetLEDouble(b + 13 + 8 * i);
  targetParameter4_ = TNGetLEDouble(b + 77);
  targetParameter3_ = TNGetLEDouble(b + 85);
  targetParameter1_ = TNGetLEDouble(b + 93);
  targetParameter2_ = TNGetLEDouble(b + 101);
}

void TNParameterSet::WriteState(std::FILE* file) const {
  std::uint8_t bytes[kTNParameterSetStateSize];
  Encode(bytes);
  // Encoding into a fixed byte buffer makes the file layout independent of the struct's padding
  // and the host's byte order.
  TNWriteChecked(bytes, 1, sizeof bytes, file);
}

void TNParameterSet::ReadState(std::FILE* file) {
  std::uint8_t bytes[kTNParameterSetStateSize];
  TNReadChecked(bytes, 1, sizeof bytes, file);
  Decode(bytes);
}
