// Colour look-up table transform: grid and table checks, cell positions and
// weights, resampling, every run routine against a double-precision
// trilinear reference in both processor classes, the 8-bit memo against the
// general routine, and the stream form with its refusals.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "colour_fixture.h"
#include "foundation/tn_processor.h"
#include "lut_kit.h"

namespace {

using Routine = TNLutTransform::Routine;

// Fixture for the look-up table tests; several tests switch the processor class off and on around
// a build or a run.
class LutTest : public ColourTest {
 protected:
  // Turns the processor class switch back on before the base teardown, so a test that stops on a
  // failed assertion while the switch is off cannot leave later tests in the plain class.
  void TearDown() override {
    TNSetMMX(true);
    ColourTest::TearDown();
  }
};

// Fixed pseudo-random 16-bit value per output and grid point: a weighted sum of the coordinates is
// multiplied with 32-bit wrap-around, and the top 16 bits are kept, so neighbouring points differ
// widely and every run sees the same tables.
std::uint16_t Noise(int o, int a, int b, int c) {
  std::uint32_t h = std::uint32_t(o * 7919 + a * 104729 + b * 1299709 + c * 15485863) * 2654435769u;
  return static_cast<std::uint16_t>(h >> 16);
}

TEST_F(LutTest, GridsTablesAndTypesAreChecked) {
  TNTransformDesc two = Desc(2, 3, 5, 5, 16, 16);
  // A transform with two inputs is refused when it is constructed, before any table or build.
  EXPECT_EQ(StatusOf([&] { TNLutTransform t(&two); }), TN_NOT_SUPPORTED);

  // Grid size and input bits against the status Build reports: 0 accepts, 22 refuses. With 16-bit
  // input 17 and 33 are accepted and 16, 1, 0, -1 and 513 are not; with 8-bit input 2, 3 and 65
  // are accepted.
  struct Case {
    std::int32_t g;
    int inBits;
    int status;
  } cases[] = {{17, 16, 0}, {33, 16, 0}, {2, 8, 0}, {3, 8, 0}, {65, 8, 0},  //
               {16, 16, 22}, {1, 16, 22}, {0, 16, 22}, {-1, 16, 22},
               {33, 4, 22},  // a cell narrower than one input value
               {513, 16, 22}};
  for (const Case& c : cases) {
    // Every case starts from 2-point tables, so Build has to resample them onto c.g points before
    // it can check anything else.
    auto lut = MakeLut(Desc(3, 3, 5, 5, c.inBits, 16), 2, Noise);
    EXPECT_EQ(StatusOf([&] { lut->Build(c.g); }), c.status) << "g " << c.g << " bits " << c.inBits;
  }
  // Sample type pairs without a routine.
  for (int outType : {4, 6}) {
    // Input type 5 with output types 4 or 6 constructs fine but has no run routine, so the refusal
    // only comes from Build.
    auto lut = MakeLut(Desc(3, 3, 5, outType, 16, 16), 2, Noise);
    EXPECT_EQ(StatusOf([&] { lut->Build(17); }), TN_NOT_SUPPORTED);
  }

  TNTransformDesc d = Desc(3, 2, 5, 5, 16, 16);
  TNRef<TNLutTransform> lut = TNRef<TNLutTransform>::Adopt(new TNLutTransform(&d));
  // With two outputs and no table set yet, Build reports the missing tables instead of building.
  EXPECT_EQ(StatusOf([&] { lut->Build(17); }), TN_CURVE_MISSING);
  // A 2 x 2 x 2 table of sample type 5, the type the other tables here are widened to.
  TNTableRecord* t0 = TNNewTable(2, 2, 2, 5);
  lut->SetTable(t0, 0);
  TNTableRecord* other = TNNewTable(2, 2, 2, 5);
  // A slot that already holds a table refuses a second one.
  EXPECT_EQ(StatusOf([&] { lut->SetTable(other, 0); }), TN_NOT_SUPPORTED) << "slot taken";
  // Slot 2 is beyond the two outputs of this transform.
  EXPECT_EQ(StatusOf([&] { lut->SetTable(other, 2); }), TN_CHANNELS);
  // The same record cannot fill two slots.
  EXPECT_EQ(StatusOf([&] { lut->SetTable(t0, 1); }), TN_TABLE_SHARED);
  // A different record whose data pointer is t0's also counts as shared, so the check compares the
  // value storage and not only the records; the pointer is restored right after.
  void* data = other->data;
  other->data = t0->data;
  EXPECT_EQ(StatusOf([&] { lut->SetTable(other, 1); }), TN_TABLE_SHARED);
  other->data = data;
  // A table with two dimensions does not fit three inputs.
  other->dimCount = 2;
  EXPECT_EQ(StatusOf([&] { lut->SetTable(other, 1); }), TN_CHANNELS);
  other->dimCount = 3;
  // Sample type 4 is refused for a table, while type 5 is accepted once it is restored.
  other->sampleType = 4;
  EXPECT_EQ(StatusOf([&] { lut->SetTable(other, 1); }), TN_NOT_SUPPORTED);
  other->sampleType = 5;
  // Both slots are now filled, so Build can run.
  lut->SetTable(other, 1);
  // Writing needs a built transform.
  EXPECT_EQ(StatusOf([&] { lut->Write(nullptr); }), TN_NOT_BUILT);
  lut->Build(17);
  // A look-up table cannot be inverted, and a built one of noise tables is not an identity.
  EXPECT_EQ(StatusOf([&] { lut->Invert(); }), TN_NOT_SUPPORTED);
  EXPECT_FALSE(lut->IsIdentity());
}

// Which run routine Build selects: Fast8 only for three 8-bit inputs and outputs with 8 bits each;
// a fourth output or 7 output bits falls back to General8To8. Fast16 needs 16 input bits at grid
// 17; grid 33 or 15 bits gives General16To16.
TEST_F(LutTest, RoutinesFollowTypesBitsAndGrid) {
  struct Case {
    TNTransformDesc desc;
    std::int32_t g;
    Routine routine;
  } cases[] = {
      {Desc(3, 3, 3, 3, 8, 8), 17, Routine::Fast8},       {Desc(3, 4, 3, 3, 8, 8), 17, Routine::General8To8},
      {Desc(3, 3, 3, 3, 8, 7), 17, Routine::General8To8}, {Desc(3, 3, 3, 5, 8, 16), 17, Routine::General8To16},
      {Desc(3, 3, 5, 5, 16, 16), 17, Routine::Fast16},    {Desc(3, 3, 5, 5, 16, 16), 33, Routine::General16To16},
      {Desc(3, 3, 5, 5, 15, 16), 17, Routine::General16To16}, {Desc(3, 3, 5, 3, 16, 8), 17, Routine::General16To8},
  };
  for (const Case& c : cases) {
    // Tables are made on 5 points, so each build also resamples them onto c.g.
    auto lut = MakeLut(c.desc, 5, Noise);
    lut->Build(c.g);
    EXPECT_EQ(lut->SelectedRoutine(), c.routine);
    // The fast 16-bit routine moves the tables into the packed cube.
    EXPECT_EQ(lut->IsPacked(), c.routine == Routine::Fast16);
  }
}

// Cell and weight for 8-bit input on 17 points: cells are 16 input values wide and weights count
// in 128ths, so position 15 in cell 15 (input 255) weighs 120 and position 3 (input 83) weighs 24.
TEST_F(LutTest, EightBitInputFindsCellsAndWeights) {
  // Output 2 holds the input-2 coordinate of each grid point (0, 16, ..., 255).
  auto lut = MakeLut(Desc(3, 3, 3, 3, 8, 8), 17, [](int o, int, int, int c) -> std::uint16_t {
    // Output 2 rises 16 per grid step along input 2 and is capped at 255 on the last point.
    return o == 2 ? std::min(c * 16, 255) : 0;
  });
  lut->Build(17);
  EXPECT_EQ(lut->CellOf(255), 15u);
  EXPECT_EQ(lut->Weight(lut->PositionOf(255)), 120);
  EXPECT_EQ(lut->Weight(lut->PositionOf(16 * 5 + 3)), 24);
  Planes<std::uint8_t> in(3, 1, 17), out(3, 1, 17);
  for (int x = 0; x < 17; ++x) {
    in.At(0, 0, x) = in.At(1, 0, x) = 77;
    in.At(2, 0, x) = static_cast<std::uint8_t>(std::min(x * 16, 255));
  }
  // Inputs x times 16 sit on grid points with weight 0, so the first 16 outputs come back exactly.
  lut->Run(in.Rows(), out.Rows(), 1, 17);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(out.At(2, 0, x), x * 16);
  // Input 255 lies in cell 15 between 240 and 255: 240 + 15 x 120 / 128 = 254.06, so the result is
  // 254 and not 255.
  EXPECT_EQ(out.At(2, 0, 16), 254) << "cell 15, weight 120 of 128";

  // With 16-bit input on 17 points, cells are 4096 values wide and the weight equals the position,
  // so 65535 lands in cell 15 with weight 4095.
  auto wide = MakeLut(Desc(3, 3, 5, 5, 16, 16), 17, Noise);
  wide->Build(17);
  EXPECT_EQ(wide->CellOf(65535), 15u);
  EXPECT_EQ(wide->Weight(4095), 4095);
}

TEST_F(LutTest, CoarseTablesAreResampledAndRecordedAsBuilt) {
  // An affine table on 9 points resamples onto 17 points to the same plane.
  const auto affine = [](int o, int a, int b, int c) -> std::uint16_t {
    const double x = a / 8.0, y = b / 8.0, z = c / 8.0;
    return static_cast<std::uint16_t>(std::lround(65535 * (0.2 * x + 0.5 * y + 0.3 * z) * (o + 1) / 3));
  };
  // 9-point tables with 16-bit values, built onto 17 points.
  auto lut = MakeLut(Desc(3, 3, 3, 5, 8, 16), 9, affine);
  // The same plane as 8-bit values (its top byte) in 8-bit tables, to show how resampling widens
  // them.
  auto eight = MakeLut(Desc(3, 3, 3, 5, 8, 16), 9, [&](int o, int a, int b, int c) -> std::uint16_t {
    return affine(o, a, b, c) >> 8;
  }, TN_SAMPLE_UINT8);
  lut->Build(17);
  eight->Build(17);
  for (int o = 0; o < 3; ++o) {
    // After the build each table is recorded as the built 17-point cube of sample type 5, whatever
    // its source points and type.
    const TNTableRecord& t = *lut->Table(o);
    EXPECT_EQ(t.sampleType, 5u);
    EXPECT_EQ(t.dims[0], 17u);
    EXPECT_EQ(t.dims[2], 17u);
    EXPECT_EQ(eight->Table(o)->sampleType, 5u) << "8-bit values widened";
  }
  // Grid point j sits at input j x 16, i.e. source coordinate j x 16 x 8 / 255.
  for (int j = 0; j < 17; ++j) {
    // For j = 8: 128 x 8 / 255 = 4.016 source units, x = 0.502 and expect = 32896; output 0
    // carries a third of that. For j = 16 the coordinate 8.03 is capped at the source's last
    // point.
    const double x = std::min(j * 16.0 * 8 / 255, 8.0) / 8.0;
    const double expect = 65535 * (0.2 * x + 0.5 * x + 0.3 * x);
    // Output 0 is the plane times 1/3, so the grid value is tripled and so is the 1.5-code
    // tolerance.
    EXPECT_NEAR(lut->GridValue(0, j, j, j) * 3.0, expect, 3.0 * 1.5) << "point " << j;
  }
  EXPECT_EQ(lut->GridValue(2, 16, 16, 16), affine(2, 8, 8, 8)) << "the last point is the source's last";
  // Input 255 maps onto source point 8, and the widened 8-bit value keeps its size instead of
  // being scaled up to 16 bits.
  EXPECT_EQ(eight->GridValue(1, 0, 16, 0), affine(1, 0, 8, 0) >> 8);
}

// One build checked against the trilinear reference: its type pairs and bits, the grid, the
// routine Build must select, whether it is built with the processor class on, and the strict bound
// on the worst difference in output codes.
struct RoutineCase {
  TNTransformDesc desc;
  std::int32_t g;
  Routine routine;
  bool halve;  // built with MMX on (16-bit fast routine: halved cube)
  double bound;
};

TEST_F(LutTest, EveryRoutineMatchesTheTrilinearReference) {
  const RoutineCase cases[] = {
      {Desc(3, 3, 3, 3, 8, 8), 17, Routine::Fast8, false, 1},
      {Desc(3, 3, 3, 3, 8, 8), 33, Routine::Fast8, false, 1},
      {Desc(3, 4, 3, 3, 8, 8), 17, Routine::General8To8, false, 1},
      {Desc(3, 3, 3, 5, 8, 16), 17, Routine::General8To16, false, 1},
      {Desc(3, 3, 3, 5, 8, 16), 33, Routine::General8To16, false, 1},
      {Desc(3, 3, 5, 5, 16, 16), 17, Routine::Fast16, false, 1},
      // Each of the three doubled, floored steps may lose up to 2 halved
      // units, and halving loses the lowest bit: under 13 codes.
      {Desc(3, 3, 5, 5, 16, 16), 17, Routine::Fast16, true, 13},
      {Desc(3, 3, 5, 5, 16, 16), 33, Routine::General16To16, false, 1},
      {Desc(3, 3, 5, 5, 12, 16), 17, Routine::General16To16, false, 1},
      {Desc(3, 2, 5, 3, 16, 8), 17, Routine::General16To8, false, 1},
  };
  std::mt19937 rng(7);
  for (const RoutineCase& rc : cases) {
    // Tables for 8-bit outputs, by type or by bits, take the top byte of the noise so every value
    // fits the output.
    const bool eightBitOut = rc.desc.outType == TN_SAMPLE_UINT8;
    const auto value = [&](int o, int a, int b, int c) -> std::uint16_t {
      return eightBitOut || rc.desc.outBits == 8 ? Noise(o, a, b, c) >> 8 : Noise(o, a, b, c);
    };
    // Only the class in effect at Build decides whether the 16-bit fast routine halves its cube;
    // it is turned back on for the runs.
    TNSetMMX(rc.halve);
    auto lut = MakeLut(rc.desc, std::uint32_t(rc.g), value);
    lut->Build(rc.g);
    TNSetMMX(true);
    ASSERT_EQ(lut->SelectedRoutine(), rc.routine);
    // Fast16 cases built with the class off must come out plain, not halved.
    ASSERT_EQ(lut->IsHalved(), rc.halve);
    const bool wideIn = rc.desc.inType == TN_SAMPLE_UINT16;
    const int n = 20000;
    const std::uint32_t top = wideIn ? 65535 : 255;
    // Corners, cell edges and random values; inputs above 2^inBits - 1 count as the largest.
    std::vector<std::uint32_t> values[3];
    for (int c = 0; c < 3; ++c)
      for (int x = 0; x < n; ++x)
        values[c].push_back(x < 8 ? ((x >> c) & 1) * top : x < 64 ? (rng() % 17) * ((top + 1) / 16) - (x & 1) : rng() % (top + 1));
    // The same build runs in both processor classes against the same reference.
    for (bool simd : {true, false}) {
      TNSetMMX(simd);
      double worst = 0;
      if (wideIn) {
        Planes<std::uint16_t> in(3, 1, n);
        for (int c = 0; c < 3; ++c)
          for (int x = 0; x < n; ++x) in.At(c, 0, x) = static_cast<std::uint16_t>(std::min(values[c][x], top));
        if (eightBitOut) {
          Planes<std::uint8_t> out(rc.desc.outChannels, 1, n);
          lut->Run(in.Rows(), out.Rows(), 1, n);
          for (int o = 0; o < rc.desc.outChannels; ++o)
            for (int x = 0; x < n; ++x)
              worst = std::max(worst, std::fabs(out.At(o, 0, x) - ReferenceOutput(*lut.Get(), o, in.At(0, 0, x), in.At(1, 0, x), in.At(2, 0, x))));
        } else {
          Planes<std::uint16_t> out(rc.desc.outChannels, 1, n);
          lut->Run(in.Rows(), out.Rows(), 1, n);
          for (int o = 0; o < rc.desc.outChannels; ++o)
            for (int x = 0; x < n; ++x)
              worst = std::max(worst, std::fabs(out.At(o, 0, x) - ReferenceOutput(*lut.Get(), o, in.At(0, 0, x), in.At(1, 0, x), in.At(2, 0, x))));
          // The halved kernel's plain form must match the output of the class in effect bit for
          // bit, and its outputs are even, checked here on output 1.
          if (rc.halve) {
            Planes<std::uint16_t> plain(rc.desc.outChannels, 1, n);
            lut->RunHalvedPlain(in.Rows(), plain.Rows(), 1, n);
            EXPECT_TRUE(plain == out) << "halved kernel: SIMD and plain forms agree (simd " << simd << ")";
            for (int x = 0; x < n; ++x) EXPECT_EQ(out.At(1, 0, x) % 2, 0);
          }
        }
      } else {
        Planes<std::uint8_t> in(3, 1, n);
        for (int c = 0; c < 3; ++c)
          for (int x = 0; x < n; ++x) in.At(c, 0, x) = static_cast<std::uint8_t>(values[c][x]);
        // Generic over the output plane type, so 8-bit and 16-bit outputs share the run and the
        // comparison.
        const auto check = [&](auto& out) {
          lut->Run(in.Rows(), out.Rows(), 1, n);
          for (int o = 0; o < rc.desc.outChannels; ++o)
            for (int x = 0; x < n; ++x)
              worst = std::max(worst, std::fabs(out.At(o, 0, x) - ReferenceOutput(*lut.Get(), o, in.At(0, 0, x), in.At(1, 0, x), in.At(2, 0, x))));
        };
        if (rc.desc.outType == TN_SAMPLE_UINT8) {
          Planes<std::uint8_t> out(rc.desc.outChannels, 1, n);
          check(out);
        } else {
          Planes<std::uint16_t> out(rc.desc.outChannels, 1, n);
          check(out);
        }
      }
      // The bound is strict: a bound of 1 means every output is within less than a code of the
      // reference.
      EXPECT_LT(worst, rc.bound) << "routine " << int(rc.routine) << " g " << rc.g << " simd " << simd;
    }
  }
}

// 8-bit input with three outputs runs a vector kernel where the processor
// allows it: equal to the plain routine to the last bit, on every input value
// of every axis, cell edges, rows of 1 to 9 samples (the kernel takes four at
// a time) and tables that use the whole 16-bit range or wrap an 8-bit cast.
TEST_F(LutTest, EightBitVectorKernelEqualsThePlainRoutine) {
  // Per case the type pairs and bits, the grid, and whether the tables use the jumpy full-range
  // values or noise reduced to 8 bits.
  struct Case {
    TNTransformDesc desc;
    std::int32_t g;
    bool fullRange;
  } cases[] = {
      {Desc(3, 3, 3, 5, 8, 16), 17, true},  {Desc(3, 3, 3, 5, 8, 16), 33, true},
      {Desc(3, 3, 3, 5, 8, 16), 2, true},   {Desc(3, 3, 3, 5, 6, 16), 17, true},
      {Desc(3, 3, 3, 3, 8, 7), 17, false},  {Desc(3, 3, 3, 3, 8, 7), 9, true},
  };
  // Neighbouring points jump between 0 and 65535, which stresses any rounding or cast in the
  // kernel.
  const auto extreme = [](int o, int a, int b, int c) -> std::uint16_t {
    // Neighbours jump between 0 and 65535 in places.
    return (a + b + c + o) % 3 == 0 ? 65535 : (a * b + c) % 5 == 0 ? 0 : Noise(o, a, b, c);
  };
  std::mt19937 rng(11);
  for (const Case& k : cases) {
    auto lut = MakeLut(k.desc, std::uint32_t(k.g), k.fullRange ? std::function<std::uint16_t(int, int, int, int)>(extreme)
                                                                : [](int o, int a, int b, int c) {
                                                                    return std::uint16_t(Noise(o, a, b, c) >> 8);
                                                                  });
    lut->Build(k.g);
    // Three blocks of 65536 samples, one per input axis.
    const int n = 3 * 65536;
    Planes<std::uint8_t> in(3, 1, n);
    for (int x = 0; x < n; ++x) {
      // Every value on each axis against random others, then random triples.
      const int axis = x / 65536, v = x % 256;
      // In the first 256 samples of block axis, that axis sweeps every value 0 to 255 against
      // random others; all other samples are random triples.
      for (int c = 0; c < 3; ++c) in.At(c, 0, x) = static_cast<std::uint8_t>(c == axis && x % 65536 < 256 ? v : rng());
    }
    // Runs the first length samples once with the vector class and once plain, on the same built
    // table, and reports whether the outputs are equal; the class is left on afterwards.
    const auto run = [&](auto sample, int length) {
      using T = decltype(sample);
      Planes<T> simd(3, 1, length), plain(3, 1, length);
      TNSetMMX(true);
      lut->Run(in.Rows(), simd.Rows(), 1, length);
      TNSetMMX(false);
      lut->Run(in.Rows(), plain.Rows(), 1, length);
      TNSetMMX(true);
      return simd == plain;
    };
    // Lengths around the kernel's four samples per step check the tails, and n checks the full
    // sweep.
    for (int length : {1, 2, 3, 4, 5, 7, 8, 9, n}) {
      const bool same = k.desc.outType == TN_SAMPLE_UINT8 ? run(std::uint8_t{}, length) : run(std::uint16_t{}, length);
      EXPECT_TRUE(same) << "g " << k.g << " bits " << int(k.desc.inBits) << " out type " << k.desc.outType
                        << " length " << length;
    }
  }
}

TEST_F(LutTest, SixteenBitInputsBeyondTheirBitsCountAsTheLargest) {
  // 12 input bits: the table's range ends at 4095.
  auto lut = MakeLut(Desc(3, 3, 5, 5, 12, 16), 17, Noise);
  lut->Build(17);
  Planes<std::uint16_t> in(3, 1, 2), out(3, 1, 2);
  for (int c = 0; c < 3; ++c) {
    in.At(c, 0, 0) = 4095;
    in.At(c, 0, 1) = 65535;
  }
  lut->Run(in.Rows(), out.Rows(), 1, 2);
  for (int o = 0; o < 3; ++o) {
    // 65535 gives the same output as 4095, and both match the reference at the top of the range to
    // within a code.
    EXPECT_EQ(out.At(o, 0, 1), out.At(o, 0, 0));
    EXPECT_NEAR(out.At(o, 0, 0), ReferenceOutput(*lut.Get(), o, 4095, 4095, 4095), 1.0);
  }
}

TEST_F(LutTest, HalvedCubeKeepsItsFormWhenTheClassChanges) {
  auto lut = MakeLut(Desc(3, 3, 5, 5, 16, 16), 17, Noise);
  // Built with the class on, the 17-point 16-bit cube is halved.
  lut->Build(17);
  ASSERT_TRUE(lut->IsHalved());
  std::mt19937 rng(3);
  Planes<std::uint16_t> in(3, 1, 4096), simd(3, 1, 4096), plain(3, 1, 4096);
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < 4096; ++x) in.At(c, 0, x) = static_cast<std::uint16_t>(rng());
  lut->Run(in.Rows(), simd.Rows(), 1, 4096);
  // Running the halved cube with the class off must still use its halved kernel, so both runs
  // agree bit for bit.
  TNSetMMX(false);
  lut->Run(in.Rows(), plain.Rows(), 1, 4096);
  EXPECT_TRUE(simd == plain) << "a halved cube is never read as a plain one";
}

