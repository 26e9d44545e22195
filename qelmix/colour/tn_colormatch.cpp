/*
 * Builds one transform sequence for a colour conversion around a profile chain. The constructor
 * takes the source chain's sequence and, toward the connection space, density model parameters
 * from the colour options file or the density profile's "KES7" tag. Setters record tone gammas,
 * density offsets and target parameters. AppendToDensity, PrependFromDensity and AppendProfile
 * then add converter, precision, density model and tone curve stages at either end and optimize.
 * New stages carry one reference that a TNRef drops after insertion, and Transform hands the
 * finished sequence out with an extra reference.
 */
#include "colour/tn_colormatch.h"

#include <cmath>

#include "colour/tn_coloroptions.h"
#include "colour/tn_convertertransform.h"
#include "colour/tn_curvetransform.h"
#include "colour/tn_densitytransform.h"
#include "colour/tn_profile.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"

namespace {

// Defaults for target parameters 1 to 4, in SetParam index order; FilledTarget uses them for
// parameters never set.
constexpr double kTargetDefaults[4] = {0.0, 2.3, 1.35, 1.0};

// Stages described through Sides have three channels in and three out.
TNTransformDesc Sides(std::int32_t inType, std::uint8_t inBits, std::int32_t inSpace, std::int32_t outType,
                      std::uint8_t outBits, std::int32_t outSpace) {
  return TNTransformDesc{3, 3, inType, outType, inSpace, outSpace, inBits, outBits};
}

// Indexes 0 to 2 pick the first three fields, and any other index sets saturation.
void SetParam(TNDensityParams& p, int index, double v) {
  switch (index) {
    case 0: p.density1 = v; break;
    case 1: p.density2 = v; break;
    case 2: p.contrast = v; break;
    default: p.saturation = v; break;
  }
}

void ThrowNoDensityParams() { TNThrowStatus(TN_PROFILE_TAG_MISSING, TN_DETAIL_PROFILE_TAG, "KES7"); }

}  // namespace

// Truncates to 8.8: 2.2 gives 2*256 + floor(51.2) = 563. The test !(gamma > 0) also catches NaN.
// 65535/256, about 255.996, is the largest 8.8 value, so anything at or above it is 65535.
std::uint16_t TNToneGammaFixed(double gamma) {
  if (!(gamma > 0)) return 0;
  if (gamma >= 65535.0 / 256.0) return 65535;
  const double whole = std::floor(gamma);
  return static_cast<std::uint16_t>(whole * 256 + std::floor((gamma - whole) * 256));
}

TNColorMatch::TNColorMatch(TNProfile* profile, std::uint8_t direction, std::int32_t intent, std::int32_t deviceType,
                           std::uint8_t deviceBits, TNProfile* densityProfile)
    : direction_(direction ? 1 : 0) {
  // Options are read before anything is allocated, so a malformed options file throws with nothing
  // to free.
  const TNColorOptions options = TNCurrentColorOptions();
  if (profile == nullptr || !profile->IsValid()) TNThrow(TN_INDEX_RANGE);
  chain_ = new TNProfileChain(profile, direction, intent, deviceType, deviceBits);
  try {
    sequence_ = chain_->Sequence();
    // Density parameters are gathered only in this direction. Otherwise profileParamsPresent_
    // stays 0, and steps needing those parameters throw.
    if (direction_ == TNProfileChain::kToPcs) {
      TNProfile& source = densityProfile ? *densityProfile : *profile;
      if (options.useFileDensity) {
        const double* e = options.densityParams;  // E, F, G, H
        // The file's values, taken as E, F, G, H, are stored as G, H, E, F. The file takes
        // precedence over the tag.
        profileParams_ = TNDensityParams{e[2], e[3], e[0], e[1]};
        profileParamsPresent_ = 1;
      } else if (source.IsValid() && source.HasTag(TNSig("KES7"))) {
        double q[4];  // A, B, C, D
        source.ReadQuad(TNSig("KES7"), q);
        // The tag's A, B, C, D are stored as A, B, D, C.
        profileParams_ = TNDensityParams{q[0], q[1], q[3], q[2]};
        profileParamsPresent_ = 1;
      }
    }
  } catch (...) {
    // The sequence reference and the chain are dropped here, because the destructor does not run
    // for a constructor that throws.
    if (sequence_) TNRefObject::Release(sequence_);
    sequence_ = nullptr;
    TNObject::DestroyQuietly(chain_);
    chain_ = nullptr;
    throw;
  }
}

