/*
 * Works out the sharpen and noise settings from two profiles and publishes them as five outputs.
 * Connect replaces the input and output arrays, then ConnectBody checks inputs 0 to 5 by index and
 * throws a status code through Fail on any problem. It ranks the enabled stages and takes gain,
 * width and noise from Compute or from fixed values in the settings link. Compute runs both
 * profiles' MTF and noise curves through the MTF calculator's optimiser. ConnectBody then builds a
 * strength link, matrices and a 40-byte quality record, so Connect can only return TN_OK.
 */
#include "operators/shm_calculator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "colour/tn_privatetags.h"
#include "colour/tn_profile.h"
#include "colour/tn_resolution.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_status.h"
#include "operators/mtf_calculator.h"
#include "operators/quality_status.h"
#include "operators/shm_matrix.h"
#include "operators/shm_model.h"

namespace {
// The pitch tag must be of type KESa and every curve tag of type KESb; a type of 0 means the tag
// is absent, and that gets its own status code.
constexpr std::uint32_t kKES4 = 0x4B455334u;  // "KES4"
constexpr std::uint32_t kKESa = 0x4B455361u;  // "KESa"
constexpr std::uint32_t kKESb = 0x4B455362u;  // "KESb"
// Bounds for the computed gain once the settings offset has been added.
constexpr double kGainLow = -2.0, kGainHigh = 4.0;

// Every failure in this file leaves by throwing, with no detail attached.
[[noreturn]] void Fail(std::uint32_t code) { TNThrowStatus(code, TN_DETAIL_NONE, nullptr); }

// A null item throws `missing`; an item that is not a profile object makes the cast throw.
TNProfile* ProfileAt(TNObjectArray* inputs, std::uint32_t index, std::uint32_t missing) {
  TNRefObject* item = inputs->GetAt(index);
  if (item == nullptr) Fail(missing);
  return TNObjectCast<TNProfileObject>(item)->Profile();
}

// The record or `failure` for any reason it cannot be had.
void ReadRecord(TNRefObject* item, std::uint32_t tag, std::uint32_t length, void* out, std::uint32_t failure) {
  TNLink* link = nullptr;
  // A failed cast and a non-zero attribute status both become the same `failure` code, so each
  // input reports one code.
  try {
    link = TNObjectCast<TNLink>(item);
  } catch (const TNException&) {
    Fail(failure);
  }
  if (link->GetAttribute(tag, length, out) != 0) Fail(failure);
}

// Releases whatever the calculator made locally if it does not reach the end.
struct LocalLinks {
  TNLink* items[5] = {};
  ~LocalLinks() {
    for (TNLink* l : items) TNRef<TNLink>::Adopt(l).Reset();
  }
};

}  // namespace

// Little-endian 40-byte layout: doubles at offsets 0, 8, 16 and 24, then the computed flag at 32.
TNQualityRecord TNQualityRecord::Decode(const std::uint8_t* b) noexcept {
  TNQualityRecord r;
  r.gain = TNGetLEDouble(b);
  r.noise = TNGetLEDouble(b + 8);
  r.width = TNGetLEDouble(b + 16);
  r.quality = TNGetLEDouble(b + 24);
  r.computed = b[32];
  return r;
}

void TNQualityRecord::Encode(std::uint8_t* b) const noexcept {
  // Clears bytes 33 to 39 so the whole record is defined before it is stored.
  std::memset(b, 0, 40);
  TNPutLEDouble(b, gain);
  TNPutLEDouble(b + 8, noise);
  TNPutLEDouble(b + 16, width);
  TNPutLEDouble(b + 24, quality);
  b[32] = computed;
}

double TNShmCalculator::ReadPitch(TNProfile* profile) {
  const std::uint32_t type = profile->TagType(kKES4);
  if (type == 0) Fail(TN_SHM_NO_PITCH);
  if (type != kKESa) Fail(TN_SHM_PITCH_TYPE);
  TNResolution pitch;
  profile->ReadResolution(kKES4, pitch);
  // The mean of both pitches; for example, 0.04 and 0.06 give 0.05.
  return (pitch.xPitch + pitch.yPitch) / 2.0;
}

std::vector<double> TNShmCalculator::ReadCurve(TNProfile* profile, std::uint32_t tag) {
  const std::uint32_t type = profile->TagType(tag);
  if (type == 0) Fail(TN_SHM_NO_CURVE);
  if (type != kKESb) Fail(TN_SHM_CURVE_TYPE);
  TNCurveSet set;
  profile->ReadCurveSet(tag, set);
  // Needs exactly one curve of kind 1 with at least two values. The values are copied out so they
  // outlive the curve set.
  if (set.count != 1 || set.curves.size() != 1) Fail(TN_SHM_CURVE_COUNT);
  const TNCurve& curve = set.Curve(0);
  if (curve.kind != 1) Fail(TN_SHM_CURVE_KIND);
  if (curve.n < 2) Fail(TN_SHM_CURVE_SHORT);
  std::vector<double> values(curve.n);
  for (std::uint32_t i = 0; i < curve.n; ++i) values[i] = curve.Value(i);
  return values;
}

