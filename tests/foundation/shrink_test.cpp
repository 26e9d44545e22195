// The block coefficient shrink and the per-block DC set.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "foundation/tn_shrink.h"

namespace {

// A plane of 32-bit coefficients with its row pointers.
struct Plane {
  std::size_t width, height;
  std::vector<std::int32_t> data;
  std::vector<std::int32_t*> rows;
  Plane(std::size_t w, std::size_t h, std::int32_t fill = 0) : width(w), height(h), data(w * h, fill) {
    for (std::size_t y = 0; y < h; ++y) rows.push_back(data.data() + y * w);
  }
  std::int32_t& at(std::size_t x, std::size_t y) { return data[y * width + x]; }
};

// Fixture: one row of two 8x8 blocks, unit weights, levels {1, 2}, a gain
// table of 10 entries (gain k = k / 10, gain 0 = 0).
class Shrink : public ::testing::Test {
 protected:
  Shrink() : in(16, 8), out(16, 8, -99) {
    for (auto& row : weightRows) row.fill(1.0f);
    for (std::size_t u = 0; u < 8; ++u) weightPtrs[u] = weightRows[u].data();
    for (int k = 0; k < 10; ++k) gains[k] = k / 10.0f;
    tables.weights = weightPtrs;
    tables.levels = levels;
    tables.levelCount = 2;
    tables.gains = gains;
    tables.gainCount = 10;
  }
  void Run() {
    const std::int16_t* mapRows[] = {map};
    ShrinkBlocksTable(in.rows.data(), mapRows, out.rows.data(), tables, 16, 8);
  }

  Plane in, out;
  std::array<std::array<float, 8>, 8> weightRows{};
  const float* weightPtrs[8]{};
  float levels[2] = {1.0f, 2.0f};
  float gains[10]{};
  std::int16_t map[2] = {0, 0};
  TNShrinkTables tables;
};

TEST_F(Shrink, ZeroStaysZero) {
  Run();
  for (std::int32_t v : out.data) EXPECT_EQ(v, 0);
}

TEST_F(Shrink, GainIsLookedUpFromTheRoundedIndex) {
  in.at(3, 2) = 4;      // k = 4: 4 x 0.4 = 1.6 -> 2
  in.at(1, 0) = -5;     // k = 5: -5 x 0.5 = -2.5 -> -2 (ties to even)
  in.at(9, 0) = 3;      // second block, level 2: k = 6: 3 x 0.6 = 1.8 -> 2
  map[1] = 1;
  Run();
  EXPECT_EQ(out.at(3, 2), 2);
  EXPECT_EQ(out.at(1, 0), -2);
  EXPECT_EQ(out.at(9, 0), 2);
}

TEST_F(Shrink, NegativeMapValueTakesTheLastLevel) {
  // -1 sign-extended and shifted right logically is far past the table.
  map[0] = -1;
  tables.shift = 4;
  in.at(0, 0) = 3;  // level 2: k = 6 -> 3 x 0.6 = 1.8 -> 2 (level 1 would give k = 3 -> 1)
  Run();
  EXPECT_EQ(out.at(0, 0), 2);
}

TEST_F(Shrink, IndexAtTheGainCountPassesThrough) {
  in.at(2, 2) = 10;            // k = 10 = count
  in.at(3, 3) = 2000000001;    // huge: no index overflow, passed through exactly
  in.at(4, 4) = -7;            // level 2: k = 14
  map[0] = 1;
  Run();
  EXPECT_EQ(out.at(2, 2), 10);
  EXPECT_EQ(out.at(3, 3), 2000000001);
  EXPECT_EQ(out.at(4, 4), -7);
}

TEST_F(Shrink, GainZeroClearsSmallCoefficients) {
  levels[0] = 0.4f;  // |1 x 0.4| rounds to index 0
  in.at(5, 6) = 1;
  Run();
  EXPECT_EQ(out.at(5, 6), 0);
}

TEST_F(Shrink, WeightsAndScaleAreByFrequency) {
  weightRows[2][5] = 2.0f;  // k = 3 x 2 = 6 instead of 3
  in.at(5, 2) = 3;
  in.at(5, 3) = 3;
  std::vector<float> scale(64, 1.0f);
  scale[3 * 8 + 5] = 10.0f;
  const std::int16_t* mapRows[] = {map};
  ShrinkBlocksTableScaled(in.rows.data(), mapRows, out.rows.data(), tables, 16, 8, scale.data());
  EXPECT_EQ(out.at(5, 2), 2);   // 3 x 0.6 = 1.8
  EXPECT_EQ(out.at(5, 3), 9);   // 3 x 0.3 x 10
  // In place: input and output rows the same.
  ShrinkBlocksTable(in.rows.data(), mapRows, in.rows.data(), tables, 16, 8);
  EXPECT_EQ(in.at(5, 2), 2);
  EXPECT_EQ(in.at(5, 3), 1);    // 3 x 0.3 = 0.9
}

TEST(SetBlockDc, SetsOnlyTheFirstCoefficientOfEachBlock) {
  Plane out(16, 16, 5);
  std::int32_t values[2][2] = {{10, -10}, {3, 2000000000}};
  const std::int32_t* valueRows[] = {values[0], values[1]};
  SetBlockDc(out.rows.data(), valueRows, 16, 16, 2.5f);
  EXPECT_EQ(out.at(0, 0), 25);
  EXPECT_EQ(out.at(8, 0), -25);
  EXPECT_EQ(out.at(0, 8), 7);            // 7.5 truncated
  EXPECT_EQ(out.at(8, 8), 2147483647);   // held, not overflowed
  EXPECT_EQ(out.at(1, 0), 5);
  EXPECT_EQ(out.at(8, 1), 5);
}

}  // namespace