// Release errors are swallowed so destruction cannot throw.
TNColorMatch::~TNColorMatch() {
  FreeGammas();
  TNObject::DestroyQuietly(chain_);
  if (sequence_) {
    try {
      TNRefObject::Release(sequence_);
    } catch (...) {
    }
  }
}

void TNColorMatch::FreeGammas() noexcept {
  if (gammas_) TNPoolFree(gammas_);
  gammas_ = nullptr;
  gammaCount_ = 0;
}

// The new array is filled before the old one is freed, so a failed allocation keeps the previous
// gammas. Count 0 clears them, yet toneCurves_ is still set, so identity tone curves are appended
// afterwards.
void TNColorMatch::SetToneGammas(const double* gammas, std::uint16_t count) {
  std::uint16_t* fresh = nullptr;
  if (count > 0) {
    if (gammas == nullptr) TNThrow(TN_NULL_ARGUMENT);
    fresh = static_cast<std::uint16_t*>(TNPoolAlloc(TNMainPool, count * sizeof(std::uint16_t)));
    for (std::uint16_t i = 0; i < count; ++i) fresh[i] = TNToneGammaFixed(gammas[i]);
  }
  FreeGammas();
  gammas_ = fresh;
  gammaCount_ = count;
  toneCurves_ = 1;
}

// Once set, the offsets make LinkChain route through density and are passed to the density-to-PCS
// converters.
void TNColorMatch::SetDensityOffsets(float first, float second) {
  offsets_[0] = first;
  offsets_[1] = second;
  offsetsGiven_ = 1;
}

// Parameters are 1-based, and targetGiven_ records which ones override the defaults.
void TNColorMatch::SetTargetDensity(std::int32_t parameter, double value) {
  if (parameter < 1 || parameter > 4) TNThrow(TN_INDEX_RANGE);
  SetParam(target_, parameter - 1, value);
  targetGiven_[parameter - 1] = 1;
}

TNDensityParams TNColorMatch::FilledTarget() const {
  TNDensityParams p = target_;
  for (int i = 0; i < 4; ++i)
    if (!targetGiven_[i]) SetParam(p, i, kTargetDefaults[i]);
  return p;
}

// The caller gets a reference of its own to release; the object keeps its own.
TNTransformSequence* TNColorMatch::Transform() {
  sequence_->Retain();
  return sequence_;
}

void TNColorMatch::Append(TNTransform* t) { sequence_->Insert(t, sequence_->MemberCount()); }

// Density samples are signed 12-bit in 16-bit storage; XYZ and Lab are unsigned 16-bit.
// Conversions from density use the filled target and any offsets. Conversions to density need the
// profile parameters, and Lab-XYZ ones take none. An unknown kind returns null instead of
// throwing.
TNConverterTransform* TNColorMatch::MakeConverter(std::int32_t kind) const {
  const std::int32_t s16 = TN_SAMPLE_INT16, u16 = TN_SAMPLE_UINT16;
  TNTransformDesc d;
  switch (kind) {
    case TNConverterTransform::kDensityToXYZ: d = Sides(s16, 12, TN_SPACE_DENSITY, u16, 16, TN_SPACE_XYZ); break;
    case TNConverterTransform::kXYZToDensity: d = Sides(u16, 16, TN_SPACE_XYZ, s16, 12, TN_SPACE_DENSITY); break;
    case TNConverterTransform::kXYZToLab: d = Sides(u16, 16, TN_SPACE_XYZ, u16, 16, TN_SPACE_LAB); break;
    case TNConverterTransform::kDensityToLab: d = Sides(s16, 12, TN_SPACE_DENSITY, u16, 16, TN_SPACE_LAB); break;
    case TNConverterTransform::kLabToDensity: d = Sides(u16, 16, TN_SPACE_LAB, s16, 12, TN_SPACE_DENSITY); break;
    case TNConverterTransform::kLabToXYZ: d = Sides(u16, 16, TN_SPACE_LAB, u16, 16, TN_SPACE_XYZ); break;
    default: return nullptr;
  }
  if (kind == TNConverterTransform::kDensityToXYZ || kind == TNConverterTransform::kDensityToLab) {
    const TNDensityParams p = FilledTarget();
    return offsetsGiven_ ? new TNConverterTransform(&d, kind, &p, offsets_[0], offsets_[1])
                         : new TNConverterTransform(&d, kind, &p, 0, 0);
  }
  if (kind == TNConverterTransform::kXYZToDensity || kind == TNConverterTransform::kLabToDensity) {
    if (!profileParamsPresent_) ThrowNoDensityParams();
    return new TNConverterTransform(&d, kind, &profileParams_, 0, 0);
  }
  return new TNConverterTransform(&d, kind, nullptr, 0, 0);
}

