/*
 * Builds the DCT weight-table objects, all within Connect. It reads the weight-set record and the
 * strength record from two links and moves the strength onto an integer order of the residual
 * table. For three-channel sets it also derives a chroma pair at an eighth of that residual. It
 * then fills one TNDctWeights per set from the profile's KES2 grid. The residual helpers
 * interpolate kResidual bilinearly and invert one of its columns linearly; both strength steps go
 * through them and refuse with TN_VALUE_RANGE when no column fits.
 */
#include "operators/dct_calculator.h"

#include <cmath>

#include "colour/tn_privatetags.h"
#include "colour/tn_profile.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_status.h"
#include "operators/dct_weights.h"
#include "operators/quality_status.h"

namespace {
constexpr std::uint32_t kKES2 = 0x4B455332u;  // "KES2"
constexpr std::uint32_t kKESc = 0x4B455363u;  // "KESc"

// Every refusal here is a thrown status with no detail, so failures unwind through exceptions
// rather than returned codes.
[[noreturn]] void Refuse(std::uint32_t code) { TNThrowStatus(code, TN_DETAIL_NONE, nullptr); }
}  // namespace

// Row r: strength r / 2; column c: order c.
const float TNDctCalculator::kResidual[17][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 0.625257f, 0.438192f, 0.323628f, 0.246979f, 0.192914f, 0.153373f, 0.153373f},
    {1, 0.46703863f, 0.26711494f, 0.16709955f, 0.11041742f, 0.07580586f, 0.05356236f, 0.05356236f},
    {1, 0.3708036f, 0.18079317f, 0.09933609f, 0.05867215f, 0.03643569f, 0.02349186f, 0.02349186f},
    {1, 0.3051051f, 0.1299406f, 0.06396294f, 0.03435472f, 0.01959779f, 0.0116938f, 0.0116938f},
    {1, 0.25724128f, 0.09725753f, 0.04345427f, 0.02146399f, 0.01136111f, 0.00633152f, 0.00633152f},
    {1, 0.2208334f, 0.07500041f, 0.03070465f, 0.01406139f, 0.00695613f, 0.00364462f, 0.00364462f},
    {1, 0.1922602f, 0.05919265f, 0.0223664f, 0.00955584f, 0.00444263f, 0.00219941f, 0.00219941f},
    {1, 0.16929226f, 0.04759705f, 0.01669644f, 0.00668814f, 0.00293511f, 0.00137852f, 0.00137852f},
    {1, 0.15047462f, 0.03886916f, 0.01271891f, 0.00479642f, 0.00199416f, 0.00089146f, 0.00089146f},
    {1, 0.13481466f, 0.03215919f, 0.00985621f, 0.00351126f, 0.00138726f, 0.00059191f, 0.00059191f},
    {1, 0.12161097f, 0.02690807f, 0.00775102f, 0.00261627f, 0.00098484f, 0.00040202f, 0.00040202f},
    {1, 0.11035352f, 0.02273572f, 0.0061741f, 0.00197964f, 0.00071162f, 0.00027849f, 0.00027849f},
    {1, 0.10066256f, 0.01937661f, 0.00497385f, 0.00151839f, 0.00052227f, 0.0001963f, 0.0001963f},
    {1, 0.09224956f, 0.01664084f, 0.00404738f, 0.00117874f, 0.00038864f, 0.00014053f, 0.00014053f},
    {1, 0.08489146f, 0.01438985f, 0.0033233f, 0.00092503f, 0.00029283f, 0.00010201f, 0.00010201f},
    {1, 0.0784132f, 0.01252076f, 0.00275105f, 0.00073306f, 0.00022312f, 7.4977e-05f, 7.4977e-05f},
};

// Little-endian count in bytes 0..1, followed by the flag byte and the extra byte.
TNWeightSetRecord TNWeightSetRecord::Decode(const std::uint8_t* b) noexcept {
  TNWeightSetRecord r;
  r.count = TNGetLE16(b);
  r.singleChannel = b[2];
  r.extra = b[3];
  return r;
}

void TNWeightSetRecord::Encode(std::uint8_t* b) const noexcept {
  TNPutLE16(b, count);
  b[2] = singleChannel;
  b[3] = extra;
}

// Two little-endian floats: strength, then order.
TNNoiseStrengthRecord TNNoiseStrengthRecord::Decode(const std::uint8_t* b) noexcept {
  return {TNGetLEFloat(b), TNGetLEFloat(b + 4)};
}

void TNNoiseStrengthRecord::Encode(std::uint8_t* b) const noexcept {
  TNPutLEFloat(b, strength);
  TNPutLEFloat(b + 4, order);
}