bool TNShmCalculator::RunCalculator(std::uint16_t count, double pitch, const std::uint16_t stages[4][2],
                                    const std::uint8_t resize[16], const double* sourceMtf,
                                    const double* sourceNoise, const double* destinationMtf,
                                    const double* destinationNoise, TNShmResults* r) {
  // The zoom is the double in bytes 0 to 7 of the resize record, and a non-zero byte 8 sets the
  // flag. Without a resize stage, ConnectBody passes a zoom of 1.0 and a flag of 0.
  const double zoom = TNGetLEDouble(resize);
  std::unique_ptr<TNMtfCalculator> mtf(
      new TNMtfCalculator(count, pitch, stages, zoom, resize[8] != 0, 0, 0, 0, 0, 0, 0));
  if (!mtf->Prepare()) return false;
  // The optimiser's last output is not used.
  double unused = 0;
  return mtf->Optimise(sourceMtf, sourceNoise, destinationMtf, destinationNoise, &r->quality, &r->gain, &r->width,
                       &r->noiseStrength, &r->noiseOrder, &unused);
}

bool TNShmCalculator::Compute(TNProfile* source, TNProfile* destination, const std::int16_t stages[4][2],
                              const std::uint8_t resize[16], TNShmResults* results) {
  const std::vector<double> sourceMtf = ReadKES1(source);
  const std::vector<double> sourceNoise = ReadKES3(source);
  if (sourceMtf.size() != sourceNoise.size()) Fail(TN_SHM_SOURCE_COUNTS);
  const double pitch = ReadPitch(destination);
  const std::vector<double> destinationMtf = ReadKES1(destination);
  const std::vector<double> destinationNoise = ReadKES3(destination);
  // All four curves must have the source MTF's count, which becomes the sample count given to the
  // calculator.
  if (destinationMtf.size() != sourceMtf.size() || destinationNoise.size() != sourceMtf.size())
    Fail(TN_SHM_DEST_COUNTS);
  std::uint16_t table[4][2];
  // The signed stage codes are reinterpreted as unsigned. After ranking they lie in 0 to 4.
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 2; ++k) table[s][k] = static_cast<std::uint16_t>(stages[s][k]);
  TNShmResults r;
  if (!RunCalculator(static_cast<std::uint16_t>(sourceMtf.size()), pitch, table, resize, sourceMtf.data(),
                     sourceNoise.data(), destinationMtf.data(), destinationNoise.data(), &r))
    return false;
  // Not-a-number results would reach the model and the noise weights.
  for (double v : {r.noiseStrength, r.noiseOrder, r.gain, r.width, r.quality})
    if (!std::isfinite(v)) return false;
  *results = r;
  return true;
}

std::int32_t TNShmCalculator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                      TNTileCache*) {
  // The old inputs are destroyed unless the same array is passed again. The outputs are always
  // replaced, and ConnectBody fills them only at its very end.
  if (inputs != nullptr && inputs != inputsArray) TNObject::DestroyQuietly(inputs);
  inputs = inputsArray;
  if (outputs != nullptr) TNObject::DestroyQuietly(outputs);
  outputs = nullptr;
  outputs = new TNObjectArray;
  if (outputsOut) *outputsOut = outputs;
  ConnectBody(inputsArray);
  // Set only when ConnectBody has not thrown.
  connected = 1;
  return TN_OK;
}