TNDensityTransform* TNColorMatch::DensityModelStage(std::uint8_t direction) const {
  const TNTransformDesc d = Sides(TN_SAMPLE_UINT16, 16, TN_SPACE_XYZ, TN_SAMPLE_UINT16, 16, TN_SPACE_XYZ);
  // Direction 1 models the target; 0 models the profile and needs its parameters.
  if (direction == 1) return new TNDensityTransform(&d, 1, FilledTarget());
  if (!profileParamsPresent_) ThrowNoDensityParams();
  return new TNDensityTransform(&d, 0, profileParams_);
}

// Accepts only unsigned 8-bit and 16-bit Lab, in either direction. Each channel gets an identity
// curve of 2^inBits entries (256 or 65536), entry j holding j, before Build. AdjustCurve then runs
// per channel, with kind 3 when narrowing from 16 bits and kind 4 when widening.
TNCurveTransform* TNColorMatch::LabPrecisionStage(std::int32_t fromType, std::int32_t toType) {
  const bool known = (fromType == TN_SAMPLE_UINT8 || fromType == TN_SAMPLE_UINT16) &&
                     (toType == TN_SAMPLE_UINT8 || toType == TN_SAMPLE_UINT16);
  if (!known || fromType == toType) TNThrow(TN_NOT_SUPPORTED);
  const std::uint8_t inBits = static_cast<std::uint8_t>(BitsPerSample(fromType));
  const TNTransformDesc d = Sides(fromType, inBits, TN_SPACE_LAB, toType,
                                  static_cast<std::uint8_t>(BitsPerSample(toType)), TN_SPACE_LAB);
  TNRef<TNCurveTransform> t = TNRef<TNCurveTransform>::Adopt(new TNCurveTransform(&d));
  const std::uint32_t n = 1u << inBits;
  for (std::uint32_t c = 0; c < 3; ++c) {
    TNCurveRecord* curve = TNNewCurve(n, TN_SAMPLE_UINT16);
    auto* e = static_cast<std::uint16_t*>(curve->data);
    for (std::uint32_t j = 0; j < n; ++j) e[j] = static_cast<std::uint16_t>(j);
    // Until SetCurve succeeds the curve belongs to this function, so it is freed on failure.
    try {
      t->SetCurve(curve, c);
    } catch (...) {
      TNFreeCurve(curve);
      throw;
    }
  }
  t->Build();
  const std::int32_t kind = fromType == TN_SAMPLE_UINT16 ? 3 : 4;
  for (std::uint32_t c = 0; c < 3; ++c) t->AdjustCurve(kind, c, 8);
  // The extra reference outlives the TNRef, leaving the caller with reference count 1.
  t->Retain();
  return t.Get();
}

TNTransformSequence* TNColorMatch::PcsConversion(std::int32_t fromSpace, std::int32_t toSpace, std::int32_t fromType,
                                                 std::int32_t toType) {
  const bool fromLab = fromSpace == TN_SPACE_LAB, toLab = toSpace == TN_SPACE_LAB;
  // XYZ to XYZ needs no stage whatever the sample types, and neither does Lab to Lab of one type.
  if (!fromLab && !toLab) return nullptr;
  if (fromLab && toLab && fromType == toType) return nullptr;
  TNRef<TNTransformSequence> s = TNRef<TNTransformSequence>::Adopt(new TNTransformSequence());
  // The new stage's creation reference ends with the lambda, including when Insert throws.
  auto add = [&](TNTransform* t) {
    TNRef<TNTransform> held = TNRef<TNTransform>::Adopt(t);
    s->Insert(t, s->MemberCount());
  };
  // Lab to XYZ widens 8-bit Lab first because the converter takes 16-bit Lab: 8-bit input gives a
  // precision stage, then Lab-to-XYZ.
  if (fromLab && !toLab) {
    if (fromType == TN_SAMPLE_UINT8) add(LabPrecisionStage(TN_SAMPLE_UINT8, TN_SAMPLE_UINT16));
    const TNTransformDesc d = Sides(TN_SAMPLE_UINT16, 16, TN_SPACE_LAB, TN_SAMPLE_UINT16, 16, TN_SPACE_XYZ);
    add(new TNConverterTransform(&d, TNConverterTransform::kLabToXYZ, nullptr, 0, 0));
  } else if (fromLab) {
    add(LabPrecisionStage(fromType, toType));
  } else {
    const TNTransformDesc d = Sides(TN_SAMPLE_UINT16, 16, TN_SPACE_XYZ, TN_SAMPLE_UINT16, 16, TN_SPACE_LAB);
    add(new TNConverterTransform(&d, TNConverterTransform::kXYZToLab, nullptr, 0, 0));
    if (toType == TN_SAMPLE_UINT8) add(LabPrecisionStage(TN_SAMPLE_UINT16, TN_SAMPLE_UINT8));
  }
  s->Retain();
  return s.Get();
}

