/*
 * Builds, for one ICC profile and one direction, the transforms between device colours and the
 * PCS, and appends them in processing order to a transform sequence the chain holds a reference
 * to. The constructor checks its arguments and creates the sequence; Build reads the header, maps
 * both colour spaces through TNColorSpaceCode and picks a builder by device class: a lut tag
 * (BuildLut), three curves and a matrix (BuildMatrixTrc), or one grey curve (BuildGray). Device
 * type 10, device bits 0 and PCS type 10 stay unset until the first builder fills them from its
 * table type. Copies share the sequence and each holds its own reference.
 */
#include "colour/tn_profilechain.h"

#include <cstring>

#include "colour/tn_curvetransform.h"
#include "colour/tn_luttransform.h"
#include "colour/tn_matrixtransform.h"
#include "colour/tn_profile.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"

namespace {

// A curve record (type 5, or 3 for 8-bit lut tables) holding the table.
TNCurveRecord* CurveFrom(const TNCurveTable& table, std::uint32_t type) {
  // Each entry is narrowed to the record's sample width; 8-bit records keep only the low byte.
  // Curves with 0 or 1 entries are copied as they stand.
  TNCurveRecord* curve = TNNewCurve(table.count, type);
  for (std::uint32_t i = 0; i < table.count; ++i) {
    const std::uint32_t v = table.Value(i);
    if (type == TN_SAMPLE_UINT8) static_cast<std::uint8_t*>(curve->data)[i] = static_cast<std::uint8_t>(v);
    else static_cast<std::uint16_t*>(curve->data)[i] = static_cast<std::uint16_t>(v);
  }
  return curve;
}

// On success the transform owns the record; if SetCurve throws it does not, so the record is freed
// here before the exception goes on.
void SetCurveOrFree(TNCurveTransform& t, TNCurveRecord* curve, std::uint32_t index) {
  try {
    t.SetCurve(curve, index);
  } catch (...) {
    TNFreeCurve(curve);
    throw;
  }
}

// Adopt takes over the new object's first reference rather than adding one.
TNRef<TNCurveTransform> NewCurves(const TNTransformDesc& d) {
  return TNRef<TNCurveTransform>::Adopt(new TNCurveTransform(&d));
}

// Curves from the lut tag's input or output tables, built.
TNRef<TNCurveTransform> LutCurves(TNProfile& profile, std::uint32_t tag, std::int32_t side, const TNTransformDesc& d,
                                  std::int32_t tableType) {
  // One table per channel: outChannels is n for the input side and m for the output side, and
  // ReadLutTable throws 32 for a channel the tag lacks.
  TNRef<TNCurveTransform> curves = NewCurves(d);
  for (std::uint32_t i = 0; i < d.outChannels; ++i) {
    TNCurveTable table;
    profile.ReadLutTable(tag, side, i, table);
    SetCurveOrFree(*curves.Get(), CurveFrom(table, static_cast<std::uint32_t>(tableType)), i);
  }
  curves->Build();
  return curves;
}

}  // namespace

// Linear search of the twelve header signatures; any other signature throws instead of returning a
// code.
std::int32_t TNColorSpaceCode(std::uint32_t signature) {
  static const struct {
    std::uint32_t sig;
    std::int32_t code;
  } kTable[] = {
      {TNSig("RGB "), TN_SPACE_RGB},   {TNSig("Luv "), TN_SPACE_LUV},   {TNSig("KCCS"), TN_SPACE_DENSITY},
      {TNSig("XYZ "), TN_SPACE_XYZ},   {TNSig("Lab "), TN_SPACE_LAB},   {TNSig("CMY "), TN_SPACE_CMY},
      {TNSig("CMYK"), TN_SPACE_CMYK},  {TNSig("GRAY"), TN_SPACE_GRAY},  {TNSig("YCbr"), TN_SPACE_YCBCR},
      {TNSig("Yxy "), TN_SPACE_YXY},   {TNSig("HSV "), TN_SPACE_HSV},   {TNSig("HLS "), TN_SPACE_HLS},
  };
  for (const auto& e : kTable)
    if (e.sig == signature) return e.code;
  TNThrowStatus(TN_PROFILE_TAG_MISSING, TN_DETAIL_SIGNATURE, "colour space");
}