void TNShmCalculator::ConnectBody(TNObjectArray* in) {
  if (in == nullptr) Fail(TN_SHM_NO_SOURCE);
  TNProfile* source = ProfileAt(in, 0, TN_SHM_NO_SOURCE);
  TNProfile* destination = ProfileAt(in, 1, TN_SHM_NO_DESTINATION);
  if (in->GetAt(2) == nullptr) Fail(TN_SHM_NO_DCT);
  std::uint8_t dct[16];
  ReadRecord(in->GetAt(2), kTagDct, 16, dct, TN_SHM_DCT_RECORD);
  // Only a mask of exactly 7 changes what is built below.
  const std::uint16_t mask = TNGetLE16(dct);

  TNRefObject* nodeItem = in->GetAt(3);
  if (nodeItem == nullptr) Fail(TN_SHM_NO_NODE);
  // The node must implement stage queries; any other object throws TN_WRONG_CLASS.
  auto* node = dynamic_cast<TNShmStageQuery*>(static_cast<TNObject*>(nodeItem));
  if (node == nullptr) Fail(TN_WRONG_CLASS);

  auto* settings = TNObjectCast<TNLink>(in->GetAt(4));
  // The buffer is reused: 4 bytes hold the offset, then all 24 hold the fixed gain, noise and
  // width.
  std::uint8_t bytes[24];
  GetLinkAttribute(settings, kTagOffset, 4, bytes);
  const float offset = TNGetLEFloat(bytes);
  std::uint8_t switches[12];
  GetLinkAttribute(settings, kTagSwitches, 12, switches);
  GetLinkAttribute(settings, kTagFixed, 24, bytes);
  const double fixedGain = TNGetLEDouble(bytes);
  const double fixedNoise = TNGetLEDouble(bytes + 8);
  const double fixedWidth = TNGetLEDouble(bytes + 16);

  enum { kResizeRow = 0, kSharpenRow = 1, kNoiseRow = 2 };
  std::int16_t stages[4][2] = {};
  std::int16_t code = 0;
  // The sharpen row needs the node to report a stage and switch 0 to equal 1; the noise row needs
  // only the node. Row 3 stays disabled.
  if (node->StageQuery(kSharpenClass, &code) && switches[0] == 1) {
    stages[kSharpenRow][0] = code;
    stages[kSharpenRow][1] = 1;
  }
  code = 0;
  if (node->StageQuery(kNoiseClass, &code)) {
    stages[kNoiseRow][0] = code;
    stages[kNoiseRow][1] = 1;
  }
  // A resize stage alone is not enough.
  if (stages[kSharpenRow][1] == 0 && stages[kNoiseRow][1] == 0) Fail(TN_SHM_NO_STAGE);

  std::uint8_t resize[16] = {};
  TNPutLEDouble(resize, 1.0);
  code = 0;
  if (node->StageQuery(kResizeClass, &code)) {
    stages[kResizeRow][0] = code;
    stages[kResizeRow][1] = 1;
    if (in->GetAt(5) == nullptr) Fail(TN_SHM_NO_RESIZE);
    ReadRecord(in->GetAt(5), kTagResize, 16, resize, TN_SHM_RESIZE_RECORD);
  }

  // Ranks 1..n in the order of the stage codes (the first row wins a tie).
  int enabled = 0;
  for (auto& row : stages) enabled += row[1] != 0;
  bool ranked[4] = {};
  std::int32_t previous = 0;
  // Example: resize 5, sharpen 7 and noise 3 become resize 2, sharpen 3 and noise 1. A code of 0
  // or below is never picked, so the loop stops early and that code stays as it was.
  for (int k = 1; k <= enabled; ++k) {
    int pick = -1;
    for (int s = 0; s < 4; ++s) {
      if (stages[s][1] == 0 || ranked[s] || stages[s][0] <= previous) continue;
      if (pick < 0 || stages[s][0] < stages[pick][0]) pick = s;
    }
    if (pick < 0) break;
    stages[pick][0] = static_cast<std::int16_t>(k);
    ranked[pick] = true;
    previous = k;
  }

  TNShmResults r;
  TNQualityRecord quality;
  bool ok = true;
  // A zero switch 8 selects the computed path. Otherwise only the fields whose switch is 1 take
  // fixed values, and the record's quality and computed flag are 0.
  if (switches[8] == 0) {
    ok = Compute(source, destination, stages, resize, &r);
    quality = {r.gain, r.noiseOrder, r.width, r.quality, 1};
    if (switches[0] == 1) {
      // The offset is applied after optimising, and the record follows the clamped gain; for
      // example, a gain of 3.5 with an offset of 1.0 becomes 4.0.
      r.gain = std::clamp(r.gain + static_cast<double>(offset), kGainLow, kGainHigh);
      quality.gain = r.gain;
    }
  } else {
    if (switches[1] == 1) r.noiseStrength = r.noiseOrder = fixedNoise;
    if (switches[0] == 1) {
      r.gain = fixedGain;
      r.width = fixedWidth;
    }
    quality = {r.gain, r.noiseOrder, r.width, 0, 0};
  }
  // This is checked before any output is made, so a failed computation builds nothing.
  if (!ok) Fail(TN_SHM_COMPUTE);

  LocalLinks made;
  std::uint8_t record[40];
  const bool noise = stages[kNoiseRow][1] != 0;
  if (noise) {
    made.items[0] = new TNLink(TN_LINK_FIXED);
    // The strength record holds two little-endian floats: noise strength, then noise order.
    TNPutLEFloat(record, static_cast<float>(r.noiseStrength));
    TNPutLEFloat(record + 4, static_cast<float>(r.noiseOrder));
    SetLinkAttribute(made.items[0], kTagStrength, 8, record, false);
  }
  if (stages[kSharpenRow][1] != 0) {
    TNShmModel model(r.gain, r.width);
    if (!model.Build()) Fail(TN_SHM_MODEL_RANGE);
    double response[8][8];
    if (!model.Fill(response)) Fail(TN_SHM_FIT);
    float values[64];
    // The 8 x 8 response is flattened row by row.
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) values[8 * u + v] = static_cast<float>(response[u][v]);
    made.items[1] = new TNShmMatrix(values);
  } else if (noise) {
    made.items[1] = new TNShmMatrix;
  }
  // With a mask of 7, two more default matrices fill slots 2 and 3.
  if (made.items[1] != nullptr && mask == 7) {
    made.items[2] = new TNShmMatrix;
    made.items[3] = new TNShmMatrix;
  }
  made.items[4] = new TNLink(TN_LINK_FIXED);
  quality.Encode(record);
  SetLinkAttribute(made.items[4], kTagQuality, 40, record, false);
  // Slots 0, 2 and 3 may be null but are still set, so each output keeps a fixed index and the
  // quality link is always at 4.
  for (std::uint32_t i = 0; i < 5; ++i) outputs->SetAt(made.items[i], i);
}
