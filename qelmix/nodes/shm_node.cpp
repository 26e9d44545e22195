/*
 * Holds matrices produced by a calculator operator and republishes them at each preparation.
 * Prepare runs TakeInputs, which reads the kTagDct record (a default when absent), the switches,
 * the fixed and scale records, and the calculator stage's tree profiles, and answers whether any
 * of them differs from what the kept results came from. Only then does Compute connect a
 * calculator to port 0, which yields strength, quality and one or three matrices. Publish then
 * sets the matrices as links and strength and quality as parameters. WriteState and ReadState save
 * and restore that state, and a restore whose saved profiles don't match the tree forces a new
 * computation.
 */
#include "nodes/shm_node.h"

#include <cstring>

#include "colour/tn_profile.h"
#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_link.h"
#include "foundation/tn_objectarray.h"
#include "operators/shm_matrix.h"

namespace {

constexpr std::uint32_t kTagScale = TNShmCalculator::kTagResize;
constexpr std::uint32_t kTagDct = TNShmCalculator::kTagDct;
constexpr std::uint32_t kTagSwitches = TNShmCalculator::kTagSwitches;
constexpr std::uint32_t kTagFixed = TNShmCalculator::kTagFixed;
constexpr std::uint32_t kTagStrength = TNShmCalculator::kTagStrength;
constexpr std::uint32_t kTagQuality = TNShmCalculator::kTagQuality;
// Profiles of the calculators' stage.
constexpr std::int32_t kCalculatorStage = 1;

constexpr TNNodeTag kTags[] = {
    {kTagScale, 16, -1, 0},    {kTagDct, 16, -1, 1},     {kTagSwitches, 12, -1, 2},
    {kTagFixed, 24, -1, 3},    {kTagStrength, 8, -1, -1}, {kTagQuality, 40, -1, -1},
    {0x8050, 0, 0, -1},        {0x8051, 0, 1, -1},        {0x8052, 0, 2, -1},
};

// When no maker is set, Compute constructs a TNShmCalculator directly; only the testing hook sets
// one.
TNShmCalculatorMaker gCalculatorMaker = nullptr;

// 16 zero bytes except a little-endian double 1.0 in the first 8.
void DefaultScale(std::uint8_t scale[16]) {
  std::memset(scale, 0, 16);
  TNPutLEDouble(scale, 1.0);
}

void DefaultDct(std::uint8_t dct[16]) {
  std::memset(dct, 0, 16);
  // The first 16-bit value is the channel mask that TakeInputs reads back. A value of 1 means one
  // matrix.
  TNPutLE16(dct, 1);
  TNPutLE16(dct + 2, 8);
  TNPutLE32(dct + 4, 2);
  dct[8] = 50;
  TNPutLE32(dct + 12, 1);
}

}  // namespace

void TNSetShmCalculatorMakerForTesting(TNShmCalculatorMaker maker) noexcept { gCalculatorMaker = maker; }

TNShmNode::TNShmNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 4, owner, treeCache, ownCache) {
  // The scale parameter exists from construction on, so a read of it finds a value.
  DefaultScale(scale_);
  TNThrowIfError(SetParameter(kTagScale, sizeof scale_, scale_));
}

TNShmNode::~TNShmNode() = default;

// TNNode::Dispose runs first because the links hold the matrices; the node's own references are
// dropped after them.
void TNShmNode::Dispose() {
  // The links let go of the matrices first; the node's own references last.
  TNNode::Dispose();
  ReleaseResults();
  source_.Reset();
  destination_.Reset();
}

void TNShmNode::ReleaseResults() noexcept {
  for (auto& m : matrices_) m.Reset();
}

// The node makes its results only in Prepare; it has no evaluation.
void TNShmNode::Evaluate() { TNThrow(TN_NOT_SUPPORTED); }