// Example: count 3 and channels 4 give channels 0 to 2 curves from fixed[0..2], with identities
// where fixed[c] is 0, and an identity for channel 3.
TNCurveTransform* TNMakeToneCurveStage(const TNTransformDesc& last, const std::uint16_t* fixed, std::uint16_t count,
                                       std::int32_t channels) {
  if (channels <= 0) TNThrow(TN_CHANNELS);
  const auto n = static_cast<std::uint8_t>(channels);
  const TNTransformDesc d{n, n, last.outType, last.outType, last.outSpace, last.outSpace, last.outBits, last.outBits};
  TNRef<TNCurveTransform> t = TNRef<TNCurveTransform>::Adopt(new TNCurveTransform(&d));
  for (std::int32_t c = 0; c < channels; ++c) {
    const std::uint16_t g = c < count ? fixed[c] : 0;
    // A zero-entry curve is the identity, and a one-entry curve holds the 8.8 gamma.
    TNCurveRecord* curve = TNNewCurve(g ? 1 : 0, TN_SAMPLE_UINT16);
    if (g) static_cast<std::uint16_t*>(curve->data)[0] = g;
    try {
      t->SetCurve(curve, static_cast<std::uint32_t>(c));
    } catch (...) {
      TNFreeCurve(curve);
      throw;
    }
  }
  t->Build();
  t->Retain();
  return t.Get();
}

TNCurveTransform* TNColorMatch::ToneCurves(std::int32_t channels) const {
  // Both sides are the device end as it stands now, which after a second
  // profile may differ from the source chain's device.
  const std::int32_t count = sequence_->MemberCount();
  // An empty sequence has no output side for the curves to match.
  if (count == 0 || channels <= 0) TNThrow(TN_CHANNELS);
  return TNMakeToneCurveStage(sequence_->Member(count - 1)->Desc(), gammas_, gammaCount_, channels);
}

void TNColorMatch::AppendToneCurves() {
  // Nothing is added until SetToneGammas has run.
  if (!toneCurves_) return;
  const std::int32_t count = sequence_->MemberCount();
  if (count == 0) TNThrow(TN_CHANNELS);
  TNRef<TNCurveTransform> t =
      TNRef<TNCurveTransform>::Adopt(ToneCurves(sequence_->Member(count - 1)->Desc().outChannels));
  Append(t.Get());
}

void TNColorMatch::AppendToDensity() {
  std::int32_t kind = TNConverterTransform::kXYZToDensity;
  // For Lab, the parameters are checked before anything is appended, so the sequence is untouched
  // when they are missing. Non-16-bit Lab output is widened for the converter. For XYZ,
  // MakeConverter does the check. No tone curves are added here.
  if (chain_->PcsSpace() == TN_SPACE_LAB) {
    kind = TNConverterTransform::kLabToDensity;
    if (!profileParamsPresent_) ThrowNoDensityParams();
    if (sequence_->Desc().outType != TN_SAMPLE_UINT16) {
      TNRef<TNCurveTransform> lab =
          TNRef<TNCurveTransform>::Adopt(LabPrecisionStage(sequence_->Desc().outType, TN_SAMPLE_UINT16));
      Append(lab.Get());
    }
  }
  TNRef<TNConverterTransform> converter = TNRef<TNConverterTransform>::Adopt(MakeConverter(kind));
  Append(converter.Get());
  sequence_->Optimize();
}

