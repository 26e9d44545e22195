/*
 * Maps the colours of a density image between profiles by building, caching and editing a
 * transform sequence. Preparation gathers mode, intent, options, profiles and parameter set in
 * CollectSettings, which chooses between a full rebuild and editing the held conversion in place.
 * When a rebuild is due, BuildConversion makes the sequence through a colour match, and one
 * operator applies it to the input; in pass-through mode the input may be published unchanged.
 * WriteState and ReadState save and restore the conversion with its settings and profile
 * identities, so a restored node can skip rebuilding while its profiles still match.
 */
#include "nodes/colmap_node.h"

#include <cstring>

#include "colour/tn_colormatch.h"
#include "colour/tn_convertertransform.h"
#include "colour/tn_curvetransform.h"
#include "colour/tn_profile.h"
#include "colour/tn_transformsequence.h"
#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_image.h"
#include "foundation/tn_plane.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_samples.h"
#include "operators/colmap_operator.h"

namespace {

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_COLMAP_INTENT, 4, 2, 1},
    {TN_TAG_COLMAP_MODE, 4, 3, 2},
    {TN_TAG_COLMAP_SOURCE_OPTIONS, 8, 4, 3},
    {TN_TAG_COLMAP_DESTINATION_OPTIONS, 8, 5, 4},
    {TN_TAG_COLMAP_PARAMETER_SET, 0, 6, 5},
    {TN_TAG_COLMAP_PASS, 3, 7, 6},
    {TN_TAG_COLMAP_SHIFT, 0, 8, 7},
};

// Whether to rebuild rather than adjust in mode 3, by 8 x old has target
// parameter 4 + 4 x old has offsets + 2 x new has target 4 + new has offsets.
constexpr std::uint8_t kRebuildRule[16] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0};

// The saved state head is 8 + 8 + 4 + 4 + 1 = 25 bytes: source options at 0, destination options
// at 8, intent at 16, mode at 20 and the has-set flag at 24.
constexpr std::size_t kOptionsSize = 8;
constexpr std::size_t kStateHeadSize = kOptionsSize * 2 + 4 + 4 + 1;

// Modes 1, 3 and 4 need the source and density profiles, and modes 2, 3 and 5 need the destination
// profile, so mode 3 needs all three.
bool UsesSource(std::int32_t mode) { return mode == 1 || mode == 3 || mode == 4; }
bool UsesDestination(std::int32_t mode) { return mode == 2 || mode == 3 || mode == 5; }

// Options are eight bytes: a little-endian 32-bit sample type, a bits byte and three reserved
// bytes copied unchanged.
TNColmapOptions DecodeOptions(const std::uint8_t* b) {
  TNColmapOptions o;
  o.sampleType = static_cast<std::int32_t>(TNGetLE32(b));
  o.bits = b[4];
  std::memcpy(o.reserved, b + 5, 3);
  return o;
}

void EncodeOptions(const TNColmapOptions& o, std::uint8_t* b) {
  TNPutLE32(b, static_cast<std::uint32_t>(o.sampleType));
  b[4] = o.bits;
  std::memcpy(b + 5, o.reserved, 3);
}

// Reports a state record that does not have the expected form.
[[noreturn]] void Damaged() { TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, nullptr); }

// Target parameters in the order the adjustment visits them, with their
// place in the density record.
struct TargetItem {
  // Bit of the parameter set's flags that marks this target.
  std::uint32_t flag;
  // Getter whose bool result decides, in HandOverParameters, whether the value is handed on.
  bool (TNParameterSet::*get)(double*) const noexcept;
  double TNDensityParams::*field;
};
// The order matters: HandOverParameters pairs these entries one by one with the target numbers 4,
// 3, 1 and 2.
constexpr TargetItem kTargetItems[] = {
    {TN_PARAM_TARGET_4, &TNParameterSet::GetTargetParameter4, &TNDensityParams::saturation},
    {TN_PARAM_TARGET_3, &TNParameterSet::GetTargetParameter3, &TNDensityParams::contrast},
    {TN_PARAM_TARGET_1, &TNParameterSet::GetTargetParameter1, &TNDensityParams::density1},
    {TN_PARAM_TARGET_2, &TNParameterSet::GetTargetParameter2, &TNDensityParams::density2},
};

