// Opens any bytes as an ICC profile and reads every tag with every reader
// that applies to it: nothing may crash, hang or read outside the data.
#include <cstdint>
#include <cstdio>

#include "colour/tn_profile.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_status.h"

namespace {

void ReadEveryWay(TNProfile& p, std::uint32_t sig) {
  TNProfileHeader header;
  p.ReadHeader(header);
  p.TagType(sig);
  TNTagText text;
  p.ReadText(sig, text);
  p.ReadRotText(sig, text);
  p.ReadMaskedText(sig, text);
  TNTextDescription desc;
  p.ReadDesc(sig, desc);
  TNDateTime date;
  p.ReadDateTime(sig, date);
  TNXYZNumber xyz;
  p.ReadXYZ(sig, xyz);
  TNCurveTable curve;
  p.ReadCurve(sig, curve);
  TNLutInfo info;
  p.ReadLutInfo(sig, info);
  if (info.precision != 0) {
    TNMatrix3x3 matrix;
    p.ReadLutMatrix(sig, matrix);
    for (std::uint32_t c = 0; c < info.inputChannels; ++c) p.ReadLutTable(sig, TNProfile::kInputTables, c, curve);
    for (std::uint32_t c = 0; c < info.outputChannels; ++c) p.ReadLutTable(sig, TNProfile::kOutputTables, c, curve);
    TNClutData grid;
    p.ReadLutGrid(sig, grid);
  }
  TNResolution pitch;
  p.ReadResolution(sig, pitch);
  TNCurveSet set;
  p.ReadCurveSet(sig, set);
  for (std::uint32_t i = 0; i < set.count; ++i)
    for (std::uint32_t k = 0; k < set.Curve(i).values.size(); ++k) set.Curve(i).Value(k);
  TNTableGrid grid;
  p.ReadTableGrid(sig, grid);
  double quad[4];
  p.ReadQuad(sig, quad);
  std::int32_t a = 0, b = 0;
  p.ReadVersion(sig, a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!TNIsInitialized()) TNCreateLibraryPools();
  if (size == 0) return 0;
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (!stream) return 0;
  try {
    TNProfile p(stream, "fuzz.icc");
    for (std::uint32_t i = 0; i < p.TagCount(); ++i) {
      try {
        ReadEveryWay(p, p.TagAt(i).signature);
      } catch (const TNException&) {
      }
    }
  } catch (const TNException&) {
  }
  return 0;
}