// The 8-bit fast routine runs rows of few colours through its memo and
// interpolates the rows of many without it (by the vector kernel where the
// processor allows it): in both processor classes its results are the
// general routine's, through a band of few colours, one of random pixels and
// one of few colours again, handed over in strips of 1 to 40 rows; with
// tables of 8-bit values and of 16-bit ones that wrap the 8-bit cast.
TEST_F(LutTest, MemoAndItsBypassGiveTheGeneralRoutinesResults) {
  // Tables of 8-bit values and full 16-bit noise, the latter wrapping when cast to 8 bits.
  const std::function<std::uint16_t(int, int, int, int)> tables[] = {
      [](int o, int a, int b, int c) { return std::uint16_t(Noise(o, a, b, c) >> 8); }, Noise};
  // A row length that is not a multiple of four leaves a tail for the kernel in every row.
  const int rows = 600, n = 701;  // not a multiple of the kernel's four
  std::mt19937 rng(11);
  // 300 random colours, each packed as three bytes of a 32-bit value.
  std::vector<std::uint32_t> palette(300);
  for (auto& p : palette) p = rng();
  Planes<std::uint8_t> in(3, rows, n);
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < n; ++x) {
      // Black first: its key is 0.
      const std::uint32_t v = r + x == 0 ? 0 : r >= 200 && r < 400 ? rng() : palette[rng() % palette.size()];
      for (int c = 0; c < 3; ++c) in.At(c, r, x) = static_cast<std::uint8_t>(v >> (8 * c));
    }
  for (const std::int32_t g : {17, 33}) {
    for (const auto& value : tables) {
      // The general routine runs the same three tables with a fourth output.
      auto general = MakeLut(Desc(3, 4, 3, 3, 8, 8), std::uint32_t(g), value);
      general->Build(g);
      ASSERT_EQ(general->SelectedRoutine(), Routine::General8To8);
      Planes<std::uint8_t> expect(4, rows, n);
      general->Run(in.Rows(), expect.Rows(), rows, n);
      for (const bool simd : {true, false}) {
        TNSetMMX(simd);
        // A new fast transform is built in each class, so each memo starts empty.
        auto fast = MakeLut(Desc(3, 3, 3, 3, 8, 8), std::uint32_t(g), value);
        fast->Build(g);
        ASSERT_EQ(fast->SelectedRoutine(), Routine::Fast8);
        Planes<std::uint8_t> got(3, rows, n);
        // Strips of 1, 8, 15, 22, 29, 36, 43, 10, 17 rows and so on, with the last one cut to the
        // rows left.
        for (int r = 0, strip = 1; r < rows; r += strip, strip = strip % 40 + 7) {
          const int count = std::min(strip, rows - r);
          // Each channel's row pointers are moved to row r, so each call sees only its strip.
          const TNChannelRows from[3] = {in.Rows()[0] + r, in.Rows()[1] + r, in.Rows()[2] + r};
          const TNChannelRows to[3] = {got.Rows()[0] + r, got.Rows()[1] + r, got.Rows()[2] + r};
          fast->Run(from, to, count, n);
        }
        for (int r = 0; r < rows; ++r)
          for (int o = 0; o < 3; ++o)
            ASSERT_EQ(got.Row(o, r), expect.Row(o, r))
                << "g " << g << " simd " << simd << " row " << r << " output " << o;
        // The black pixel's key is 0, so its output must not come from an unfilled memo entry.
        EXPECT_NE(got.At(0, 0, 0) | got.At(1, 0, 0) | got.At(2, 0, 0), 0)
            << "black is interpolated, not read from an empty entry";
      }
    }
  }
}

