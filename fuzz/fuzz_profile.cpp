// Opens any bytes after the first as an ICC profile, reads every tag with
// every reader that applies to it, builds its chains (both directions, an
// intent from 0 to 3 taken from the profile's bytes) and a colour match to
// density, and runs 64 pixels through each: nothing may crash, hang or read
// outside the data. Bit 0 of the first byte picks the device side: clear,
// 8 bits in the profile's sample type; set, 16-bit samples, whose curves take
// 65536 entries.
#include <cstdint>
#include <cstdio>

#include "colour/tn_colormatch.h"
#include "colour/tn_profile.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"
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

// 64 pixels of up to 8 channels of any sample width, filled from the input.
void RunPixels(TNTransform& t, const std::uint8_t* data, std::size_t size) {
  constexpr int kPixels = 64, kChannels = 8;
  alignas(8) static std::uint8_t in[kChannels][kPixels * 8], out[kChannels][kPixels * 8];
  for (int c = 0; c < kChannels; ++c)
    for (int i = 0; i < kPixels * 8; ++i) in[c][i] = data[(c * 131 + i) % size];
  void* inRows[kChannels][1];
  void* outRows[kChannels][1];
  TNChannelRows inChannels[kChannels], outChannels[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    inRows[c][0] = in[c];
    outRows[c][0] = out[c];
    inChannels[c] = inRows[c];
    outChannels[c] = outRows[c];
  }
  t.Run(inChannels, outChannels, 1, kPixels);
}

// The device sample type and bits for the chains and the colour match.
struct DeviceSide {
  std::int32_t type;
  std::uint8_t bits;
};
constexpr DeviceSide kEightBits{10, 8};  // type 10: the profile's own
constexpr DeviceSide kSixteenBits{TN_SAMPLE_UINT16, 16};

void RunMatch(TNColorMatch& match, const std::uint8_t* data, std::size_t size) {
  TNTransformSequence* s = match.Transform();
  try {
    RunPixels(*s, data, size);
  } catch (const TNException&) {
  }
  TNRefObject::Release(s);
}

void BuildAndRun(TNProfile& p, DeviceSide device, const std::uint8_t* data, std::size_t size) {
  const std::int32_t intent = data[size / 3] & 3;
  try {
    TNProfileChain chain(&p, TNProfileChain::kToDevice, intent, device.type, device.bits);
    RunPixels(*chain.Peek(), data, size);
  } catch (const TNException&) {
  }
  // The colour match starts from the chain to PCS: its pixels run on that
  // chain alone and again with the step to density appended.
  try {
    TNColorMatch match(&p, TNProfileChain::kToPcs, intent, device.type, device.bits, nullptr);
    RunMatch(match, data, size);
    match.AppendToDensity();
    RunMatch(match, data, size);
  } catch (const TNException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!TNIsInitialized()) TNCreateLibraryPools();
  if (size < 2) return 0;
  const DeviceSide device = data[0] & 1 ? kSixteenBits : kEightBits;
  ++data;
  --size;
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
    if (p.IsValid()) BuildAndRun(p, device, data, size);
  } catch (const TNException&) {
  }
  return 0;
}