// Absent switches answer false. The noise class maps to byte 1 and stage 1, sharpen to byte 0 and
// stage 2, resize to byte 2 and stage 3. The answer is true only when that byte is exactly 1.
bool TNShmNode::StageQuery(std::uint16_t operatorClass, std::int16_t* code) {
  std::uint8_t s[12];
  if (GetParameter(kTagSwitches, sizeof s, s) != 0) return false;
  int byte = -1;
  std::int16_t stage = 0;
  switch (operatorClass) {
    case TNShmCalculator::kNoiseClass: byte = 1, stage = 1; break;
    case TNShmCalculator::kSharpenClass: byte = 0, stage = 2; break;
    case TNShmCalculator::kResizeClass: byte = 2, stage = 3; break;
    default: return false;
  }
  if (s[byte] != 1) return false;
  if (code) *code = stage;
  return true;
}

// Reads the inputs, takes them over and answers whether they differ from
// those the results in use came from.
bool TNShmNode::TakeInputs(std::uint8_t dct[16]) {
  // Starts as changed when no valid result or no first matrix is kept.
  bool changed = valid_ == 0 || !matrices_[0];
  const std::int32_t status = GetParameter(kTagDct, 16, dct);
  if (status == TN_ATTR_ABSENT) {
    DefaultDct(dct);
  } else if (status != 0) {
    TNThrow(static_cast<std::uint32_t>(status));
  }
  const std::uint16_t mask = TNGetLE16(dct);
  // Only a mask of 1 (one matrix) or 7 (three matrices) is accepted.
  if (mask != 1 && mask != 7) TNThrow(TN_CHANNELS);
  if (mask != mask_) changed = true, mask_ = mask;

  std::uint8_t s[12];
  ReadParameter(kTagSwitches, sizeof s, s);
  std::uint8_t fixed[24] = {};
  // The fixed record is read only when byte 8 is exactly 1; otherwise it stays all zero.
  if (s[8] == 1) ReadParameter(kTagFixed, sizeof fixed, fixed);
  // Bytes 0, 1, 2 and 8 always count. Bytes 4..7 count only when byte 0 is set, and the fixed
  // record only when byte 8 is set.
  if (s[0] != switches_[0] || s[1] != switches_[1] || s[2] != switches_[2] || s[8] != switches_[8]) {
    changed = true;
  } else if (s[0] != 0 && std::memcmp(s + 4, switches_ + 4, 4) != 0) {
    changed = true;
  } else if (s[8] != 0 && std::memcmp(fixed, fixed_, sizeof fixed) != 0) {
    changed = true;
  }
  // The new values are stored even when nothing changed, so the next comparison is against them.
  std::memcpy(switches_, s, sizeof s);
  std::memcpy(fixed_, fixed, sizeof fixed);

  std::uint8_t scale[16];
  DefaultScale(scale);
  // The scale record is read only when byte 2 is set, else the default is used. Only its first 9
  // bytes take part in the comparison.
  if (s[2] != 0) ReadParameter(kTagScale, sizeof scale, scale);
  if (std::memcmp(scale, scale_, 9) != 0) changed = true;
  std::memcpy(scale_, scale, sizeof scale);

  TNProfileObject* source = tree ? tree->GetSourceProfile(kCalculatorStage) : nullptr;
  TNProfileObject* destination = tree ? tree->GetDestinationProfile(kCalculatorStage) : nullptr;
  // Both profiles of the calculator stage are required; without them nothing is computed.
  if (source == nullptr || destination == nullptr) TNThrow(TN_MISSING);
  if (mustRecompute_) changed = true;
  // The kept profiles are compared through the tree, not by pointer alone.
  if (!source_ || !tree->IsSourceProfile(source_.Get(), kCalculatorStage)) {
    changed = true;
    source_ = TNRef<TNProfileObject>(source);
  }
  if (!destination_ || !tree->IsDestinationProfile(destination_.Get(), kCalculatorStage)) {
    changed = true;
    destination_ = TNRef<TNProfileObject>(destination);
  }
  return changed;
}