// The converter member a density adjustment goes to; null when the member
// is some other stage (the rebuild then makes a fresh one).
TNConverterTransform* AsConverter(TNTransform* t) {
  return t != nullptr && t->FormCode() == TN_FORM_CONVERTER ? static_cast<TNConverterTransform*>(t) : nullptr;
}

}  // namespace

// Counts the colour matches created by BuildConversion across all nodes of this class.
std::uint32_t TNColmapNode::colourMatchesMade = 0;

TNColmapNode::TNColmapNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 8, owner, treeCache, ownCache) {
  // Defaults leave rebuildPending_ set, so the first preparation builds a conversion.
  SetDefaults();
}

TNColmapNode::~TNColmapNode() = default;

TNObject* TNColmapNode::Clone() const { TNThrow(TN_NOT_SUPPORTED); }

void TNColmapNode::SetDefaults() noexcept {
  parameterSet_.Reset();
  conversion_.Reset();
  sourceProfile_.Reset();
  densityProfile_.Reset();
  destinationProfile_.Reset();
  mode_ = 0;
  intent_ = 0;
  sourceOptions_ = TNColmapOptions{};
  destinationOptions_ = TNColmapOptions{};
  conversionValid_ = 0;
  rebuildPending_ = 1;
  // Each node holds its own copy of the rebuild rule, restored from the table on every reset and
  // on every state read.
  std::memcpy(rebuildRule_, kRebuildRule, sizeof rebuildRule_);
}

void TNColmapNode::Reset() { SetDefaults(); }

void TNColmapNode::AdoptProfile(TNRef<TNProfileObject>& slot, TNProfileObject* profile) {
  // A missing tree profile is an error rather than an empty slot, so BuildConversion can
  // dereference every adopted profile.
  if (profile == nullptr) TNThrowStatus(TN_NO_PROFILE, TN_DETAIL_NONE, nullptr);
  slot = TNRef<TNProfileObject>(profile);
}

std::int32_t TNColmapNode::Prepare() {
  // A node that is already prepared returns 0 at once.
  if (prepared) return 0;
  try {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    CollectSettings();

    TNObject* shift = nullptr;
    // Only mode 2 takes the optional shift link.
    if (mode_ == 2) shift = OptionalLink(TN_TAG_COLMAP_SHIFT);

    // In pass-through, a density input with no shift link is itself published as output, with no
    // conversion. With a shift link the operator still runs and is told to bypass through the
    // bypass link.
    if (passThrough_) {
      // An unusable input is reported as a parameter range error, whatever code CheckDensityInput
      // returned.
      if (CheckDensityInput(input) != 0) return TN_PARAM_RANGE;
      if (shift == nullptr) {
        // An image whose bands exist already stays in its cache.
        try {
          input->SetTileCache(ownTileCache);
        } catch (const TNException& e) {
          if (e.Code() != TN_EXISTS_OR_MISSING) throw;
        }
        TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, input));
        prepared = 1;
        return 0;
      }
    }

    // A rebuild decided in CollectSettings makes the conversion now; otherwise the held one,
    // possibly edited in place, is reused.
    if (rebuild_) BuildConversion();

    TNRef<TNLink> bypass;
    if (shift != nullptr) bypass = FixedLink({{TN_TAG_BYPASS, 1, &passThrough_}});
    TNObject* output = ConnectOperator(0, new TNColmapOperator(0, tree),
                                       {input, conversion_.Get(), shift, bypass.Get()});
    PublishOutput(output);
    tree->AddReportingElements(1);
    // Success marks the conversion as valid for saving and clears the pending rebuild.
    conversionValid_ = 1;
    rebuildPending_ = 0;
    prepared = 1;
    return 0;
  } catch (const TNException& e) {
    // On failure, port 0 is released and the exception's code is returned instead of being thrown.
    FreePort(0);
    return e.Code();
  }
}