// Rows step by half a strength unit, so x is doubled to get a row. Since r is at most 15 and c at
// most 6, r + 1 and c + 1 stay inside the table. Example: x = 1.25, y = 2.5 gives r = 2, c = 2 and
// weights of 0.25 on T[2][2], T[2][3], T[3][2] and T[3][3], about 0.1786.
float TNDctCalculator::ResidualAt(float x, float y) {
  const float a = 2.0f * x;
  // Checked as floats: truncation would let -0.5 < x < 0 and NaN through.
  if (!(a >= 0.0f && a < 16.0f && y >= 0.0f && y < 7.0f)) Refuse(TN_VALUE_RANGE);
  const auto r = static_cast<std::uint32_t>(a);
  const auto c = static_cast<std::uint32_t>(y);
  const float fr = a - static_cast<float>(r);
  const float fy = y - static_cast<float>(c);
  const auto& T = kResidual;
  return (1 - fr) * ((1 - fy) * T[r][c] + fy * T[r][c + 1]) + fr * ((1 - fy) * T[r + 1][c] + fy * T[r + 1][c + 1]);
}

// Columns 1 to 7 fall down the rows, so this finds the row interval that brackets v, interpolates
// inside it and halves the row to get a strength. Column 0 is constant, and inverting it would
// divide by zero. Example: v = 0.5, k = 1 lies between rows 1 and 2, giving (1 + 0.7917) / 2,
// about 0.896. A v above 1 or below row 16 gives false.
bool TNDctCalculator::StrengthFor(float v, std::uint32_t k, float* x) noexcept {
  if (k == 0 || k > 7) return false;  // column 0 never falls
  const auto& T = kResidual;
  for (std::uint32_t b = 16; b >= 1; --b) {
    if (T[b][k] <= v && v <= T[b - 1][k]) {
      *x = (static_cast<float>(b - 1) + (v - T[b - 1][k]) / (T[b][k] - T[b - 1][k])) / 2.0f;
      return true;
    }
  }
  return false;
}

// Keeps the residual at (x, y) and looks for the strength that gives it at order floor(y), then
// one order below, then one above. The order that comes back is always an integer. Example: (1.25,
// 2.5) has a residual of about 0.1786, which column 2 reaches between rows 3 and 4, so the pair
// becomes about (1.52, 2).
void TNDctCalculator::NormaliseStrength(float& x, float& y) {
  const float v = ResidualAt(x, y);
  std::uint32_t c = static_cast<std::uint32_t>(y);
  // Column 0 cannot be inverted, so an order below 1 starts at column 1.
  if (c == 0) c = 1;
  float found = 0;
  if (StrengthFor(v, c, &found)) {
    x = found;
    y = static_cast<float>(c);
  } else if (c > 1 && StrengthFor(v, c - 1, &found)) {
    x = found;
    y = static_cast<float>(c - 1);
  } else if (c < 6 && StrengthFor(v, c + 1, &found)) {
    x = found;
    y = static_cast<float>(c + 1);
  } else {
    Refuse(TN_VALUE_RANGE);
  }
}

// Compared as doubles, so NaN fails; the bounds also keep ResidualAt in its range. The chroma
// residual is an eighth of the luma one and is looked for first at the next order, then at orders
// 1 to 6 in turn. Example: (1.52, 2) gives about 0.0223, which column 3 reaches between rows 7 and
// 8, so the result is about (3.50, 3).
void TNDctCalculator::DeriveChromaStrength(float x, float y, float* chromaX, float* chromaY) {
  const double dx = x, dy = y;
  if (!(dx >= 0.0 && dx <= 7.5 && dy >= 0.0 && dy <= 5.0)) Refuse(TN_VALUE_RANGE);
  const float v = ResidualAt(x, y) / 8.0f;
  const std::uint32_t k = static_cast<std::uint32_t>(y) + 1;
  float found = 0;
  if (StrengthFor(v, k, &found)) {
    *chromaX = found;
    *chromaY = static_cast<float>(k);
    return;
  }
  for (std::uint32_t i = 1; i <= 6; ++i) {
    if (i != k && StrengthFor(v, i, &found)) {
      *chromaX = found;
      *chromaY = static_cast<float>(i);
      return;
    }
  }
  Refuse(TN_VALUE_RANGE);
}

