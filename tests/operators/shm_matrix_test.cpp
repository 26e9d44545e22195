/*
 * Tests TNShmMatrix: its 64-entry scale table, construction from per-coefficient factors, cloning,
 * and its stream form. The fixture helpers turn byte vectors into rewound temporary streams and
 * capture exactly what Write emits, so each test compares bytes. A stream is a three-byte tag and
 * a flag byte. A zero flag is followed by 64 little-endian floats, 260 bytes in all; the non-zero
 * flags tested are followed by nothing. A refused read must leave the matrix default and report a
 * short-read status with a detail code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/tn_bytes.h"
#include "foundation_fixture.h"
#include "operators/shm_matrix.h"

namespace {

class ShmMatrixTest : public FoundationTest {
 protected:
  // A stream holding `bytes`, rewound.
  static std::FILE* StreamOf(const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::tmpfile();
    // An empty vector yields an empty stream, which the "empty" damage case relies on.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Rewinding is needed so that Read starts at the tag rather than at the end of what was just
    // written.
    std::rewind(f);
    return f;
  }
  static std::vector<std::uint8_t> Written(const TNShmMatrix& m) {
    std::FILE* f = std::tmpfile();
    m.Write(f);
    // The temporary stream starts empty, so the position after Write equals the number of bytes
    // written and sizes the buffer.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
  }
  static int ReadStatus(TNShmMatrix& m, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = StreamOf(bytes);
    // Read reports failure as a status, so the call is wrapped in StatusOf to get that status back
    // as an int.
    const int status = StatusOf([&] { m.Read(f); });
    std::fclose(f);
    return status;
  }
};

TEST_F(ShmMatrixTest, ScaleTableIsTheProductOfTheFactors) {
  // Entry 8u+v must equal f[u]·f[v]/64 within a relative 1e-7; for u = v = 0 this gives 1·1/64 =
  // 0.015625, the first spot value.
  const double f[8] = {1, 0.19891246, 1.0000001, 1.1795803, 1, 0.35115334, 2.4142146, 5.027339};
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v)
      EXPECT_NEAR(TNShmMatrix::kScale[8 * u + v], f[u] * f[v] / 64.0, 1e-7 * f[u] * f[v]) << u << "," << v;
  // Spot values as printed.
  EXPECT_EQ(TNShmMatrix::kScale[0], 0.015625f);
  // Index 63 is u = v = 7: 5.027339² / 64 ≈ 25.274 / 64 ≈ 0.394908.
  EXPECT_EQ(TNShmMatrix::kScale[63], 0.39490837f);
  // Index 9 is u = v = 1: 0.19891246² / 64 ≈ 0.039566 / 64 ≈ 0.000618.
  EXPECT_EQ(TNShmMatrix::kScale[9], 0.0006182213f);
}

TEST_F(ShmMatrixTest, ConstructionAndCoefficients) {
  TNShmMatrix flat;
  EXPECT_TRUE(flat.IsDefault());
  // Pointer equality: a default matrix hands out the shared table itself, not a copy of it.
  EXPECT_EQ(flat.Coefficients(), TNShmMatrix::kScale);
  std::vector<float> ones(64, 1.0f), ramp(64);
  for (int k = 0; k < 64; ++k) ramp[k] = 0.5f + k;
  TNShmMatrix fromOnes(ones.data()), fromRamp(ramp.data());
  // Being default depends on how the matrix was made, not on its values: all-ones factors give
  // bytes equal to kScale yet the matrix is not default.
  EXPECT_FALSE(fromOnes.IsDefault());
  EXPECT_EQ(0, std::memcmp(fromOnes.Coefficients(), TNShmMatrix::kScale, 256));
  // Each stored coefficient is the given factor times the matching scale entry, and it must match
  // that float product exactly.
  for (int k = 0; k < 64; ++k) EXPECT_EQ(fromRamp.Coefficients()[k], ramp[k] * TNShmMatrix::kScale[k]);
  // Clone returns a base pointer and the copy is owned by the caller, hence the cast here and the
  // Release below.
  auto* copy = static_cast<TNShmMatrix*>(fromRamp.Clone());
  EXPECT_EQ(copy->ClassId(), 0x4020);
  EXPECT_EQ(0, std::memcmp(copy->Coefficients(), fromRamp.Coefficients(), 256));
  TNRefObject::Release(copy);
}

TEST_F(ShmMatrixTest, StreamsRoundTrip) {
  TNShmMatrix* flat = new TNShmMatrix;
  const auto flatBytes = Written(*flat);
  // The default matrix writes only the tag and the flag 1, with no coefficients.
  EXPECT_EQ(flatBytes, (std::vector<std::uint8_t>{'S', 'H', 'M', 1}));

  std::vector<float> v(64);
  for (int k = 0; k < 64; ++k) v[k] = std::sin(k * 0.3f) + 2.0f;
  TNShmMatrix* fitted = new TNShmMatrix(v.data());
  const auto bytes = Written(*fitted);
  // 4 header bytes plus 64 floats of 4 bytes each give 260.
  ASSERT_EQ(bytes.size(), 260u);
  EXPECT_EQ(bytes[3], 0);
  // Coefficient k sits at offset 4 + 4k, so coefficient 10 is at offset 44.
  EXPECT_EQ(TNGetLEFloat(bytes.data() + 4 + 4 * 10), fitted->Coefficients()[10]);

  // A default matrix read from the fitted stream takes its coefficients.
  EXPECT_EQ(ReadStatus(*flat, bytes), 0);
  EXPECT_FALSE(flat->IsDefault());
  EXPECT_EQ(0, std::memcmp(flat->Coefficients(), fitted->Coefficients(), 256));
  // Any non-zero flag is a default matrix; nothing more is read and the own
  // coefficients stay.
  std::FILE* f = StreamOf({'S', 'H', 'M', 2, 0xFF});
  fitted->Read(f);
  // A position of 4 shows the byte after the flag was never consumed.
  EXPECT_EQ(std::ftell(f), 4);
  std::fclose(f);
  EXPECT_TRUE(fitted->IsDefault());
  EXPECT_EQ(fitted->Coefficients(), TNShmMatrix::kScale);
  TNRefObject::Release(flat);
  TNRefObject::Release(fitted);
}

TEST_F(ShmMatrixTest, DamagedStreamsAreRefused) {
  std::vector<std::uint8_t> good{'S', 'H', 'M', 0};
  // A well-formed fitted stream with flag 0 and 64 zero coefficients; the cases below damage or
  // truncate it.
  good.resize(260, 0);
  auto withValue = [&](float value) {
    auto b = good;
    // Overwrites coefficient 17 at offset 72 with a non-finite value, which must be refused as a
    // bad stream rather than as an I/O fault.
    TNPutLEFloat(b.data() + 4 + 4 * 17, value);
    return b;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int detail;
  } cases[] = {
      {"tag", {'S', 'H', 'N', 1}, TN_DETAIL_MAGIC},
      {"empty", {}, TN_DETAIL_MAGIC},
      {"no flag", {'S', 'H', 'M'}, TN_DETAIL_IO},
      {"short body", std::vector<std::uint8_t>(good.begin(), good.begin() + 259), TN_DETAIL_IO},
      {"NaN", withValue(std::numeric_limits<float>::quiet_NaN()), TN_DETAIL_MAGIC},
      {"infinity", withValue(-std::numeric_limits<float>::infinity()), TN_DETAIL_MAGIC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TNShmMatrix* m = new TNShmMatrix;
    // Clearing first makes the detail checked below come from this read alone.
    TNLastError::Clear();
    EXPECT_EQ(ReadStatus(*m, c.bytes), TN_SHORT_READ);
    EXPECT_EQ(TNLastError::Detail(), c.detail);
    EXPECT_TRUE(m->IsDefault()) << "a refused stream changed the matrix";
    TNRefObject::Release(m);
  }
  // A write to a read-only stream is short.
  TNShmMatrix* m = new TNShmMatrix;
  // A stream opened for reading rejects writes, so Write must report a short write.
  std::FILE* ro = std::fopen("/dev/null", "rb");
  EXPECT_EQ(StatusOf([&] { m->Write(ro); }), TN_SHORT_WRITE);
  std::fclose(ro);
  TNRefObject::Release(m);
}

}  // namespace