void TNColmapNode::CollectSettings() {
  try {
    // A conversion lost to a failed build is made again.
    rebuild_ = rebuildPending_ || !conversion_ ? 1 : 0;
    needSet_ = 0;
    std::uint8_t sw[3] = {0, 0, 0};
    // The three pass-through switches default to off; byte 0 enables pass-through in mode 1 and
    // byte 1 enables it in mode 2.
    if (GetParameter(TN_TAG_COLMAP_PASS, sizeof sw, sw) != 0) std::memset(sw, 0, sizeof sw);

    std::uint8_t b[kOptionsSize];
    ReadParameter(TN_TAG_COLMAP_MODE, 4, b);
    const auto m = static_cast<std::int32_t>(TNGetLE32(b));
    if ((m == 1 && sw[0] != 0) || (m == 2 && sw[1] != 0)) passThrough_ = 1;
    // A new mode forces a rebuild, and only modes 1 to 3 are accepted here. Since defaults set
    // mode_ to 0, the first collection after a reset always checks the mode.
    if (m != mode_) {
      if (m < 1 || m > 3) TNThrowStatus(TN_NOT_SUPPORTED, TN_DETAIL_NONE, nullptr);
      mode_ = m;
      rebuild_ = 1;
    }

    std::int32_t intent = 0;
    if (GetParameter(TN_TAG_COLMAP_INTENT, 4, b) == 0 && TNGetLE32(b) != 1)
      TNThrowStatus(TN_NOT_SUPPORTED, TN_DETAIL_NONE, nullptr);
    if (intent != intent_) {
      intent_ = intent;
      rebuild_ = 1;
    }

    // Only sample type and bits decide a rebuild; a change in the reserved bytes alone leaves the
    // held options untouched.
    auto readOptions = [&](std::uint32_t tag, TNColmapOptions& held) {
      ReadParameter(tag, kOptionsSize, b);
      const TNColmapOptions o = DecodeOptions(b);
      if (o.sampleType != held.sampleType || o.bits != held.bits) {
        held = o;
        rebuild_ = 1;
      }
    };
    if (UsesSource(mode_)) {
      // If either source-side profile is no longer the tree's current one, both are adopted afresh
      // and the conversion is rebuilt.
      if (!tree->IsSourceProfile(sourceProfile_.Get(), 0) || !tree->IsSourceProfile(densityProfile_.Get(), 1)) {
        rebuild_ = 1;
        AdoptProfile(sourceProfile_, tree->GetSourceProfile(0));
        AdoptProfile(densityProfile_, tree->GetSourceProfile(1));
      }
      readOptions(TN_TAG_COLMAP_SOURCE_OPTIONS, sourceOptions_);
    }
    TNParameterSet* newSet = nullptr;
    if (UsesDestination(mode_)) {
      needSet_ = 1;
      if (!tree->IsDestinationProfile(destinationProfile_.Get(), 0)) {
        rebuild_ = 1;
        AdoptProfile(destinationProfile_, tree->GetDestinationProfile(0));
      }
      readOptions(TN_TAG_COLMAP_DESTINATION_OPTIONS, destinationOptions_);
      TNObject* object = nullptr;
      // Modes that use the destination profile also read a linked parameter set.
      ReadLink(TN_TAG_COLMAP_PARAMETER_SET, &object);
      newSet = TNObjectCast<TNParameterSet>(object);
    }

    // Editing in place compares against the held set, so it must run before the new set replaces
    // it. The held set is then a copy of the linked one.
    if (!rebuild_ && needSet_) AdjustInPlace(*newSet);
    if (needSet_) parameterSet_ = TNRef<TNParameterSet>::Adopt(new TNParameterSet(*newSet));
    // A rebuild drops the held conversion, so Prepare builds it again and state saving treats it
    // as invalid.
    if (rebuild_) {
      conversion_.Reset();
      conversionValid_ = 0;
    }
  } catch (...) {
    // Any failure returns the node to defaults, including a pending rebuild, before the exception
    // is rethrown.
    SetDefaults();
    throw;
  }
}

