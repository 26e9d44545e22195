/*
 * Tests the edge-mirroring kernels, which fill k columns or rows at one edge by reflecting the
 * samples next to them, with the edge sample repeated. Rows<T> sets sample (r, c) to 10 r + c, so
 * each expected value names the original row and column it came from. Apply sends each case to the
 * 16-bit or 32-bit kernel for that side. Whenever k would need more source samples than the row or
 * column holds, the block must stay unchanged.
 */
#include "operators/edge_mirror.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Rows of `width` samples, row r holding 10 * r + column.
template <class T>
struct Rows {
  // The pointers point into each inner vector's buffer, so data must not be resized once they are
  // taken.
  Rows(std::uint32_t width, std::uint32_t height) : data(height, std::vector<T>(width)) {
    for (std::uint32_t r = 0; r < height; ++r)
      for (std::uint32_t c = 0; c < width; ++c) data[r][c] = static_cast<T>(10 * r + c);
    for (auto& row : data) pointers.push_back(row.data());
  }
  std::vector<std::vector<T>> data;
  std::vector<T*> pointers;
};

enum Fn { kLeft, kRight, kTop, kBottom };

// The primary template is only declared, so only the int16 and int32 specialisations can be
// called.
template <class T>
void Apply(Fn fn, Rows<T>& rows, std::uint32_t n, std::uint32_t count, std::uint32_t k);

template <>
void Apply(Fn fn, Rows<std::int16_t>& rows, std::uint32_t n, std::uint32_t count, std::uint32_t k) {
  switch (fn) {
    case kLeft: MirrorLeftColumns16(rows.pointers.data(), n, count, k); break;
    case kRight: MirrorRightColumns16(rows.pointers.data(), n, count, k); break;
    case kTop: MirrorTopRows16(rows.pointers.data(), n, count, k); break;
    case kBottom: MirrorBottomRows16(rows.pointers.data(), n, count, k); break;
  }
}

// Only the two column kernels exist here, so kTop and kBottom do nothing on 32-bit rows; the Rows
// test therefore uses 16-bit samples.
template <>
void Apply(Fn fn, Rows<std::int32_t>& rows, std::uint32_t n, std::uint32_t count, std::uint32_t k) {
  if (fn == kLeft) MirrorLeftColumns32(rows.pointers.data(), n, count, k);
  if (fn == kRight) MirrorRightColumns32(rows.pointers.data(), n, count, k);
}

struct Case {
  const char* what;
  Fn fn;
  std::uint32_t k;
  // Expected first row (columns) or first column (rows); 3 x 6 rows.
  std::vector<int> expected;
};

// Left k=2 copies column 3 to column 0 and column 2 to column 1. Left k=4 would need source
// columns 4 to 7 of a 6-wide row, so nothing changes.
const Case kCases[] = {
    {"left k=2: (x, x, a, b, c) -> (b, a, a, b, c)", kLeft, 2, {3, 2, 2, 3, 4, 5}},
    {"right k=2: (a, b, c, d, x, x) -> (a, b, c, d, d, c)", kRight, 2, {0, 1, 2, 3, 3, 2}},
    {"left k=3 repeats the edge", kLeft, 3, {5, 4, 3, 3, 4, 5}},
    {"left k=0 changes nothing", kLeft, 0, {0, 1, 2, 3, 4, 5}},
    {"right k=0 changes nothing", kRight, 0, {0, 1, 2, 3, 4, 5}},
    {"left k=4 would read past the row", kLeft, 4, {0, 1, 2, 3, 4, 5}},
    {"right k=4 would read past the row", kRight, 4, {0, 1, 2, 3, 4, 5}},
    {"right k=7 beyond the row", kRight, 7, {0, 1, 2, 3, 4, 5}},
};

// Every case runs on a fresh 6 x 3 block. Each of the three rows must show the same column
// mapping, offset by 10 times its row number.
template <class T>
void CheckColumns() {
  for (const Case& c : kCases) {
    Rows<T> rows(6, 3);
    Apply(c.fn, rows, 6, 3, c.k);
    for (std::uint32_t r = 0; r < 3; ++r)
      for (std::uint32_t x = 0; x < 6; ++x)
        EXPECT_EQ(rows.data[r][x], static_cast<T>(10 * r + c.expected[x])) << c.what << " row " << r << " col " << x;
  }
}

TEST(EdgeMirror, ColumnsOn16And32BitSamples) {
  CheckColumns<std::int16_t>();
  CheckColumns<std::int32_t>();
}

// On a 4 x 5 block, bottom k=2 copies rows 2 and 1 into rows 3 and 4. Top k=3 would need source
// rows 3 to 5 of 5 rows, so nothing changes.
TEST(EdgeMirror, Rows) {
  const struct {
    const char* what;
    Fn fn;
    std::uint32_t k;
    std::vector<int> rowsOf;  // which original row each of the 5 rows holds
  } cases[] = {
      {"bottom R=5 k=1 copies row 3 into row 4", kBottom, 1, {0, 1, 2, 3, 3}},
      {"bottom k=2", kBottom, 2, {0, 1, 2, 2, 1}},
      {"top k=2", kTop, 2, {3, 2, 2, 3, 4}},
      {"top k=0", kTop, 0, {0, 1, 2, 3, 4}},
      {"top k=3 would read past the rows", kTop, 3, {0, 1, 2, 3, 4}},
      {"bottom k=6 beyond the rows", kBottom, 6, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    Rows<std::int16_t> rows(4, 5);
    Apply(c.fn, rows, 4, 5, c.k);
    for (std::uint32_t r = 0; r < 5; ++r)
      for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(rows.data[r][x], 10 * c.rowsOf[r] + x) << c.what << " row " << r;
  }
}

}  // namespace