// Writes, reads back and compares results and the second stream.
void ExpectRoundTrip(TNLutTransform& lut, int inType) {
  // The stream of the transform, read back and written again, must give the same bytes.
  const std::vector<std::uint8_t> first = StreamOf(lut);
  TNRef<TNTransform> back = TNRef<TNTransform>::Adopt(ReadStream(first));
  ASSERT_TRUE(back);
  EXPECT_EQ(StreamOf(*back.Get()), first);
  std::mt19937 rng(5);
  const int n = 3000;
  // The copy that was read back must then give the same outputs as the original for the same
  // random inputs.
  if (inType == TN_SAMPLE_UINT8) {
    Planes<std::uint8_t> in(3, 1, n), a(3, 1, n), b(3, 1, n);
    for (int c = 0; c < 3; ++c)
      for (int x = 0; x < n; ++x) in.At(c, 0, x) = static_cast<std::uint8_t>(rng());
    lut.Run(in.Rows(), a.Rows(), 1, n);
    back->Run(in.Rows(), b.Rows(), 1, n);
    EXPECT_TRUE(a == b);
  } else {
    Planes<std::uint16_t> in(3, 1, n), a(3, 1, n), b(3, 1, n);
    for (int c = 0; c < 3; ++c)
      for (int x = 0; x < n; ++x) in.At(c, 0, x) = static_cast<std::uint16_t>(rng());
    lut.Run(in.Rows(), a.Rows(), 1, n);
    back->Run(in.Rows(), b.Rows(), 1, n);
    EXPECT_TRUE(a == b);
  }
}