void TNColorMatch::PrependFromDensity() {
  const std::int32_t kind =
      chain_->PcsSpace() == TN_SPACE_LAB ? TNConverterTransform::kDensityToLab : TNConverterTransform::kDensityToXYZ;
  TNRef<TNTransformSequence> front = TNRef<TNTransformSequence>::Adopt(new TNTransformSequence());
  {
    TNRef<TNConverterTransform> converter = TNRef<TNConverterTransform>::Adopt(MakeConverter(kind));
    front->Insert(converter.Get(), 0);
  }
  const std::int32_t frontType = front->Desc().outType;
  // The precision stage goes to position 0 before the front, giving converter, precision stage,
  // then the existing stages. LabPrecisionStage throws unless both types are unsigned 8- or
  // 16-bit.
  if (sequence_->Desc().inType != frontType) {
    TNRef<TNCurveTransform> lab =
        TNRef<TNCurveTransform>::Adopt(LabPrecisionStage(frontType, sequence_->Desc().inType));
    sequence_->Insert(lab.Get(), 0);
  }
  sequence_->Insert(front.Get(), 0);
  sequence_->Optimize();
  AppendToneCurves();
}

// Takes the first route that applies. With offsets, it goes through density: source PCS to
// density, then density to destination PCS, widening or narrowing 8-bit Lab around the converters.
// With any target parameter, it goes through 16-bit XYZ and the two density model stages, profile
// then target, omitting identity ones. Otherwise it makes a direct connection space conversion,
// which may be nothing.
void TNColorMatch::LinkChain(const TNProfileChain& destination) {
  const std::int32_t s = chain_->PcsSpace(), st = chain_->PcsType();
  const std::int32_t d = destination.PcsSpace(), dt = destination.PcsType();
  auto add = [&](TNTransform* t) {
    // PcsConversion returns null when no stage is needed.
    if (t == nullptr) return;
    TNRef<TNTransform> held = TNRef<TNTransform>::Adopt(t);
    Append(t);
  };
  const bool anyTarget = targetGiven_[0] || targetGiven_[1] || targetGiven_[2] || targetGiven_[3];
  if (offsetsGiven_) {
    if (s == TN_SPACE_LAB) {
      if (st == TN_SAMPLE_UINT8) add(LabPrecisionStage(TN_SAMPLE_UINT8, TN_SAMPLE_UINT16));
      add(MakeConverter(TNConverterTransform::kLabToDensity));
    } else {
      add(MakeConverter(TNConverterTransform::kXYZToDensity));
    }
    if (d == TN_SPACE_LAB) {
      add(MakeConverter(TNConverterTransform::kDensityToLab));
      if (dt == TN_SAMPLE_UINT8) add(LabPrecisionStage(TN_SAMPLE_UINT16, TN_SAMPLE_UINT8));
    } else {
      add(MakeConverter(TNConverterTransform::kDensityToXYZ));
    }
  } else if (anyTarget) {
    // Checked before anything is appended, so missing parameters leave the sequence unchanged.
    if (!profileParamsPresent_) ThrowNoDensityParams();
    if (s == TN_SPACE_LAB) add(PcsConversion(TN_SPACE_LAB, TN_SPACE_XYZ, st, TN_SAMPLE_UINT16));
    for (std::uint8_t direction : {std::uint8_t(0), std::uint8_t(1)}) {
      TNRef<TNDensityTransform> stage = TNRef<TNDensityTransform>::Adopt(DensityModelStage(direction));
      if (!stage->IsIdentity()) Append(stage.Get());
    }
    if (d == TN_SPACE_LAB) add(PcsConversion(TN_SPACE_XYZ, TN_SPACE_LAB, TN_SAMPLE_UINT16, dt));
  } else {
    add(PcsConversion(s, d, st, dt));
  }
}

// The destination chain runs toward the device. The link stages go in first, then the destination
// chain's sequence, then optimization and any tone curves on the new device end. The chain's
// sequence is released on both paths, and the chain is destroyed quietly on failure.
void TNColorMatch::AppendProfile(TNProfile* destination, std::int32_t intent, std::int32_t type, std::uint8_t bits) {
  if (destination == nullptr || !destination->IsValid()) TNThrow(TN_INDEX_RANGE);
  TNProfileChain* chain = new TNProfileChain(destination, TNProfileChain::kToDevice, intent, type, bits);
  try {
    LinkChain(*chain);
    TNTransformSequence* tail = chain->Sequence();
    try {
      sequence_->Insert(tail, sequence_->MemberCount());
    } catch (...) {
      chain->ReleaseSequence();
      throw;
    }
    chain->ReleaseSequence();
    sequence_->Optimize();
    AppendToneCurves();
  } catch (...) {
    TNObject::DestroyQuietly(chain);
    throw;
  }
  TNObject::Destroy(chain);
}
