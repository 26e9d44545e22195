/*
 * Fixed-point 8-point DCT kernels for the lapped-DCT operators. The forward path transforms an 8 x
 * 8 window column by column, then row by row, and can reuse the previous block's four right-hand
 * column transforms. The inverse paths copy a coefficient tile to 64 bits and rebuild its central
 * 4 x 4 samples and a 2 x 2 set of edge values, with a row pass followed by a column pass.
 * TNDeblockTiles then subtracts from each 4 x 4 tile of samples a ramp interpolated between those
 * edge values.
 */
#include "operators/dct_kernels.h"

#include <cstddef>
#include <initializer_list>

const double kTNIdctFactors[8] = {1.0, 0.1989, 1.0, 1.1796, 1.0, 0.3512, 2.4142, 5.0273};

namespace {

using I64 = std::int64_t;

// x is read at x[n * stride]. T is the arithmetic's type: 64 bits always
// holds it, 32 bits for samples within +-4095.
template <class T>
inline void Forward1D(const T* x, std::size_t stride, T* X, std::size_t outStride) {
  using I64 = T;
  // I64 here is the local alias for T, not the file-wide 64-bit type. So the narrow instantiation
  // computes every intermediate in 32 bits.
  const I64 x0 = x[0], x1 = x[stride], x2 = x[2 * stride], x3 = x[3 * stride];
  const I64 x4 = x[4 * stride], x5 = x[5 * stride], x6 = x[6 * stride], x7 = x[7 * stride];
  // Outputs are unscaled: X[0] is the sum of all eight samples. Example: eight samples of 100 make
  // every sum 200 and every difference 0, so X[0] = 800 and the other seven outputs are 0.
  const I64 s07 = x0 + x7, s16 = x1 + x6, s25 = x2 + x5, s34 = x3 + x4;
  const I64 d07 = x0 - x7, d16 = x1 - x6, d25 = x2 - x5, d34 = x3 - x4;
  const I64 e0 = s07 + s34, e1 = s07 - s34, e2 = s16 + s25, e3 = s16 - s25;
  X[0] = e0 + e2;
  X[4 * outStride] = e0 - e2;
  const I64 z1 = (181 * (e3 + e1)) >> 8;
  X[2 * outStride] = e1 + z1;
  X[6 * outStride] = e1 - z1;
  // Odd outputs use only the differences, so an input that mirrors about its centre leaves them at
  // 0.
  const I64 t10 = d34 + d25, t11 = d25 + d16, t12 = d16 + d07;
  const I64 z5 = 1567 * (t10 - t12);
  const I64 z2 = (2217 * t10 + z5) >> 12;
  const I64 z4 = (5352 * t12 + z5) >> 12;
  const I64 z3 = (181 * t11) >> 8;
  const I64 z11 = d07 + z3, z13 = d07 - z3;
  X[1 * outStride] = z11 + z4;
  X[7 * outStride] = z11 - z4;
  X[5 * outStride] = z13 + z2;
  X[3 * outStride] = z13 - z2;
}

// Central samples (block positions 2..5) from s[k * stride].
inline void InverseCenter1D(const I64* s, std::size_t stride, I64* y) {
  // Each output pairs an even-coefficient term (a or c) with an odd-coefficient term (b or d). The
  // two mirror positions take the sum and the difference of the same terms.
  const I64 s0 = s[0], s1 = s[stride], s2 = s[2 * stride], s3 = s[3 * stride];
  const I64 s4 = s[4 * stride], s5 = s[5 * stride], s6 = s[6 * stride], s7 = s[7 * stride];
  const I64 a = (s0 - s4 + s6 - ((1697 * s2) >> 12)) >> 3;
  const I64 b = (((11664 * s1) >> 12) + ((3472 * s7) >> 12) - s3 + s5) >> 3;
  const I64 c = (s0 + s4 - s2 - ((1697 * s6) >> 12)) >> 3;
  const I64 d = (((17457 * s5) >> 12) - ((2320 * s3) >> 12) - s7 + s1) >> 3;
  y[0] = a + b;
  y[1] = c + d;
  y[2] = c - d;
  y[3] = a - b;
}

// Values at positions 1.5 and 5.5; s2 and s6 do not reach them.
inline void InverseEdge1D(const I64* s, std::size_t stride, I64* e) {
  const I64 s0 = s[0], s1 = s[stride], s3 = s[3 * stride], s4 = s[4 * stride], s5 = s[5 * stride],
            s7 = s[7 * stride];
  // The even part h comes from s0 and s4, the odd part l from s1, s3, s5 and s7. The two results
  // share h and differ only in the sign of l.
  const I64 h = (s0 - ((5793 * s4) >> 12)) >> 3;
  const I64 l = (((s1 - s5) * 14846) >> 15) + (((s7 - s3) * 2953) >> 15);
  e[0] = h + l;
  e[1] = h - l;
}

// Copies the tile into 64-bit values so that the multiplications in the inverse passes run in
// 64-bit arithmetic.
inline void LoadBlock(const std::int32_t* const* coef, std::uint32_t cRow, std::uint32_t cCol, I64 (&s)[8][8]) {
  for (int v = 0; v < 8; ++v) {
    const std::int32_t* row = coef[cRow + v] + cCol;
    for (int u = 0; u < 8; ++u) s[v][u] = row[u];
  }
}

// Keeps only 32 bits; nothing is saturated.
inline std::int32_t Store(I64 v) { return static_cast<std::int32_t>(v); }

void CenterFromRows(const I64 (&h)[8][4], std::int32_t* const* out, std::uint32_t oRow, std::uint32_t oCol) {
  I64 y[4][4];  // [column n][row m]
  // Reading &h[0][n] with stride 4 walks one column down the 8 coefficient rows. y is indexed
  // [column][row], so the store transposes the result back into rows.
  for (int n = 0; n < 4; ++n) InverseCenter1D(&h[0][n], 4, y[n]);
  for (int m = 0; m < 4; ++m) {
    std::int32_t* row = out[oRow + m] + oCol;
    for (int n = 0; n < 4; ++n) row[n] = Store(y[n][m]);
  }
}

void CornersFromRows(const I64 (&e)[8][2], std::int32_t* const* corners, std::uint32_t kRow, std::uint32_t kCol) {
  for (int n = 0; n < 2; ++n) {
    I64 v[2];
    // The same column pass on the two edge results; corners[kRow] receives v[0] and corners[kRow +
    // 1] receives v[1] for both columns.
    InverseEdge1D(&e[0][n], 2, v);
    corners[kRow][kCol + n] = Store(v[0]);
    corners[kRow + 1][kCol + n] = Store(v[1]);
  }
}

}  // namespace