// Runs only when no rebuild is due, so conversion_ is set here. Edits the held conversion to match
// the new set, or sets rebuild_ when it cannot.
void TNColmapNode::AdjustInPlace(const TNParameterSet& next) {
  // Without a held set there is nothing to compare against, so the conversion is rebuilt.
  if (!parameterSet_) {
    rebuild_ = 1;
    return;
  }
  const TNParameterSet& old = *parameterSet_.Get();
  // The same set again: the held conversion already is what a build gives.
  std::uint8_t oldBytes[kTNParameterSetStateSize], newBytes[kTNParameterSetStateSize];
  old.Encode(oldBytes);
  next.Encode(newBytes);
  if (std::memcmp(oldBytes, newBytes, sizeof oldBytes) == 0) return;
  const std::uint32_t had = old.Flags(), has = next.Flags(), either = had | has;
  // In mode 3 the rule table decides from which sets have target 4 and the offsets. For example,
  // an old set with target 4 only and a new set with offsets only give 8 + 1 = 9, entry 1, a
  // rebuild; both sets having both give 15, entry 0, an edit.
  if (mode_ == 3) {
    const int index = 8 * ((had & TN_PARAM_TARGET_4) != 0) + 4 * ((had & TN_PARAM_DENSITY_OFFSETS) != 0) +
                      2 * ((has & TN_PARAM_TARGET_4) != 0) + ((has & TN_PARAM_DENSITY_OFFSETS) != 0);
    if (rebuildRule_[index]) {
      rebuild_ = 1;
      return;
    }
  }
  try {
    // The density record starts from the old set's targets when a density stage exists. Without
    // one, any target in either set forces a rebuild before the record is used.
    const std::int32_t k = FindDensityStage();
    TNDensityParams record;
    if (k >= 0)
      for (const TargetItem& item : kTargetItems) (old.*item.get)(&(record.*item.field));
    bool changed = false;
    // Each target present in either set takes the new set's value.
    for (const TargetItem& item : kTargetItems) {
      if ((either & item.flag) == 0) continue;
      if (k < 0) {
        rebuild_ = 1;
        return;
      }
      (next.*item.get)(&(record.*item.field));
      changed = true;
    }
    if (changed) {
      // The changed record goes to the density stage only if that stage is a converter member.
      TNConverterTransform* converter = AsConverter(conversion_->Member(k));
      if (converter == nullptr) {
        rebuild_ = 1;
        return;
      }
      converter->SetDensityParams(record);
    }
    if (either & TN_PARAM_DENSITY_OFFSETS) {
      float first = 0, second = 0;
      next.GetDensityOffsets(&first, &second);
      UpdateDensityOffsets(first, second);
      // UpdateDensityOffsets may itself ask for a rebuild; nothing else is edited then.
      if (rebuild_) return;
    }
    // Tone curves are replaced before the new set is held, so ReplaceToneCurves still sees whether
    // the old set had gammas.
    if (either & TN_PARAM_TONE_GAMMAS) {
      double gammas[kTNMaxToneGammas];
      std::uint8_t count = 0;
      next.GetToneGammas(gammas, &count);
      ReplaceToneCurves(gammas, count);
    }
  } catch (const TNException&) {
    // A stage that cannot take the change: the conversion is made anew.
    rebuild_ = 1;
  }
}