TEST_F(LutTest, StreamsRoundTripPackedHalvedAndUnpacked) {
  // 9-point tables resampled onto 17 and built with the class on, so the cube ends up halved.
  auto halved = MakeLut(Desc(3, 3, 5, 5, 16, 16), 9, Noise);  // resampled, then packed
  halved->Build(17);
  ASSERT_TRUE(halved->IsHalved());
  ExpectRoundTrip(*halved.Get(), TN_SAMPLE_UINT16);
  const auto bytes = StreamOf(*halved.Get());
  // 38 bytes ahead of the values and then eight per grid point of the 17-point cube.
  EXPECT_EQ(bytes.size(), 38u + 17 * 17 * 17 * 8);

  // With the class off the fast routine still packs its cube but does not halve it.
  TNSetMMX(false);
  auto packed = MakeLut(Desc(3, 3, 5, 5, 16, 16), 17, Noise);
  packed->Build(17);
  ASSERT_TRUE(packed->IsPacked());
  ASSERT_FALSE(packed->IsHalved());
  ExpectRoundTrip(*packed.Get(), TN_SAMPLE_UINT16);
  // A halved cube cannot be read where its kernel cannot run.
  int detail = 0;
  // The halved stream written earlier is refused while the class is off; the detail is not
  // compared.
  EXPECT_EQ(StatusAndDetail([&] { TNRefObject::Release(ReadStream(bytes)); }, &detail), TN_SHORT_READ);
  TNSetMMX(true);

  // 8-bit tables on 5 points built onto 33 stay unpacked, since only the fast 16-bit routine
  // packs.
  auto unpacked = MakeLut(Desc(3, 3, 3, 3, 8, 8), 5, Noise, TN_SAMPLE_UINT8);
  unpacked->Build(33);
  ExpectRoundTrip(*unpacked.Get(), TN_SAMPLE_UINT8);
}