namespace {

template <class T>
void Fdct(const std::int32_t* const* in, std::int32_t* const* out, std::uint32_t inRow, std::uint32_t inCol,
          std::uint32_t outRow, std::uint32_t outCol, std::uint32_t reuse, T (&column)[8][8]) {
  std::uint32_t k0 = 0;
  // reuse 4 shifts columns 4..7 from the last call into 0..3 and transforms only the four new
  // columns. That is correct only when this window starts four columns right of the previous one,
  // on the same rows and with the same scratch array. Any other value transforms all eight
  // columns.
  if (reuse == 4) {
    for (int k = 0; k < 4; ++k)
      for (int v = 0; v < 8; ++v) column[k][v] = column[k + 4][v];
    k0 = 4;
  }
  const std::int32_t* rows[8];
  for (int n = 0; n < 8; ++n) rows[n] = in[inRow + n] + inCol;
  // column[k] is the vertical transform of input column k. The second pass reads column[0..7][v]
  // with stride 8, so output row v holds vertical frequency v and column u holds horizontal
  // frequency u.
  for (std::uint32_t k = k0; k < 8; ++k) {
    T x[8];
    for (int n = 0; n < 8; ++n) x[n] = rows[n][k];
    Forward1D(x, 1, column[k], 1);
  }
  for (int v = 0; v < 8; ++v) {
    T X[8];
    Forward1D(&column[0][v], 8, X, 1);
    std::int32_t* row = out[outRow + v] + outCol;
    for (int u = 0; u < 8; ++u) row[u] = static_cast<std::int32_t>(X[u]);
  }
}

}  // namespace

void TNFdct8x8(const std::int32_t* const* in, std::int32_t* const* out, std::uint32_t inRow, std::uint32_t inCol,
               std::uint32_t outRow, std::uint32_t outCol, std::uint32_t reuse, TNFdctScratch& scratch) {
  Fdct(in, out, inRow, inCol, outRow, outCol, reuse, scratch.column);
}

