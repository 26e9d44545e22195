// Look-up tables and the keep-precision switch (its own program: the switch
// stays on for the life of the process): a cube built before the switch
// keeps its halved form and results, one built after is plain, and a halved
// stream is refused.
#include <gtest/gtest.h>

#include <random>

#include "colour/tn_coloroptions.h"
#include "colour_fixture.h"
#include "lut_kit.h"

namespace {

using LutKeepPrecisionTest = ColourTest;

std::uint16_t Values(int o, int a, int b, int c) {
  return static_cast<std::uint16_t>((std::uint32_t(o * 31 + a * 977 + b * 7919 + c * 104729) * 2654435769u) >> 16);
}

TEST_F(LutKeepPrecisionTest, HalvedCubesOnlyWithoutKeepPrecision) {
  ASSERT_FALSE(TNKeepLutPrecision());
  auto before = MakeLut(Desc(3, 3, 5, 5, 16, 16), 17, Values);
  before->Build(17);
  ASSERT_TRUE(before->IsHalved());
  const std::vector<std::uint8_t> halvedStream = StreamOf(*before.Get());
  std::mt19937 rng(2);
  const int n = 5000;
  Planes<std::uint16_t> in(3, 1, n), first(3, 1, n), second(3, 1, n);
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < n; ++x) in.At(c, 0, x) = static_cast<std::uint16_t>(rng());
  before->Run(in.Rows(), first.Rows(), 1, n);

  TNSetKeepLutPrecision();
  before->Run(in.Rows(), second.Rows(), 1, n);
  EXPECT_TRUE(first == second) << "the cube as built decides the results";
  EXPECT_EQ(StatusOf([&] { TNRefObject::Release(ReadStream(halvedStream)); }), TN_SHORT_READ);

  auto after = MakeLut(Desc(3, 3, 5, 5, 16, 16), 17, Values);
  after->Build(17);
  EXPECT_TRUE(after->IsPacked());
  EXPECT_FALSE(after->IsHalved());
  after->Run(in.Rows(), second.Rows(), 1, n);
  for (int x = 0; x < n; ++x)
    ASSERT_NEAR(second.At(0, 0, x), ReferenceOutput(*after.Get(), 0, in.At(0, 0, x), in.At(1, 0, x), in.At(2, 0, x)), 1.0);
}

}  // namespace
