/*
 * Packs arrays of 16-bit values into the smaller of two block forms and reads them back.
 * WriteDelta16 lets EncodeDelta16 try the delta form in a scratch work block no larger than the
 * raw size, and writes flag 0 plus little-endian words when that fails. ReadDelta16 branches on
 * the flag, bounds a delta body by the raw size before allocating it, and lets DecodeDelta16
 * rebuild exactly n values.
 */
#include "foundation/tn_delta.h"

#include <limits>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_status.h"

namespace {

// Deltas stay within -127..127, so the byte 0x80 (-128 as a signed byte) never occurs as a delta
// and can mark an escape.
constexpr std::uint8_t kEscape = 0x80;
constexpr std::size_t kHeader = 5;  // flag and body length

// A work block of the scratch pool for one call; freed on every path out.
struct WorkBlock : TNPoolBlock {
  // A zero-byte request (n of 0, or a body length of 0) still gets a one-byte block.
  explicit WorkBlock(std::size_t bytes) : TNPoolBlock(TNScratchPool, bytes ? bytes : 1) {}
  std::uint8_t* get() const { return As<std::uint8_t>(); }
};

// n values take 2 x n bytes raw; refuse counts whose size would wrap.
std::size_t RawBytes(std::size_t n) {
  // Capping n at a quarter of the size_t range leaves room to double it and add the header without
  // wrapping.
  if (n > std::numeric_limits<std::size_t>::max() / 4) TNThrow(TN_VALUE_RANGE);
  return 2 * n;
}

inline void PutWord(std::uint8_t* p, std::int16_t v) { TNPutLE16(p, static_cast<std::uint16_t>(v)); }
inline std::int16_t GetWord(const std::uint8_t* p) { return static_cast<std::int16_t>(TNGetLE16(p)); }

[[noreturn]] void Damaged() { TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, nullptr); }

}  // namespace

std::size_t EncodeDelta16(const std::int16_t* values, std::uint8_t* out, std::size_t size,
                          std::size_t n) {
  if (n < 2 || !values || !out) return 0;
  // Capping at the raw size keeps the whole delta form, header included, within 2 x n bytes; 100
  // equal values take 5 + 2 + 99 = 106 bytes against 200.
  const std::size_t limit = RawBytes(n) < size ? RawBytes(n) : size;
  // The first value is written as a word right after the header.
  if (kHeader + 2 > limit) return 0;
  std::size_t pos = kHeader;
  PutWord(out + pos, values[0]);
  pos += 2;
  std::int32_t previous = values[0];
  for (std::size_t i = 1; i < n; ++i) {
    const std::int32_t value = values[i];
    // The decoder subtracts the byte back: previous 1000 and value 990 give delta 10, and 1000 -
    // 10 restores 990.
    const std::int32_t delta = previous - value;
    if (delta >= -127 && delta <= 127) {
      if (pos + 1 > limit) return 0;
      out[pos++] = static_cast<std::uint8_t>(static_cast<std::int8_t>(delta));
    } else {
      if (pos + 3 > limit) return 0;
      out[pos] = kEscape;
      PutWord(out + pos + 1, static_cast<std::int16_t>(value));
      pos += 3;
    }
    previous = value;
  }
  // The header is filled in last, because the body length is known only after the loop.
  const auto bodyLength = static_cast<std::uint32_t>(pos - kHeader);
  out[0] = 1;
  for (int b = 0; b < 4; ++b) out[1 + b] = static_cast<std::uint8_t>(bodyLength >> (8 * b));
  return pos;
}

void DecodeDelta16(const std::uint8_t* body, const std::uint8_t* end, std::int16_t* out,
                   std::size_t n) {
  // The body must hold at least the first word, and an n of 0 leaves nowhere to put it.
  if (!body || end - body < 2 || n == 0) Damaged();
  std::uint16_t value = static_cast<std::uint16_t>(GetWord(body));
  const std::uint8_t* p = body + 2;
  out[0] = static_cast<std::int16_t>(value);
  std::size_t count = 1;
  while (p < end) {
    // Bytes left after n values mean the body holds more values than asked; running out early is
    // caught after the loop.
    if (count == n) Damaged();
    if (*p == kEscape) {
      if (end - p < 3) Damaged();
      value = static_cast<std::uint16_t>(GetWord(p + 1));
      p += 3;
    } else {
      value = static_cast<std::uint16_t>(value - static_cast<std::int8_t>(*p));
      ++p;
    }
    out[count++] = static_cast<std::int16_t>(value);
  }
  if (count != n) Damaged();
}

std::size_t WriteDelta16(std::FILE* stream, const std::int16_t* values, std::size_t n) {
  const std::size_t raw = RawBytes(n);
  WorkBlock work(raw);
  // Passing raw as the size makes the encoder give up on anything longer than the raw words.
  const std::size_t encoded = EncodeDelta16(values, work.get(), raw, n);
  if (encoded != 0) {
    TNWriteChecked(work.get(), 1, encoded, stream);
    return encoded;
  }
  const std::uint8_t flag = 0;
  TNWriteChecked(&flag, 1, 1, stream);
  for (std::size_t i = 0; i < n; ++i) PutWord(work.get() + 2 * i, values[i]);
  TNWriteChecked(work.get(), 1, raw, stream);
  return raw + 1;
}

std::size_t ReadDelta16(std::FILE* stream, std::int16_t* out, std::size_t n) {
  const std::size_t raw = RawBytes(n);
  std::uint8_t flag = 0;
  TNReadChecked(&flag, 1, 1, stream);
  if (flag == 0) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(out);
    TNReadChecked(bytes, 1, raw, stream);
    // Stored little-endian; each value reads its own two bytes first.
    for (std::size_t i = 0; i < n; ++i) out[i] = GetWord(bytes + 2 * i);
    return raw + 1;
  }
  std::uint8_t lengthBytes[4];
  TNReadChecked(lengthBytes, 1, 4, stream);
  const std::uint32_t length = TNGetLE32(lengthBytes);
  // Checked before anything is allocated: our writer never makes a body
  // longer than the raw form.
  if (length > raw) Damaged();
  WorkBlock body(length);
  TNReadChecked(body.get(), 1, length, stream);
  DecodeDelta16(body.get(), body.get() + length, out, n);
  // Bytes consumed: the body plus the five header bytes.
  return static_cast<std::size_t>(length) + kHeader;
}