void TNFdct8x8Narrow(const std::int32_t* const* in, std::int32_t* const* out, std::uint32_t inRow,
                     std::uint32_t inCol, std::uint32_t outRow, std::uint32_t outCol, std::uint32_t reuse,
                     TNFdctScratch& scratch) {
  Fdct(in, out, inRow, inCol, outRow, outCol, reuse, scratch.narrow);
}

void TNIdct8x8Center(const std::int32_t* const* coef, std::int32_t* const* out, std::uint32_t cRow, std::uint32_t cCol,
                     std::uint32_t oRow, std::uint32_t oCol) {
  I64 s[8][8];
  LoadBlock(coef, cRow, cCol, s);
  I64 h[8][4];
  for (int v = 0; v < 8; ++v) InverseCenter1D(s[v], 1, h[v]);
  CenterFromRows(h, out, oRow, oCol);
}

void TNIdct8x8Corners(const std::int32_t* const* coef, std::uint32_t cRow, std::uint32_t cCol,
                      std::int32_t* const* corners, std::uint32_t kRow, std::uint32_t kCol) {
  I64 s[8][8];
  LoadBlock(coef, cRow, cCol, s);
  I64 e[8][2] = {};
  // Rows 2 and 6 are skipped because the column pass never reads s2 or s6; their zeroed entries
  // stay unused.
  for (int v : {0, 1, 3, 4, 5, 7}) InverseEdge1D(s[v], 1, e[v]);
  CornersFromRows(e, corners, kRow, kCol);
}

void TNIdct8x8CenterCorners(const std::int32_t* const* coef, std::int32_t* const* out, std::uint32_t cRow,
                            std::uint32_t cCol, std::uint32_t oRow, std::uint32_t oCol, std::int32_t* const* corners,
                            std::uint32_t kRow, std::uint32_t kCol) {
  I64 s[8][8];
  LoadBlock(coef, cRow, cCol, s);
  I64 h[8][4];
  I64 e[8][2] = {};
  for (int v = 0; v < 8; ++v) {
    InverseCenter1D(s[v], 1, h[v]);
    // Rows 2 and 6 get no edge pass, for the same reason as in TNIdct8x8Corners.
    if (v != 2 && v != 6) InverseEdge1D(s[v], 1, e[v]);
  }
  CenterFromRows(h, out, oRow, oCol);
  CornersFromRows(e, corners, kRow, kCol);
}

void TNDeblockTiles(const std::int32_t* const* corners, std::int32_t* const* samples, std::uint32_t cornerColumns,
                    std::uint32_t cornerRows) {
  // Each pair of corner rows serves one tile row of four sample rows, and each pair of corner
  // columns serves four sample columns.
  const std::uint32_t tileRows = (cornerRows + 1) / 2, tileColumns = (cornerColumns + 1) / 2;
  for (std::uint32_t r = 0; r < tileRows; ++r) {
    const std::int32_t* top = corners[2 * r];
    const std::int32_t* bottom = corners[2 * r + 1];
    for (std::uint32_t c = 0; c < tileColumns; ++c) {
      const I64 tl = top[2 * c], tr = top[2 * c + 1], bl = bottom[2 * c], br = bottom[2 * c + 1];
      // Values carry three fraction bits (scaled by 8). dl and dr are the left and right edges'
      // steps per sample row, and g and e start half a step in.
      const I64 dl = (8 * bl - 8 * tl) >> 2, dr = (8 * br - 8 * tr) >> 2;
      I64 g = 8 * tl + (dl >> 1), e = 8 * tr + (dr >> 1);
      for (std::uint32_t i = 0; i < 4; ++i) {
        std::int32_t* p = samples[4 * r + i] + 4 * c;
        // Along a row, h is a quarter of the right-minus-left difference, and the four samples
        // take the ramp at 0.5, 1.5, 2.5 and 3.5 steps, shifted back by 3 bits. Example: four
        // corners of 10 give g = e = 80 and h = 0, so each sample loses 10.
        const I64 h = (e - g) >> 2;
        const I64 m = g + (h >> 1) + h;
        p[0] = Store(p[0] - ((g + (h >> 1)) >> 3));
        p[1] = Store(p[1] - (m >> 3));
        p[2] = Store(p[2] - ((m + h) >> 3));
        p[3] = Store(p[3] - ((m + 2 * h) >> 3));
        g += dl;
        e += dr;
      }
    }
  }
}
