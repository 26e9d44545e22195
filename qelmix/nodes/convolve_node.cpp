/*
 * Derives a fixed-point CONVOLVE kernel from an SHM matrix when the node is prepared. DeriveKernel
 * removes the per-frequency weighting, turns the response into spatial taps through the inverse
 * cosine basis on each side, then steps the shift down until the centre tap fits 16 bits. Prepare
 * encodes that kernel into a fixed parameter link and connects the operator to the input image.
 */
#include "nodes/convolve_node.h"

#include <cmath>

#include "engine/tn_tree.h"
#include "operators/shm_matrix.h"
#include "operators/square_matrix.h"

namespace {

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TNConvolveNode::kTagMatrix, 0, 2, 1},
};

// Per-frequency weights whose products scale the matrix's coefficients.
constexpr float kFrequencyWeight[8] = {1.0f, 0.1989f, 1.0f, 1.1796f, 1.0f, 0.3512f, 2.414f, 5.027f};

// Fixed 8 x 8 product; out is written while a and b are still being read, so it must be a distinct
// matrix.
void Multiply(const TNMatrix& a, const TNMatrix& b, TNMatrix& out) {
  for (std::uint32_t i = 0; i < 8; ++i) {
    for (std::uint32_t j = 0; j < 8; ++j) {
      double sum = 0;
      for (std::uint32_t k = 0; k < 8; ++k) sum += a.Get(i, k) * b.Get(k, j);
      *out.At(i, j) = sum;
    }
  }
}

// Rounds half away from zero after scaling, then clamps to +-32767; 0.3 at shift 13 is 2457.6, so
// 2458.
std::int32_t RoundTap(double value, double scale) {
  double scaled = value * scale;
  scaled = scaled >= 0 ? scaled + 0.5 : scaled - 0.5;
  if (!(scaled > -32767.0)) return -32767;  // also NaN
  if (scaled > 32767.0) return 32767;
  return static_cast<std::int32_t>(scaled);
}

}  // namespace

TNConvolveNode::TNConvolveNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 2, owner, treeCache, ownCache) {}

TNConvolveKernel TNConvolveNode::DeriveKernel(const TNShmMatrix& matrix) {
  const float* f = matrix.Coefficients();
  TNMatrix m(8, 8);
  TNSquareMatrix t(8);
  TNSquareMatrix tt(8);
  for (std::uint32_t u = 0; u < 8; ++u) {
    for (std::uint32_t v = 0; v < 8; ++v) {
      // s is the frequency's scaling, so dividing by it gives the unscaled response; at u = v = 0,
      // s is 1/64, so f[0] is multiplied by 64.
      const float s = kFrequencyWeight[u] * kFrequencyWeight[v] / 64.0f;
      *m.At(u, v) = static_cast<double>(f[8 * u + v]) / static_cast<double>(s);
      // Column 0 of the cosine basis is 1 and the others are 2cos(pi u v / 8); tt holds the
      // transpose, so k = t^-1 m tt^-1.
      const double tap = v == 0 ? 1.0 : 2.0 * std::cos(M_PI * u * v / 8.0);
      *t.At(u, v) = tap;
      *tt.At(v, u) = tap;
    }
  }
  TNMatrix a(8, 8);
  TNMatrix b(8, 8);
  // Both are invertible by construction.
  t.Invert(a);
  tt.Invert(b);
  TNMatrix am(8, 8);
  TNMatrix k(8, 8);
  Multiply(a, m, am);
  Multiply(am, b, k);

  double largest = 0;
  for (std::uint32_t i = 0; i < 8; ++i)
    for (std::uint32_t j = 0; j < 8; ++j) largest = std::fmax(largest, std::fabs(k.Get(i, j)));
  // d is the largest scale at which the biggest tap still fits; a largest tap of 3.0 gives d near
  // 10922, above 8192, so the search starts at shift 13, and a zero matrix makes d infinite and
  // starts it at 15.
  const double d = 32767.0 / largest;
  int shift = 8;
  if (d >= 32768) {
    shift = 15;
  } else {
    static constexpr double kLimits[] = {16384, 8192, 4096, 2048, 1024, 512, 256};
    for (int s = 0; s < 7; ++s) {
      if (d > kLimits[s]) {
        shift = 14 - s;
        break;
      }
    }
  }
  // Only the upper triangle of the top-left 3 x 3 corner is read, and each entry serves every
  // mirrored position of the 5 x 5 kernel.
  const double entries[5] = {k.Get(0, 1), k.Get(0, 2), k.Get(1, 1), k.Get(1, 2), k.Get(2, 2)};
  for (; shift >= 0; --shift) {
    const double scale = std::ldexp(1.0, shift);
    std::int32_t taps[5];
    for (int i = 0; i < 5; ++i) taps[i] = RoundTap(entries[i], scale);
    // Four positions each for (0,1), (0,2), (1,1) and (2,2), and eight for (1,2), so this centre
    // makes the 25 weights sum to scale.
    const std::int32_t centre =
        static_cast<std::int32_t>(scale) - 4 * (taps[0] + taps[1] + taps[2] + 2 * taps[3] + taps[4]);
    if (centre < -32767 || centre > 32767) continue;
    TNConvolveKernel kernel;
    kernel.shift = static_cast<std::uint16_t>(shift);
    kernel.k[0] = static_cast<std::int16_t>(centre);
    for (int i = 0; i < 5; ++i) kernel.k[i + 1] = static_cast<std::int16_t>(taps[i]);
    return kernel;
  }
  TNThrow(TN_VALUE_RANGE);
}

std::int32_t TNConvolveNode::Prepare() {
  return PrepareWith(1, [&] {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    TNObject* object = nullptr;
    ReadLink(kTagMatrix, &object);
    // A tree file can bind anything here.
    const TNConvolveKernel kernel = DeriveKernel(*TNObjectCast<TNShmMatrix>(object));
    std::uint8_t record[kTNConvolveKernelLength];
    kernel.Encode(record);
    TNRef<TNLink> parameters = FixedLink({{TN_TAG_CONVOLVE_KERNEL, sizeof record, record}});
    PublishOutput(ConnectOperator(0, new TNConvolveOperator(0, tree), {input, parameters.Get()}));
  });
}