// Any non-zero direction means device to PCS. Arguments are checked before the sequence is
// allocated; intent 3 passes here but LutTagName has no name for it, so a printer profile then
// fails in BuildPrinter.
TNProfileChain::TNProfileChain(TNProfile* profile, std::uint8_t direction, std::int32_t intent,
                               std::int32_t deviceType, std::uint8_t deviceBits)
    : direction_(direction ? kToPcs : kToDevice), deviceType_(deviceType), deviceBits_(deviceBits) {
  if (profile == nullptr || !profile->IsValid()) TNThrow(TN_MISSING);
  if (intent < 0 || intent > 3) TNThrow(TN_INTENT_RANGE);
  sequence_ = new TNTransformSequence();
  // A throwing constructor does not run the destructor, so this is the only release of the new
  // sequence; nulling it keeps the state consistent.
  try {
    Build(*profile, intent);
  } catch (...) {
    TNRefObject::Release(sequence_);
    sequence_ = nullptr;
    throw;
  }
}

// The copy shares the same sequence pointer, so it takes its own reference for its destructor to
// release.
TNProfileChain::TNProfileChain(const TNProfileChain& other)
    : TNObject(other),
      sequence_(other.sequence_),
      direction_(other.direction_),
      lutIn_(other.lutIn_),
      lutOut_(other.lutOut_),
      deviceSpace_(other.deviceSpace_),
      pcsSpace_(other.pcsSpace_),
      pcsType_(other.pcsType_),
      deviceType_(other.deviceType_),
      deviceBits_(other.deviceBits_),
      deviceClass_(other.deviceClass_) {
  if (sequence_) sequence_->Retain();
}

// Exceptions from Release are swallowed, since one escaping a destructor would terminate the
// program.
TNProfileChain::~TNProfileChain() {
  if (sequence_ == nullptr) return;
  try {
    TNRefObject::Release(sequence_);
  } catch (...) {
  }
}

// The extra reference belongs to the caller, who balances it with ReleaseSequence or its own
// release.
TNTransformSequence* TNProfileChain::Sequence() {
  sequence_->Retain();
  return sequence_;
}

// Drops one reference, meant to balance a Sequence call; sequence_ keeps its pointer.
void TNProfileChain::ReleaseSequence() { TNRefObject::Release(sequence_); }

// The four characters read big-endian, so intent 1 towards the PCS gives the signature of "A2B1".
std::uint32_t TNProfileChain::LutTagName(std::int32_t intent) const {
  static const char* const kToPcsNames[] = {"A2B0", "A2B1", "A2B2"};
  static const char* const kToDeviceNames[] = {"B2A0", "B2A1", "B2A2"};
  if (intent < 0 || intent > 2) return 0;
  const char* name = direction_ == kToPcs ? kToPcsNames[intent] : kToDeviceNames[intent];
  return TNBigU32(reinterpret_cast<const std::uint8_t*>(name));
}

bool TNProfileChain::FindLutTag(TNProfile& profile, std::int32_t intent, std::uint32_t* name) const {
  const std::uint32_t tag = LutTagName(intent);
  if (name) *name = tag;
  return tag != 0 && profile.HasTag(tag);
}