// Returns the index of the first member whose input space is density, or -1 if there is none; it
// needs a held conversion.
std::int32_t TNColmapNode::FindDensityStage() const {
  for (std::int32_t i = 0; i < conversion_->MemberCount(); ++i)
    if (conversion_->Member(i)->Desc().inSpace == TN_SPACE_DENSITY) return i;
  return -1;
}

void TNColmapNode::UpdateDensityOffsets(float first, float second) {
  const std::int32_t k = FindDensityStage();
  TNConverterTransform* converter = k >= 0 ? AsConverter(conversion_->Member(k)) : nullptr;
  if (converter == nullptr) {
    rebuild_ = 1;
    return;
  }
  converter->SetOffsets(first, second);
}

void TNColmapNode::ReplaceToneCurves(const double* gammas, std::uint8_t count) {
  TNTransformSequence& seq = *conversion_.Get();
  // The old set's tone curves are the last member of the sequence. They are removed first, and at
  // least one other member must remain.
  if (parameterSet_->HasToneGammas()) {
    const std::int32_t last = seq.MemberCount() - 1;
    if (last < 1 || seq.Member(last)->FormCode() != TN_FORM_CURVE) {
      rebuild_ = 1;
      return;
    }
    seq.Remove(last);
  }
  // Gammas that do not fit the device side (four identities after a set
  // that had three) are not forced in: the conversion is made anew.
  const TNTransformDesc& side = seq.Member(seq.MemberCount() - 1)->Desc();
  if (count != side.outChannels) {
    rebuild_ = 1;
    return;
  }
  // Gammas are turned into fixed-point values, and the new curve stage is appended at the end,
  // where the next replacement will look for it.
  std::uint16_t fixed[kTNMaxToneGammas];
  for (std::uint8_t i = 0; i < count; ++i) fixed[i] = TNToneGammaFixed(gammas[i]);
  TNRef<TNCurveTransform> curves = TNRef<TNCurveTransform>::Adopt(TNMakeToneCurveStage(side, fixed, count, count));
  seq.Insert(curves.Get(), seq.MemberCount());
}

void TNColmapNode::BuildConversion() {
  TNColorMatch* cm = nullptr;
  try {
    if (mode_ == 2) {
      // The destination chain's device side is the destination options.
      cm = new TNColorMatch(destinationProfile_->Profile(), 0, intent_, destinationOptions_.sampleType,
                            destinationOptions_.bits, nullptr);
    } else if (mode_ == 1 || mode_ == 3) {
      // Modes 1 and 3 start from the source profile and also pass the density profile.
      cm = new TNColorMatch(sourceProfile_->Profile(), 1, intent_, sourceOptions_.sampleType, sourceOptions_.bits,
                            densityProfile_->Profile());
    } else {
      TNThrowStatus(TN_NOT_SUPPORTED, TN_DETAIL_NONE, nullptr);
    }
    // The match is counted as soon as it exists, even if later steps fail.
    ++colourMatchesMade;
    // Mode 1 gets none of the parameter set's values.
    if (mode_ != 1) HandOverParameters(*cm);
    // Mode 3 ends at the destination profile, mode 1 ends at density, and mode 2 begins from
    // density.
    if (mode_ == 3)
      cm->AppendProfile(destinationProfile_->Profile(), intent_, destinationOptions_.sampleType,
                        destinationOptions_.bits);
    else if (mode_ == 1)
      cm->AppendToDensity();
    else
      cm->PrependFromDensity();
    // The sequence is taken from the colour match before the match is destroyed.
    conversion_ = TNRef<TNTransformSequence>::Adopt(cm->Transform());
    TNObject::Destroy(cm);
  } catch (...) {
    // On failure the colour match is freed and the conversion is left empty and invalid, so the
    // next collection sets a rebuild.
    TNObject::DestroyQuietly(cm);
    conversion_.Reset();
    conversionValid_ = 0;
    throw;
  }
}