TEST_F(LutTest, DamagedStreamsAreRefusedBeforeAllocating) {
  // Two outputs on 3 points keep the stream small and its offsets fixed.
  auto lut = MakeLut(Desc(3, 2, 5, 5, 16, 16), 3, Noise);
  lut->Build(3);
  const std::vector<std::uint8_t> good = StreamOf(*lut.Get());
  // Byte offsets in the stream: the grid at 32, the packed flag at 36 and the halved flag at 37,
  // and the first table record at 38, with its axis count at +4, its three axis sizes at +8, +12
  // and +16 and its sample type at +40.
  constexpr std::size_t kGrid = 32, kFlags = 36, kRecord = 38;
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    int status, detail;
  } cases[] = {
      {"grid 16", [](auto& b) { PutLE32At(b, kGrid, 16); }, 66, 203},
      {"grid 1", [](auto& b) { PutLE32At(b, kGrid, 1); }, 66, 203},
      {"grid 2^31", [](auto& b) { PutLE32At(b, kGrid, 0x80000001u); }, 66, 203},
      {"packed without the fast routine", [](auto& b) { b[kFlags] = 1; }, 66, 203},
      {"halved without packing", [](auto& b) { b[kFlags + 1] = 1; }, 66, 203},
      {"flag 2", [](auto& b) { b[kFlags] = 2; }, 66, 203},
      {"two axes", [](auto& b) { PutLE32At(b, kRecord + 4, 2); }, 66, 203},
      {"axis of 0", [](auto& b) { PutLE32At(b, kRecord + 12, 0); }, 66, 203},
      {"axis of 258", [](auto& b) { PutLE32At(b, kRecord + 8, 258); }, 66, 203},
      {"huge product", [](auto& b) {
         // Each axis of 257 passes on its own, but their product is refused before any storage is
         // allocated.
         for (int a = 0; a < 3; ++a) PutLE32At(b, kRecord + 8 + 4 * a, 257);
       }, 66, 203},
      {"8-bit values", [](auto& b) { PutLE32At(b, kRecord + 40, 3); }, 66, 203},
      {"short record", [](auto& b) { b.resize(kRecord + 20); }, 66, -2},
      {"short values", [](auto& b) { b.resize(b.size() - 3); }, 66, 204},
      {"tag", [](auto& b) { b[28] = 'Y'; }, 66, 203},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes);
    // Clearing the last error first makes the detail the one from this read.
    TNLastError::Clear();
    int detail = 0;
    EXPECT_EQ(StatusAndDetail([&] { TNRefObject::Release(ReadStream(bytes)); }, &detail), c.status) << c.what;
    // Cases marked -2 are checked by status alone.
    if (c.detail != -2) {
      EXPECT_EQ(detail, c.detail) << c.what;
    }
  }
  // A table on other points than the grid is resampled when read.
  std::vector<std::uint8_t> coarse = good;
  // The grid says 2 while the table record holds 3 points, so reading resamples the table onto the
  // stream's 2-point grid.
  PutLE32At(coarse, kGrid, 2);
  TNRef<TNTransform> back = TNRef<TNTransform>::Adopt(ReadStream(coarse));
  ASSERT_TRUE(back);
  EXPECT_EQ(static_cast<TNLutTransform&>(*back.Get()).Table(0)->dims[0], 2u);
}

}  // namespace