// Only printer profiles use the intent; abstract profiles always take A2B0 in either direction,
// colour-space profiles A2B0 or B2A0 by direction.
void TNProfileChain::Build(TNProfile& profile, std::int32_t intent) {
  TNProfileHeader header;
  profile.ReadHeader(header);
  deviceSpace_ = TNColorSpaceCode(header.colourSpace);
  pcsSpace_ = TNColorSpaceCode(header.pcs);
  deviceClass_ = header.deviceClass;
  if (deviceClass_ == TNSig("abst")) {
    if (!profile.HasTag(TNSig("A2B0"))) TNThrow(TN_PROFILE_TAG_MISSING);
    BuildLut(profile, TNSig("A2B0"));
  } else if (deviceClass_ == TNSig("mntr") || deviceClass_ == TNSig("scnr")) {
    BuildDisplay(profile);
  } else if (deviceClass_ == TNSig("prtr")) {
    BuildPrinter(profile, intent);
  } else if (deviceClass_ == TNSig("spac")) {
    const std::uint32_t tag = direction_ == kToPcs ? TNSig("A2B0") : TNSig("B2A0");
    if (!profile.HasTag(tag)) TNThrow(TN_PROFILE_TAG_MISSING);
    BuildLut(profile, tag);
  } else {
    TNThrow(TN_NOT_SUPPORTED);
  }
}

// A CMYK scanner falls through to the RGB path, a CMYK monitor is refused; the lut tag is
// preferred, and BuildMatrixTrc is the fallback.
void TNProfileChain::BuildDisplay(TNProfile& profile) {
  switch (deviceSpace_) {
    case TN_SPACE_CMYK:
      if (deviceClass_ == TNSig("mntr")) TNThrow(TN_PROFILE_UNUSABLE);
      [[fallthrough]];
    case TN_SPACE_RGB: {
      // Display and input profiles always take intent 0.
      std::uint32_t tag = 0;
      if (FindLutTag(profile, 0, &tag)) BuildLut(profile, tag);
      else BuildMatrixTrc(profile);
      break;
    }
    case TN_SPACE_GRAY: BuildGray(profile); break;
    default: TNThrow(TN_PROFILE_UNUSABLE);
  }
}

// Printers need the lut tag for the requested intent, with no matrix fallback; grey uses kTRC
// whatever the intent.
void TNProfileChain::BuildPrinter(TNProfile& profile, std::int32_t intent) {
  switch (deviceSpace_) {
    case TN_SPACE_RGB:
    case TN_SPACE_CMYK: {
      std::uint32_t tag = 0;
      if (!FindLutTag(profile, intent, &tag)) TNThrowStatus(TN_PROFILE_UNUSABLE, TN_DETAIL_PROFILE, "lut tag");
      BuildLut(profile, tag);
      break;
    }
    case TN_SPACE_GRAY: BuildGray(profile); break;
    default: TNThrowStatus(TN_PROFILE_UNUSABLE, TN_DETAIL_PROFILE, "colour space");
  }
}

// Always inserts at the end, so the order of Append calls is the processing order.
void TNProfileChain::Append(TNTransform* t) { sequence_->Insert(t, sequence_->MemberCount()); }

// 10 marks an unset device type; unset bits then come from the type, including one just set here.
void TNProfileChain::TakeDeviceDefaults(std::int32_t type) {
  if (deviceType_ == 10) deviceType_ = type;
  if (deviceBits_ == 0) deviceBits_ = static_cast<std::uint8_t>(BitsPerSample(deviceType_));
}