void TNDctCalculator::BuildWeights(TNProfile* profile, TNDctWeights* weights[kMaxSets], TNWeightSetRecord& record,
                                   float x, float y) {
  if (profile == nullptr || profile->TagType(kKES2) != kKESc) Refuse(TN_KES2_MISSING);
  // Any other flag would ask for three channels without a chroma strength.
  if (record.singleChannel > 1) Refuse(TN_PARAM_RANGE);
  const bool single = record.singleChannel == 1;
  const std::uint32_t channels = single ? 1 : 3;
  TNTableGrid grid;
  profile->ReadTableGrid(kKES2, grid);
  // Only the low byte of the count is used. It is capped at the grid's rows and at kMaxSets and
  // written back, so Connect's output record follows the lowered value. Example: 0x0105 with 2
  // grid rows gives 2.
  std::uint32_t count = record.count & 0xFF;
  if (count > grid.rows) count = grid.rows;
  if (count > kMaxSets) count = kMaxSets;
  record.count = static_cast<std::uint16_t>(count);
  // A count of 0 skips the column check, but the strength is still normalised and can still
  // refuse.
  if (count > 0 && grid.columns < channels) Refuse(TN_KES2_MISSING);

  NormaliseStrength(x, y);
  float chromaX = x, chromaY = y;
  if (!single) DeriveChromaStrength(x, y, &chromaX, &chromaY);

  for (std::uint32_t i = 0; i < count; ++i) {
    // Each object is stored in weights[i] before its grid entries are checked, so after a refusal
    // the caller holds every object made so far.
    weights[i] = single ? new TNDctWeights(12, 8, 0, 0) : new TNDctWeights(12, 8, 8, 8);
    for (std::uint32_t j = 0; j < channels; ++j) {
      const TNGridEntry& e = grid.Entry(i, j);
      // Each entry needs n = 8, a 64-entry table and exactly m pairs of break points.
      if (e.n != 8 || e.table.size() != 64 || e.breakPoints.size() != 2u * e.m) Refuse(TN_KES2_MISSING);
      // Channel 0 takes the normalised luma pair; channels 1 and 2 take the derived chroma pair.
      const float strength = j == 0 ? x : chromaX;
      const auto order = static_cast<std::uint16_t>(j == 0 ? y : chromaY);
      weights[i]->SetStrength(j, strength, order);
      weights[i]->SetCurve(j, e.curveScaleFixed, e.breakPoints.data(), e.m);
      weights[i]->SetMatrix(j, e.matrixScaleFixed, e.table.data());
    }
  }
}

std::int32_t TNDctCalculator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                      TNTileCache*) {
  // A different previous input array is destroyed before the new one is taken. Passing the same
  // array again keeps it.
  if (inputs != nullptr && inputs != inputsArray) TNObject::DestroyQuietly(inputs);
  inputs = inputsArray;
  TNDctWeights* weights[kMaxSets] = {nullptr, nullptr, nullptr};
  TNLink* link = nullptr;
  // Drops and nulls the local link and weight pointers. It runs on failure and also on success,
  // after the output array has been given those objects.
  const auto releaseLocal = [&] {
    TNRef<TNLink>::Adopt(link).Reset();
    link = nullptr;
    for (auto*& w : weights) {
      TNRef<TNDctWeights>::Adopt(w).Reset();
      w = nullptr;
    }
  };
  const std::int32_t status = ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    try {
      if (inputs == nullptr) return TN_MISSING;
      auto* profile = TNObjectCast<TNProfileObject>(inputs->GetAt(0));
      auto* setsLink = TNObjectCast<TNLink>(inputs->GetAt(1));
      auto* strengthLink = TNObjectCast<TNLink>(inputs->GetAt(2));
      // One buffer serves both records: the 4-byte record is decoded before the 8-byte read
      // overwrites it. The lowered record is encoded back into the same buffer later.
      std::uint8_t bytes[8];
      GetLinkAttribute(setsLink, kTagWeightSets, 4, bytes);
      TNWeightSetRecord record = TNWeightSetRecord::Decode(bytes);
      GetLinkAttribute(strengthLink, kTagStrength, 8, bytes);
      const TNNoiseStrengthRecord strength = TNNoiseStrengthRecord::Decode(bytes);

      // The previous outputs are destroyed before the weights are built.
      if (outputs != nullptr) TNObject::Destroy(outputs);
      outputs = nullptr;
      outputs = new TNObjectArray;
      BuildWeights(profile->Profile(), weights, record, strength.strength, strength.order);

      link = new TNLink(TN_LINK_FIXED);
      record.Encode(bytes);
      SetLinkAttribute(link, kTagWeightSets, 4, bytes, false);
      outputs->SetAt(link, 0);
      // Slots 1..count follow the lowered count, so only built weight objects are placed.
      for (std::uint32_t i = 0; i < record.count; ++i) outputs->SetAt(weights[i], i + 1);
      releaseLocal();
      return TN_OK;
    } catch (...) {
      releaseLocal();
      throw;
    }
  });
  return status;
}
