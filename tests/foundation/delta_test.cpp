// The delta codec: the stored bytes of worked examples, the escape boundary,
// the choice of the raw form, round trips and damaged blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "foundation/tn_delta.h"
#include "foundation/tn_pool.h"
#include "foundation_fixture.h"
#include "foundation/tn_status.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A temporary stream, closed at the end of the scope.
struct TempStream {
  std::FILE* f = std::tmpfile();
  ~TempStream() { if (f) std::fclose(f); }
  Bytes Contents() const {
    Bytes out;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<std::uint8_t>(c));
    return out;
  }
  // The old stream is closed only after the new one is written and rewound, so the next read
  // starts at the first byte.
  void Reset(const Bytes& bytes) {
    std::FILE* n = std::tmpfile();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), n);
    std::rewind(n);
    std::fclose(f);
    f = n;
  }
};

// The returned vector is the stream's whole contents. The optional result receives WriteDelta16's
// answer, which these tests compare with the number of bytes written.
Bytes Written(const std::vector<std::int16_t>& values, std::size_t* result = nullptr) {
  TempStream s;
  const std::size_t n = WriteDelta16(s.f, values.data(), values.size());
  if (result) *result = n;
  return s.Contents();
}

using Delta = FoundationTest;

// Status code and detail of what `f` throws; {0, 0} when it does not.
template <class F>
std::pair<int, int> Thrown(F f) {
  // Cleared first, so a detail left by an earlier call is not reported as this call's detail.
  TNLastError::Clear();
  try {
    f();
  } catch (const TNException& e) {
    return {e.Code(), TNLastError::Detail()};
  }
  return {0, 0};
}

TEST_F(Delta, WorkedExampleUsesTheDeltaForm) {
  std::size_t result = 0;
  // Each delta is the previous value minus the current one: 1000 to 1001 stores -1 (0xFF), and
  // 1001 to 999 stores 2. The total is a flag byte, 4 length bytes and a 9-byte body, so 14.
  const Bytes bytes = Written({1000, 1001, 999, 999, 1000, 1000, 1002, 1001}, &result);
  // flag 1, length 9, 1000 as a word, then -1, 2, 0, -1, 0, -2, 1.
  const Bytes expected = {1, 9, 0, 0, 0, 0xE8, 0x03, 0xFF, 0x02, 0x00, 0xFF, 0x00, 0xFE, 0x01};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(result, 14u);
}

TEST_F(Delta, ShortArraysAreWrittenRaw) {
  std::size_t result = 0;
  // The delta form of these four would take 10 bytes, more than 8.
  EXPECT_EQ(Written({1000, 1001, 999, 999}, &result),
            (Bytes{0, 0xE8, 0x03, 0xE9, 0x03, 0xE7, 0x03, 0xE7, 0x03}));
  EXPECT_EQ(result, 9u);
  // The raw form is a 0 flag byte followed by each value as a little-endian word, 1 + 2n bytes. An
  // empty array writes only the flag.
  EXPECT_EQ(Written({-2}, &result), (Bytes{0, 0xFE, 0xFF}));
  EXPECT_EQ(result, 3u);
  EXPECT_EQ(Written({}, &result), (Bytes{0}));
  EXPECT_EQ(result, 1u);
}

TEST_F(Delta, DeltasOf127AreBytesAnd128AreEscaped) {
  std::vector<std::int16_t> v = {1000, 873, 1000, 872, 1000};
  // The array now holds 12 values: a 17-byte body plus the 5-byte header is 22 bytes, less than
  // the raw 25, so the delta form is chosen.
  v.resize(12, 1000);
  const Bytes bytes = Written(v);
  const Bytes expected = {1,    17,   0,    0,    0,     // delta form, body of 17 bytes
                          0xE8, 0x03,                    // 1000
                          0x7F, 0x81,                    // +127, -127
                          0x80, 0x68, 0x03,              // 128: escape, 872
                          0x80, 0xE8, 0x03,              // -128: escape, 1000
                          0,    0,    0,    0, 0, 0, 0}; // seven times no change
  EXPECT_EQ(bytes, expected);
}