void TNColmapNode::HandOverParameters(TNColorMatch& cm) const {
  // Only values the held set has are handed on. Target numbers follow kTargetItems, so target 4
  // goes as 4, 3 as 3, 1 as 1 and 2 as 2.
  if (!parameterSet_) return;
  const TNParameterSet& set = *parameterSet_.Get();
  float first = 0, second = 0;
  if (set.GetDensityOffsets(&first, &second)) cm.SetDensityOffsets(first, second);
  double gammas[kTNMaxToneGammas];
  std::uint8_t count = 0;
  if (set.GetToneGammas(gammas, &count)) cm.SetToneGammas(gammas, count);
  static const std::int32_t kNumbers[] = {4, 3, 1, 2};
  const std::int32_t* number = kNumbers;
  for (const TargetItem& item : kTargetItems) {
    double value = 0;
    if ((set.*item.get)(&value)) cm.SetTargetDensity(*number, value);
    ++number;
  }
}

// Returns a status rather than throwing. The image must be in density space with at most the
// maximum channel count. Each channel must be 16-bit integer with precision 12 or more, zero
// reserved fields and the size of channel 0. An image with zero channels passes.
std::int32_t TNColmapNode::CheckDensityInput(TNImage* image) {
  std::uint8_t b[4];
  if (image->GetAttribute(TN_TAG_COLOUR_SPACE, 4, b) != 0 || TNGetLE32(b) != TN_SPACE_DENSITY) return TN_COLOUR_SPACE;
  std::uint8_t channels = 0;
  if (image->GetAttribute(TN_TAG_CHANNEL_COUNT, 1, &channels) != 0 || channels > kTNMaxChannels) return TN_PARAM_RANGE;
  std::uint32_t width0 = 0, height0 = 0;
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::uint8_t raw[kTNChannelDescLength];
    // Channel descriptions sit at consecutive tags starting from TN_TAG_CHANNEL_DESC.
    if (image->GetAttribute(TN_TAG_CHANNEL_DESC + c, sizeof raw, raw) != 0) return TN_PARAM_RANGE;
    const TNChannelDesc d = TNChannelDesc::Decode(raw);
    if (d.reserved != 0 || d.reserved2 != 0 || d.sampleType != TN_SAMPLE_INT16 || d.precision < 12)
      return TN_PARAM_RANGE;
    if (c == 0) {
      width0 = d.width;
      height0 = d.height;
    } else if (d.width != width0 || d.height != height0) {
      return TN_IMAGE_MISMATCH;
    }
  }
  return 0;
}

// Repeats the profile checks of CollectSettings without adopting anything.
bool TNColmapNode::ProfilesCurrent() const {
  if (UsesSource(mode_) &&
      (!tree->IsSourceProfile(sourceProfile_.Get(), 0) || !tree->IsSourceProfile(densityProfile_.Get(), 1)))
    return false;
  return !UsesDestination(mode_) || tree->IsDestinationProfile(destinationProfile_.Get(), 0);
}