void TNProfileChain::BuildLut(TNProfile& profile, std::uint32_t tag) {
  TNLutInfo info;
  profile.ReadLutInfo(tag, info);
  if (info.precision != 8 && info.precision != 16) TNThrow(TN_BAD_LUT);
  // A one-entry table would read as a gamma, a one-point grid has no cells.
  if (info.inputEntries < 2 || info.outputEntries < 2 || info.gridPoints < 2) TNThrow(TN_BAD_LUT);
  const std::int32_t tableType = info.precision == 8 ? TN_SAMPLE_UINT8 : TN_SAMPLE_UINT16;
  const std::uint8_t tableBits = static_cast<std::uint8_t>(info.precision);
  TakeDeviceDefaults(tableType);
  // The PCS type is set only if still unset, e.g. an 8-bit lut gives an 8-bit PCS side.
  if (pcsType_ == 10) pcsType_ = tableType;
  lutIn_ = static_cast<std::uint8_t>(info.inputChannels);
  lutOut_ = static_cast<std::uint8_t>(info.outputChannels);
  // Channel counts are narrowed to 8 bits when stored.
  const std::uint8_t n = lutIn_, m = lutOut_;
  const bool toPcs = direction_ == kToPcs;

  TNRef<TNMatrixTransform> matrix;
  // Only the PCS-to-device direction uses the lut's matrix; its nine floats come from pool memory
  // and go to the matrix transform, row by row.
  if (!toPcs) {
    TNMatrix3x3 values;
    profile.ReadLutMatrix(tag, values);
    auto* f = static_cast<float*>(TNPoolAlloc(TNMainPool, 9 * sizeof(float)));
    for (std::uint32_t k = 0; k < 9; ++k) f[k] = static_cast<float>(values.Get(k / 3, k % 3));
    const TNTransformDesc d{3, 3, tableType, tableType, pcsSpace_, TN_SPACE_ANY, tableBits, tableBits};
    matrix = TNRef<TNMatrixTransform>::Adopt(new TNMatrixTransform(&d, f));
  }

  // Towards the PCS the input curves take the caller's device type, bits and space; otherwise they
  // stay at the table's type.
  TNTransformDesc inDesc{n, n, tableType, tableType, TN_SPACE_ANY, TN_SPACE_ANY, tableBits, tableBits};
  if (toPcs) {
    inDesc.inType = deviceType_;
    inDesc.inBits = deviceBits_;
    inDesc.inSpace = deviceSpace_;
  }
  TNRef<TNCurveTransform> input = LutCurves(profile, tag, TNProfile::kInputTables, inDesc, tableType);

  const TNTransformDesc lutDesc{n, m, tableType, tableType, TN_SPACE_ANY, TN_SPACE_ANY, tableBits, tableBits};
  TNRef<TNLutTransform> lut = TNRef<TNLutTransform>::Adopt(new TNLutTransform(&lutDesc));
  {
    TNClutData grid;
    profile.ReadLutGrid(tag, grid);
    const std::uint32_t g = grid.gridPoints;
    std::uint64_t points = 1;
    // points is g^n, e.g. g 17 and n 3 give 4913; with m 4 the grid must hold 19652 entries or the
    // lut is refused.
    for (std::uint32_t i = 0; i < n; ++i) points *= g;
    if (points * m > grid.data.size()) TNThrow(TN_BAD_LUT);
    for (std::uint32_t k = 0; k < m; ++k) {
      TNTableRecord* table = TNNewTable(g, g, g, static_cast<std::uint32_t>(tableType));
      for (std::uint64_t i = 0; i < points; ++i) {
        // The file interleaves outputs per grid point, so output k at point i is data[i*m+k]; each
        // output gets its own table record.
        const std::uint16_t v = grid.data[i * m + k];
        if (tableType == TN_SAMPLE_UINT8) static_cast<std::uint8_t*>(table->data)[i] = static_cast<std::uint8_t>(v);
        else static_cast<std::uint16_t*>(table->data)[i] = v;
      }
      // As with curves, a table that SetTable does not take is freed before the exception goes on.
      try {
        lut->SetTable(table, k);
      } catch (...) {
        TNFreeTable(table);
        throw;
      }
    }
  }
  lut->Build(17);

  TNTransformDesc outDesc{m, m, tableType, tableType, TN_SPACE_ANY, TN_SPACE_ANY, tableBits, tableBits};
  if (toPcs) {
    outDesc.outSpace = pcsSpace_;
  } else {
    outDesc.outType = deviceType_;
    outDesc.outBits = deviceBits_;
    outDesc.outSpace = deviceSpace_;
  }
  TNRef<TNCurveTransform> output = LutCurves(profile, tag, TNProfile::kOutputTables, outDesc, tableType);
  // E.g. 16-bit tables to an 8-bit device adjust each output curve with mode 3 by 8 bits; 8-bit
  // tables to a 10-bit device use mode 4 by 2 bits.
  if (!toPcs && tableBits != deviceBits_) {
    // Fewer device bits drop the low ones; more (a left shift) widen.
    const bool right = tableBits > deviceBits_;
    const float bits = float(right ? tableBits - deviceBits_ : deviceBits_ - tableBits);
    for (std::uint32_t k = 0; k < m; ++k) output->AdjustCurve(right ? 3 : 4, k, bits);
  }

  // Processing order: optional matrix, input curves, grid, output curves.
  if (matrix) Append(matrix.Get());
  Append(input.Get());
  Append(lut.Get());
  Append(output.Get());
}