TEST_F(Delta, NoisyValuesFallBackToTheRawForm) {
  std::mt19937 rng(3);
  std::vector<std::int16_t> v(100);
  // Random values give mostly escaped differences, so the raw form's 1 + 2 * 100 = 201 bytes is
  // smaller.
  for (auto& x : v) x = static_cast<std::int16_t>(rng());
  std::size_t result = 0;
  const Bytes bytes = Written(v, &result);
  EXPECT_EQ(result, 201u);
  ASSERT_EQ(bytes.size(), 201u);
  EXPECT_EQ(bytes[0], 0);
  // The encoder alone refuses too, without writing past its buffer.
  Bytes out(200, 0xCC);
  // Bytes past the 200 that the encoder may use are set to 0xEE, so any write beyond its capacity
  // would show below.
  out.resize(300, 0xEE);
  EXPECT_EQ(EncodeDelta16(v.data(), out.data(), 200, v.size()), 0u);
  for (std::size_t i = 200; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

TEST_F(Delta, RoundTrips) {
  std::mt19937 rng(11);
  std::vector<std::vector<std::int16_t>> cases = {{}, {5}, {-32768, 32767}, {7, 7}};
  std::vector<std::int16_t> smooth(1000), noisy(333), mixed(64);
  for (std::size_t i = 0; i < smooth.size(); ++i) smooth[i] = static_cast<std::int16_t>(i * 3 - 1500);
  for (auto& x : noisy) x = static_cast<std::int16_t>(rng());
  // Here every ninth value is random and the rest are 40, so escapes mix with zero differences.
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::int16_t>(i % 9 == 0 ? rng() : 40);
  cases.push_back(smooth);
  cases.push_back(noisy);
  cases.push_back(mixed);
  for (const auto& values : cases) {
    SCOPED_TRACE(values.size());
    TempStream s;
    const std::size_t written = WriteDelta16(s.f, values.data(), values.size());
    // This byte follows the block, so reading it back proves that ReadDelta16 consumed exactly the
    // block's bytes.
    std::fputc(0x5A, s.f);  // the next block's first byte must stay unread
    std::rewind(s.f);
    std::vector<std::int16_t> back(values.size(), 0);
    EXPECT_EQ(ReadDelta16(s.f, back.data(), back.size()), written);
    EXPECT_EQ(back, values);
    EXPECT_EQ(std::fgetc(s.f), 0x5A);
  }
}

TEST_F(Delta, ReadingARawBlockReturnsTwiceNPlusOne) {
  TempStream s;
  s.Reset({0, 1, 0, 2, 0, 0xFF, 0xFF});
  std::int16_t out[3];
  // A raw block of three values takes 1 + 2 * 3 = 7 bytes.
  EXPECT_EQ(ReadDelta16(s.f, out, 3), 7u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], -1);
}

TEST_F(Delta, DamagedBlocksAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t n;
    int code;
    int detail;
  };
  const Case cases[] = {
      {"body longer than the raw form", {1, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0}, 4, 66, 203},
      {"escape cut short", {1, 4, 0, 0, 0, 1, 0, 0x80, 2}, 4, 66, 203},
      {"too few values", {1, 3, 0, 0, 0, 1, 0, 5}, 4, 66, 203},
      {"too many values", {1, 5, 0, 0, 0, 1, 0, 5, 5, 5}, 2, 66, 203},
      {"empty body", {1, 0, 0, 0, 0}, 4, 66, 203},
      {"file ends in the body", {1, 4, 0, 0, 0, 1, 0}, 4, 66, 204},
      {"file ends in the length", {1, 4, 0}, 4, 66, 204},
      {"file ends in a raw block", {0, 1, 0, 2}, 4, 66, 204},
      {"empty file", {}, 4, 66, 204},
  };
  for (const Case& c : cases) {
    TempStream s;
    s.Reset(c.bytes);
    std::vector<std::int16_t> out(c.n);
    EXPECT_EQ(Thrown([&] { ReadDelta16(s.f, out.data(), c.n); }), std::make_pair(c.code, c.detail))
        << c.what;
  }
}

TEST_F(Delta, ShortWriteThrows67) {
  // The stream is opened for reading only, so the write fails and throws 67 with detail 204.
  std::FILE* readOnly = std::fopen("/proc/self/cmdline", "rb");
  ASSERT_NE(readOnly, nullptr);
  const std::int16_t values[] = {1, 2, 3, 4};
  EXPECT_EQ(Thrown([&] { WriteDelta16(readOnly, values, 4); }), std::make_pair(67, 204));
  std::fclose(readOnly);
}

}  // namespace

namespace {

TEST_F(Delta, WorkBlockFailureIsOutOfMemoryAndLeavesNothing) {
  TempStream s;
  const std::int16_t values[] = {1, 2, 3, 4, 5, 6};
  platform::memForceFailure(1);
  EXPECT_EQ(Thrown([&] { WriteDelta16(s.f, values, 6); }).first, 14);
  platform::memForceFailure(0);
  // Six values take 1 + 4 + 2 + 5 = 12 bytes in the delta form, against 13 in the raw form.
  ASSERT_EQ(WriteDelta16(s.f, values, 6), 12u) << "the delta form, read through a work block";
  std::rewind(s.f);
  std::int16_t back[6];
  platform::memForceFailure(1);
  EXPECT_EQ(Thrown([&] { ReadDelta16(s.f, back, 6); }).first, 14);
}

}  // namespace