// Writes a little-endian node index and a valid byte. Only for a valid conversion does it then
// write the 25-byte head, the optional set state, the conversion and the profile identities, in
// source, density, destination order.
void TNColmapNode::WriteState(std::FILE* file, std::uint16_t nodeIndex) {
  // A conversion whose profiles have changed is saved as invalid, so restoring never brings back
  // one built for other profiles.
  if (conversionValid_ && (!conversion_ || !ProfilesCurrent())) conversionValid_ = 0;
  std::uint8_t head[3];
  TNPutLE16(head, nodeIndex);
  head[2] = conversionValid_;
  TNWriteChecked(head, 1, sizeof head, file);
  if (!conversionValid_) return;
  std::uint8_t b[kStateHeadSize];
  EncodeOptions(sourceOptions_, b);
  EncodeOptions(destinationOptions_, b + kOptionsSize);
  TNPutLE32(b + 2 * kOptionsSize, static_cast<std::uint32_t>(intent_));
  TNPutLE32(b + 2 * kOptionsSize + 4, static_cast<std::uint32_t>(mode_));
  b[kStateHeadSize - 1] = parameterSet_ ? 1 : 0;
  TNWriteChecked(b, 1, sizeof b, file);
  if (parameterSet_) parameterSet_->WriteState(file);
  // A nonzero write status becomes an I/O exception.
  if (const std::int32_t status = conversion_->Write(file)) TNThrowStatus(status, TN_DETAIL_IO, nullptr);
  if (UsesSource(mode_)) {
    WriteProfileIdentity(file, sourceProfile_.Get());
    WriteProfileIdentity(file, densityProfile_.Get());
  }
  if (UsesDestination(mode_)) WriteProfileIdentity(file, destinationProfile_.Get());
}

// Reads the record from its valid byte onward; a zero valid byte leaves the node unchanged.
void TNColmapNode::ReadState(std::FILE* file) {
  try {
    std::uint8_t valid = 0;
    TNReadChecked(&valid, 1, 1, file);
    if (valid == 0) return;
    if (valid != 1) Damaged();
    std::uint8_t b[kStateHeadSize];
    TNReadChecked(b, 1, sizeof b, file);
    const auto mode = static_cast<std::int32_t>(TNGetLE32(b + 2 * kOptionsSize + 4));
    const std::uint8_t hasSet = b[kStateHeadSize - 1];
    // Only modes 1 to 5 and a set flag of 0 or 1 are accepted; anything else is a damaged record.
    if (mode < 1 || mode > 5 || hasSet > 1) Damaged();
    TNRef<TNParameterSet> set;
    if (hasSet) {
      set = TNRef<TNParameterSet>::Adopt(new TNParameterSet);
      set->ReadState(file);
    }
    TNRef<TNTransform> read = TNRef<TNTransform>::Adopt(TNReadTransform(file));
    if (!read) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_NONE, nullptr);
    // The node edits its conversion as a sequence.
    if (read->FormCode() != TN_FORM_SEQUENCE) Damaged();

    // Members change only after every part up to the conversion has been read.
    sourceOptions_ = DecodeOptions(b);
    destinationOptions_ = DecodeOptions(b + kOptionsSize);
    intent_ = static_cast<std::int32_t>(TNGetLE32(b + 2 * kOptionsSize));
    mode_ = mode;
    parameterSet_ = set;
    conversion_ = TNRef<TNTransformSequence>(static_cast<TNTransformSequence*>(read.Get()));
    conversionValid_ = 1;
    rebuildPending_ = 0;
    bool same = true;
    // Identities are read in the order WriteState wrote them. Each match is called before the &&
    // so that every identity is consumed, even after a mismatch.
    if (UsesSource(mode_)) {
      AdoptProfile(sourceProfile_, tree->GetSourceProfile(0));
      AdoptProfile(densityProfile_, tree->GetSourceProfile(1));
      same = MatchProfileIdentity(file, sourceProfile_.Get()) && same;
      same = MatchProfileIdentity(file, densityProfile_.Get()) && same;
    }
    if (UsesDestination(mode_)) {
      AdoptProfile(destinationProfile_, tree->GetDestinationProfile(0));
      same = MatchProfileIdentity(file, destinationProfile_.Get()) && same;
    }
    // A changed profile keeps the restored conversion but makes the next preparation rebuild it.
    if (!same) rebuildPending_ = 1;
    std::memcpy(rebuildRule_, kRebuildRule, sizeof rebuildRule_);
  } catch (...) {
    // On failure the profiles are dropped and a rebuild is made pending before the exception is
    // rethrown.
    sourceProfile_.Reset();
    densityProfile_.Reset();
    destinationProfile_.Reset();
    rebuildPending_ = 1;
    throw;
  }
}
