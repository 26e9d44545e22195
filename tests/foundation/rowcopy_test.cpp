/*
 * Checks that TNSplitInterleaved8 spreads rows of three-byte interleaved pixels into three
 * separate planes, and that TNJoinInterleaved8 puts them back byte for byte, with TNSetMMX both on
 * and off. Every width from 1 to 200 runs over three rows whose step carries 5 spare bytes. Join
 * must leave those bytes at zero, and split must write nothing past the last plane row. The switch
 * is turned back on at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/tn_processor.h"
#include "foundation/tn_rowcopy.h"

namespace {

// Split and join of interleaved 8-bit pixels give the same bytes on the
// vector path and the plain one, for every tail length: widths up to 200 pass
// through each kernel width (64, 32, 16, 4 and 1 pixels).
TEST(RowCopyTest, InterleavedSplitAndJoinOnBothPaths) {
  const std::size_t rows = 3;
  for (bool vector : {true, false}) {
    TNSetMMX(vector);
    for (std::size_t width = 1; width <= 200; ++width) {
      SCOPED_TRACE(testing::Message() << (vector ? "vector " : "plain ") << width);
      // The 5 spare bytes make the row step differ from 3 * width, so rows must be found by the
      // step and not by the width.
      const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(3 * width + 5);
      std::vector<std::uint8_t> pixels(step * rows);
      for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
      std::vector<std::vector<std::uint8_t>> planes(3, std::vector<std::uint8_t>(width * rows + 16, 0xEE));
      std::uint8_t* rowPtr[3][rows];
      for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t r = 0; r < rows; ++r) rowPtr[c][r] = planes[c].data() + r * width;
      TNSplitInterleaved8(pixels.data(), step, rowPtr[0], rowPtr[1], rowPtr[2], rows, width);
      int wrong = 0;
      for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t x = 0; x < width; ++x)
          for (std::size_t c = 0; c < 3; ++c) wrong += rowPtr[c][r][x] != pixels[r * step + 3 * x + c];
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(planes[0][width * rows], 0xEE) << "nothing written past the last row";

      std::vector<std::uint8_t> back(pixels.size(), 0);
      TNJoinInterleaved8(back.data(), step, rowPtr[0], rowPtr[1], rowPtr[2], rows, width);
      for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t i = 0; i < 3 * width; ++i) wrong += back[r * step + i] != pixels[r * step + i];
        for (std::size_t i = 3 * width; i < static_cast<std::size_t>(step); ++i) wrong += back[r * step + i] != 0;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
  TNSetMMX(true);
}

}  // namespace