void TNShmNode::Compute(const std::uint8_t dct[16]) {
  // Cleared first, so an exception from here on leaves the results marked invalid.
  valid_ = 0;
  TNObjectArray* inputs = new TNObjectArray;
  try {
    inputs->SetAt(source_.Get(), 0);
    inputs->SetAt(destination_.Get(), 1);
    inputs->SetAt(FixedLink({{kTagDct, 16, dct}}).Get(), 2);
    // The node itself is the fourth input. Its slot is released after connecting, on both paths.
    inputs->SetAt(this, 3);
    inputs->SetAt(FixedLink({{TNShmCalculator::kTagOffset, 4, switches_ + 4},
                                  {kTagSwitches, 12, switches_},
                                  {kTagFixed, 24, fixed_}})
                      .Get(),
                  4);
    inputs->SetAt(FixedLink({{kTagScale, 16, scale_}}).Get(), 5);
  } catch (...) {
    TNObject::DestroyQuietly(inputs);
    throw;
  }
  TNObjectArray* outputs = nullptr;
  try {
    TNShmCalculator* calculator = gCalculatorMaker ? gCalculatorMaker() : nullptr;
    if (calculator == nullptr) calculator = new TNShmCalculator(0, nullptr);
    outputs = ConnectPort(0, calculator, inputs, false);
  } catch (...) {
    // The calculator must not keep the node alive.
    inputs->ReleaseAt(3);
    throw;
  }
  inputs->ReleaseAt(3);
  // A calculator that connects but gives no outputs fails the preparation.
  if (outputs == nullptr) TNThrow(TN_MISSING);

  std::uint8_t strength[8];
  std::memcpy(strength, strength_, sizeof strength);
  // Strength comes from the calculator only when switch byte 1 is 1; otherwise the kept strength
  // stays.
  if (switches_[1] == 1) TNThrowIfError(TNObjectCast<TNLink>(outputs->GetAt(0))->GetAttribute(kTagStrength, 8, strength));
  std::uint8_t quality[40];
  TNThrowIfError(TNObjectCast<TNLink>(outputs->GetAt(4))->GetAttribute(kTagQuality, 40, quality));
  // Results are gathered into locals and moved into the fields only after every read succeeded, so
  // a failure keeps the previous results.
  TNRef<TNShmMatrix> matrices[3];
  // A mask of 7 takes outputs 1..3; a mask of 1 takes output 1, and the other two slots become
  // empty.
  for (std::uint32_t i = 0; i < (mask_ == 7 ? 3u : 1u); ++i)
    matrices[i] = TNRef<TNShmMatrix>(TNObjectCast<TNShmMatrix>(outputs->GetAt(1 + i)));

  std::memcpy(strength_, strength, sizeof strength);
  std::memcpy(quality_, quality, sizeof quality);
  for (int i = 0; i < 3; ++i) matrices_[i] = matrices[i];
}

void TNShmNode::Publish() {
  // All three links are set each time, the unused ones from empty references.
  for (int i = 0; i < 3; ++i) TNThrowIfError(SetLink(kTagMatrix[i], matrices_[i].Get()));
  if (switches_[1] == 1) TNThrowIfError(SetParameter(kTagStrength, sizeof strength_, strength_));
  TNThrowIfError(SetParameter(kTagQuality, sizeof quality_, quality_));
}

std::int32_t TNShmNode::Prepare() {
  return PrepareWith(0, [&] {
    try {
      std::uint8_t dct[16];
      if (TakeInputs(dct)) Compute(dct);
      Publish();
      // The port is freed once the results are published; the node keeps its own references.
      FreePort(0);
    } catch (...) {
      // The next preparation computes again.
      source_.Reset();
      destination_.Reset();
      valid_ = 0;
      throw;
    }
    // Reached only without an exception; a later Prepare with unchanged inputs then skips Compute.
    valid_ = 1;
    mustRecompute_ = 0;
  });
}

// Returns to the constructed state, and a recompute is forced on the next preparation.
void TNShmNode::Reset() {
  ReleaseResults();
  source_.Reset();
  destination_.Reset();
  mask_ = 0;
  DefaultScale(scale_);
  std::memset(strength_, 0, sizeof strength_);
  std::memset(quality_, 0, sizeof quality_);
  std::memset(switches_, 0, sizeof switches_);
  std::memset(fixed_, 0, sizeof fixed_);
  valid_ = 0;
  reserved1_ = 0;
  std::memset(reserved8_, 0, sizeof reserved8_);
  mustRecompute_ = 1;
  TNThrowIfError(SetParameter(kTagScale, sizeof scale_, scale_));
}

