/*
 * Holds one DCT channel's 64 frequency factors and moves them through a byte stream. The array
 * constructor stores each value times kScale, while the default constructor stores nothing and
 * Coefficients then answers kScale itself. Write emits the three tag letters, the flag byte and,
 * only for a non-default matrix, the 64 stored coefficients as little-endian floats. Read expects
 * exactly that layout, so a written matrix reads back with the same coefficients.
 */
#include "operators/shm_matrix.h"

#include <cmath>
#include <cstring>

#include "foundation/tn_bytes.h"
#include "foundation/tn_status.h"

// f(u) f(v) / 64 with f = 1, 0.19891246, 1.0000001, 1.1795803, 1, 0.35115334,
// 2.4142146, 5.027339, as stored.
const float TNShmMatrix::kScale[64] = {
    0.015625f,     0.0031080071f, 0.015625002f,  0.018430943f,  0.015625f,     0.005486771f,  0.037722103f,
    0.07855217f,   0.0031080071f, 0.0006182213f, 0.0031080074f, 0.0036661439f, 0.0031080071f, 0.001091387f,
    0.007503396f,  0.015625004f,  0.015625002f,  0.0031080074f, 0.015625004f,  0.018430945f,  0.015625002f,
    0.0054867715f, 0.037722107f,  0.07855218f,   0.018430943f,  0.0036661439f, 0.018430945f,  0.021740777f,
    0.018430943f,  0.0064720865f, 0.04449625f,   0.092658594f,  0.015625f,     0.0031080071f, 0.015625002f,
    0.018430943f,  0.015625f,     0.005486771f,  0.037722103f,  0.07855217f,   0.005486771f,  0.001091387f,
    0.0054867715f, 0.0064720865f, 0.005486771f,  0.0019266978f, 0.013246242f,  0.027583856f,  0.037722103f,
    0.007503396f,  0.037722107f,  0.04449625f,   0.037722103f,  0.013246242f,  0.09106925f,   0.1896418f,
    0.07855217f,   0.015625004f,  0.07855218f,   0.092658594f,  0.07855217f,   0.027583856f,  0.1896418f,
    0.39490837f,
};

namespace {
constexpr char kTag[3] = {'S', 'H', 'M'};
// The body is 64 four-byte floats, 256 bytes, so a non-default record is 260 bytes and a default
// one 4.
constexpr std::size_t kBodyBytes = 64 * 4;
}  // namespace

TNShmMatrix::TNShmMatrix() noexcept : TNLink(TN_LINK_FIXED) {}

TNShmMatrix::TNShmMatrix(const float values[64]) noexcept : TNLink(TN_LINK_FIXED), isDefault_(0) {
  // Scaled at construction, so both the stream form and Coefficients carry the products: values[0]
  // = 2 is stored as 2 x 0.015625 = 0.03125.
  for (int k = 0; k < 64; ++k) coefficients_[k] = values[k] * kScale[k];
}

void TNShmMatrix::Write(std::FILE* stream) const {
  std::uint8_t bytes[4 + kBodyBytes];
  std::memcpy(bytes, kTag, 3);
  bytes[3] = isDefault_;
  std::size_t length = 4;
  if (isDefault_ == 0) {
    for (int k = 0; k < 64; ++k) TNPutLEFloat(bytes + 4 + 4 * k, coefficients_[k]);
    length += kBodyBytes;
  }
  if (stream == nullptr || std::fwrite(bytes, 1, length, stream) != length)
    TNThrowStatus(TN_SHORT_WRITE, TN_DETAIL_IO, nullptr);
}

void TNShmMatrix::Read(std::FILE* stream) {
  std::uint8_t head[4];
  if (stream == nullptr || std::fread(head, 1, 3, stream) != 3 || std::memcmp(head, kTag, 3) != 0)
    TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, nullptr);
  if (std::fread(head + 3, 1, 1, stream) != 1) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, nullptr);
  // Any nonzero flag marks a default record, which has no body; the flag byte is kept as read.
  if (head[3] != 0) {
    isDefault_ = head[3];
    return;
  }
  // The body goes into locals first, so a short or non-finite body throws with the flag and the
  // coefficients unchanged.
  std::uint8_t body[kBodyBytes];
  if (std::fread(body, 1, kBodyBytes, stream) != kBodyBytes) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, nullptr);
  float values[64];
  for (int k = 0; k < 64; ++k) {
    values[k] = TNGetLEFloat(body + 4 * k);
    // The convolution node turns these into a fixed-point kernel.
    if (!std::isfinite(values[k])) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, nullptr);
  }
  std::memcpy(coefficients_, values, sizeof values);
  isDefault_ = 0;
}
