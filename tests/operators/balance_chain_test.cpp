// The chain as the balance and colour-map nodes build it: the table reader
// loads NSWTAB.DAT into the balance record, the scene balance measures, TYPCON
// applies the shifts and marks them, COLMAP then hands the transform none.
#include <algorithm>

#include "colour/tn_matrixtransform.h"
#include "data_root_fixture.h"
#include "foundation/tn_bytes.h"
#include "kit/tn_testkit.h"
#include "operators/balance_operator.h"
#include "operators/balance_table_reader.h"
#include "operators/colmap_operator.h"
#include "operators/typcon_operator.h"

namespace {

// Channel 0 alternates L and L + 100 with L = 950 + 10 (x / 2); channel 1 is
// 10 / -30 on even / odd columns; channel 2 is 50 on row 0 and 400 on row 1.
std::int64_t Steps(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  // Channel 1 averages (10 - 30) / 2 = -10 over a row pair, and channel 2 averages (50 + 400) / 2
  // = 225 over the two rows.
  if (c == 1) return x % 2 == 0 ? 10 : -30;
  if (c == 2) return y == 0 ? 50 : 400;
  return 950 + 10 * (x / 2) + (x % 2 ? 100 : 0);
}

// A SAWT record holds little-endian width and height 8 and 8, then 64 copies of one 32-bit value,
// which is the table the reader loads.
std::string WeightsOfOne() {
  std::string s = "SAWT";
  std::uint8_t b[4];
  for (std::uint32_t v : {8u, 8u}) {
    TNPutLE32(b, v);
    s.append(reinterpret_cast<char*>(b), 4);
  }
  // Every one of the 64 entries is the same value.
  for (int i = 0; i < 64; ++i) {
    TNPutLE32(b, 0x3F800000);
    s.append(reinterpret_cast<char*>(b), 4);
  }
  return s;
}

class BalanceChainEndToEnd : public DataRootTest {};

TEST_F(BalanceChainEndToEnd, ReaderBalanceTypconColmap) {
  // The live object count is taken here so the end can check that the chain and cache left nothing
  // behind.
  const std::int32_t live = TNObject::LiveCount;
  WriteFile(std::string(kImaging) + "nswtab.dat", WeightsOfOne());
  auto* cache = new TNTileCache(65535, 0, nullptr);
  {
    TNImageDesc desc = tnkit::Desc(3, 200, 2, TN_SAMPLE_INT16);
    desc.colourSpace = 2;
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(tnkit::ImageFromFunction(desc, cache, Steps));

    TNBalanceParams p{};
    // Strength 100 with no level adjustments.
    TNBalanceDefaults(&p, nullptr, 100, 0, 0);
    // Choice 0 picks the average colour pair, the first of the four pairs the balance operator
    // stores.
    p.colourSelect = 1;
    p.colourChoice = 0;
    TNRef<TNLink> params = TNRef<TNLink>::Adopt(new TNLink);
    params->SetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &p);

    auto* reader = new TNBalanceTableReader(0, nullptr);
    auto* readerInputs = new TNObjectArray;
    readerInputs->SetAt(params.Get(), 0);
    TNObjectArray* out = nullptr;
    // The reader's output slot 0 is a link that becomes the balance operator's second input.
    ASSERT_EQ(reader->Connect(&out, nullptr, readerInputs, cache), 0);

    auto* balance = new TNBalanceOperator(0, nullptr);
    auto* balanceInputs = new TNObjectArray;
    balanceInputs->SetAt(image.Get(), 0);
    // Slot 1 takes the reader's link, in place of a plain parameter link.
    balanceInputs->SetAt(out->GetAt(0), 1);
    ASSERT_EQ(balance->Connect(&out, nullptr, balanceInputs, cache), 0);
    // This one shift link goes to both TYPCON and COLMAP as input 2, so what TYPCON marks in it is
    // what COLMAP later reads.
    TNLink* shift = out->GetAtAs<TNLink>(0);

    std::uint8_t conversion[kTNConversionLength] = {};
    // Bytes 0..3 stay zero; from offset 4, one little-endian sample type per channel keeps all
    // three channels as signed 16-bit.
    for (int c = 0; c < 3; ++c) TNPutLE32(conversion + 4 + 4 * c, TN_SAMPLE_INT16);
    TNRef<TNLink> typconParams = TNRef<TNLink>::Adopt(new TNLink);
    typconParams->SetAttribute(TN_TAG_CONVERSION, kTNConversionLength, conversion);
    auto* typcon = new TNTypconOperator(0, nullptr);
    auto* typconInputs = new TNObjectArray;
    typconInputs->SetAt(image.Get(), 0);
    typconInputs->SetAt(typconParams.Get(), 1);
    // TYPCON applies the shifts from this link and marks them applied in its record.
    typconInputs->SetAt(shift, 2);
    ASSERT_EQ(typcon->Connect(&out, nullptr, typconInputs, cache), 0);
    TNImage* shifted = out->GetAtAs<TNImage>(0);

    TNTransformDesc d;
    d.inChannels = d.outChannels = 3;
    d.inType = d.outType = TN_SAMPLE_UINT16;
    d.inSpace = TN_SPACE_DENSITY;
    d.outSpace = TN_SPACE_RGB;
    d.inBits = d.outBits = 16;
    // A zeroed 3 x 3 matrix from the main pool with its diagonal set to 1 gives an identity
    // transform.
    auto* m = static_cast<float*>(TNPoolAlloc(TNMainPool, 9 * sizeof(float), TN_ZERO));
    m[0] = m[4] = m[8] = 1;
    TNRef<TNMatrixTransform> identity = TNRef<TNMatrixTransform>::Adopt(new TNMatrixTransform(&d, m));
    auto* colmap = new TNColmapOperator(0, nullptr);
    auto* colmapInputs = new TNObjectArray;
    colmapInputs->SetAt(shifted, 0);
    colmapInputs->SetAt(identity.Get(), 1);
    // COLMAP reads the same record and finds both shifts already applied.
    colmapInputs->SetAt(shift, 2);
    ASSERT_EQ(colmap->Connect(&out, nullptr, colmapInputs, cache), 0);
    TNImage* result = out->GetAtAs<TNImage>(0);

    // Exposure 635 (the hand-computed estimate 466 plus 169); the average
    // colour (-10, 225) made neutral. TYPCON applied both, so COLMAP's
    // transform gets no shift.
    const std::int64_t add[3] = {635, 10, -225};
    for (std::uint32_t c = 0; c < 3; ++c) {
      std::vector<std::int64_t> want = tnkit::Expected(200, 2, c, TN_SAMPLE_INT16, Steps);
      // The unsigned 16-bit cast wraps negative sums: channel 2 on row 0 is 50 - 225 = -175, which
      // becomes 65361.
      for (auto& v : want) v = static_cast<std::uint16_t>(v + add[c]);
      EXPECT_EQ(tnkit::ReadChannel(result, c), want) << "channel " << c;
    }
    // Neither shift reaches COLMAP's transform.
    EXPECT_EQ(colmap->ExposureShift(), 0);
    EXPECT_EQ(colmap->ColourShift1(), 0);
    TNShiftDescriptor record{};
    // The stored record keeps the measured exposure, with both applied flags set by TYPCON.
    ASSERT_EQ(TNReadShift(shift, &record), 0);
    EXPECT_EQ(record.exposureShift, 635);
    EXPECT_EQ(record.exposureApplied, 1);
    EXPECT_EQ(record.colourApplied, 1);

    TNObject::Destroy(colmap);
    TNObject::Destroy(typcon);
    TNObject::Destroy(balance);
    TNObject::Destroy(reader);
  }
  TNObject::Destroy(cache);
  // Every object the chain created must have been destroyed for the live count to return to its
  // starting value.
  EXPECT_EQ(TNObject::LiveCount, live) << "every object of the chain is gone";
}

}  // namespace