void TNShmNode::WriteState(std::FILE* file, std::uint16_t nodeIndex) {
  // An incomplete state is written as invalid, with only the node index and the flag.
  if (!source_ || !destination_ || !matrices_[0]) valid_ = 0;
  std::uint8_t head[3];
  TNPutLE16(head, nodeIndex);
  head[2] = valid_;
  TNWriteChecked(head, 1, sizeof head, file);
  if (!valid_) return;
  std::uint8_t mask[2];
  TNPutLE16(mask, mask_);
  TNWriteChecked(mask, 1, sizeof mask, file);
  TNWriteChecked(scale_, 1, sizeof scale_, file);
  WriteProfileIdentity(file, source_.Get());
  WriteProfileIdentity(file, destination_.Get());
  TNWriteChecked(quality_, 1, sizeof quality_, file);
  TNWriteChecked(strength_, 1, sizeof strength_, file);
  TNWriteChecked(switches_, 1, sizeof switches_, file);
  TNWriteChecked(fixed_, 1, sizeof fixed_, file);
  // After the fixed record come one matrix, or three for mask 7, then 1 and 8 reserved bytes.
  for (std::uint32_t i = 0; i < (mask_ == 7 ? 3u : 1u); ++i) matrices_[i]->Write(file);
  TNWriteChecked(&reserved1_, 1, 1, file);
  TNWriteChecked(reserved8_, 1, sizeof reserved8_, file);
}

// Reading starts at the valid flag; the node index written first is not read here.
void TNShmNode::ReadState(std::FILE* file) {
  std::uint8_t valid = 0;
  TNReadChecked(&valid, 1, 1, file);
  // A flag above 1 is refused as a bad record.
  if (valid > 1) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, nullptr);
  if (valid == 0) {
    valid_ = 0;
    return;
  }
  std::uint8_t raw[2];
  TNReadChecked(raw, 1, sizeof raw, file);
  const std::uint16_t mask = TNGetLE16(raw);
  if (mask != 1 && mask != 7) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, nullptr);
  std::uint8_t scale[16];
  TNReadChecked(scale, 1, sizeof scale, file);

  // A profile the tree lacks matches nothing: its record is still consumed
  // and the next preparation computes (and fails until the profile is set).
  TNProfileObject* source = tree ? tree->GetSourceProfile(kCalculatorStage) : nullptr;
  TNProfileObject* destination = tree ? tree->GetDestinationProfile(kCalculatorStage) : nullptr;
  bool same = MatchProfileIdentity(file, source);
  // The destination match is called before `same` is tested, so both identity records are always
  // consumed.
  same = MatchProfileIdentity(file, destination) && same;

  std::uint8_t quality[40], strength[8], switches[12], fixed[24], reserved1, reserved8[8];
  TNReadChecked(quality, 1, sizeof quality, file);
  TNReadChecked(strength, 1, sizeof strength, file);
  TNReadChecked(switches, 1, sizeof switches, file);
  TNReadChecked(fixed, 1, sizeof fixed, file);
  // Everything is read into locals first; a failed read leaves the node's state untouched.
  TNRef<TNShmMatrix> matrices[3];
  for (std::uint32_t i = 0; i < (mask == 7 ? 3u : 1u); ++i) {
    matrices[i] = TNRef<TNShmMatrix>::Adopt(new TNShmMatrix);
    matrices[i]->Read(file);
  }
  TNReadChecked(&reserved1, 1, 1, file);
  TNReadChecked(reserved8, 1, sizeof reserved8, file);

  mask_ = mask;
  std::memcpy(scale_, scale, sizeof scale);
  source_ = TNRef<TNProfileObject>(source);
  destination_ = TNRef<TNProfileObject>(destination);
  std::memcpy(quality_, quality, sizeof quality);
  std::memcpy(strength_, strength, sizeof strength);
  std::memcpy(switches_, switches, sizeof switches);
  std::memcpy(fixed_, fixed, sizeof fixed);
  for (int i = 0; i < 3; ++i) matrices_[i] = matrices[i];
  reserved1_ = reserved1;
  std::memcpy(reserved8_, reserved8, sizeof reserved8);
  valid_ = 1;
  // A recompute is needed unless both identities matched and the tree had both profiles.
  mustRecompute_ = same && source && destination ? 0 : 1;
}