void TNProfileChain::BuildGray(TNProfile& profile) {
  pcsType_ = TN_SAMPLE_UINT16;
  TakeDeviceDefaults(TN_SAMPLE_UINT16);
  if (!profile.HasTag(TNSig("kTRC"))) TNThrow(TN_PROFILE_UNUSABLE);
  // A single 16-bit curve from the device's grey to the XYZ side; its table is kTRC.
  const TNTransformDesc d{1, 1, deviceType_, TN_SAMPLE_UINT16, deviceSpace_, TN_SPACE_XYZ, deviceBits_, 16};
  TNRef<TNCurveTransform> curve = NewCurves(d);
  TNCurveTable table;
  profile.ReadCurve(TNSig("kTRC"), table);
  SetCurveOrFree(*curve.Get(), CurveFrom(table, TN_SAMPLE_UINT16), 0);
  curve->Build();
  // The same curve is inverted for the PCS-to-device direction rather than read from another tag.
  if (direction_ == kToDevice) curve->Invert();
  Append(curve.Get());
}

// All six tags are checked before anything is allocated, so a missing one throws with nothing to
// free.
void TNProfileChain::BuildMatrixTrc(TNProfile& profile) {
  static const char* const kNames[] = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
  std::uint32_t sig[6];
  for (int i = 0; i < 6; ++i) {
    sig[i] = TNBigU32(reinterpret_cast<const std::uint8_t*>(kNames[i]));
    if (!profile.HasTag(sig[i])) TNThrow(TN_PROFILE_UNUSABLE);
  }
  pcsType_ = TN_SAMPLE_UINT16;
  TakeDeviceDefaults(TN_SAMPLE_UINT16);

  const TNTransformDesc cd{3, 3, deviceType_, TN_SAMPLE_UINT16, deviceSpace_, TN_SPACE_ANY, deviceBits_, 16};
  TNRef<TNCurveTransform> curves = NewCurves(cd);
  for (std::uint32_t c = 0; c < 3; ++c) {
    TNCurveTable table;
    profile.ReadCurve(sig[3 + c], table);
    SetCurveOrFree(*curves.Get(), CurveFrom(table, TN_SAMPLE_UINT16), c);
  }
  curves->Build();

  TNXYZNumber colorant[3];
  for (int c = 0; c < 3; ++c) profile.ReadXYZ(sig[c], colorant[c]);
  auto* f = static_cast<float*>(TNPoolAlloc(TNMainPool, 9 * sizeof(float)));
  // Colorant c fills column c, with rows X, Y, Z, so a pixel's three linear channels sum into each
  // PCS component.
  for (int c = 0; c < 3; ++c) {
    // Half the colorant: 16-bit XYZ holds 1.0 at 0x8000.
    f[0 * 3 + c] = static_cast<float>(colorant[c].X) * 0.5f;
    f[1 * 3 + c] = static_cast<float>(colorant[c].Y) * 0.5f;
    f[2 * 3 + c] = static_cast<float>(colorant[c].Z) * 0.5f;
  }
  const TNTransformDesc md{3, 3, TN_SAMPLE_UINT16, TN_SAMPLE_UINT16, TN_SPACE_ANY, TN_SPACE_XYZ, 16, 16};
  TNRef<TNMatrixTransform> matrix = TNRef<TNMatrixTransform>::Adopt(new TNMatrixTransform(&md, f));
  // Towards the PCS the curves run first, then the matrix; the other way both are inverted and run
  // in reverse order.
  if (direction_ == kToPcs) {
    Append(curves.Get());
    Append(matrix.Get());
  } else {
    matrix->Invert();
    curves->Invert();
    Append(matrix.Get());
    Append(curves.Get());
  }
}
