// Byte-delta code of 16-bit value arrays in the library's own files (swap
// file bands, transform tables). A block is self-describing:
//   raw form:   flag 0, then the n values (2 x n bytes)
//   delta form: flag 1, body length L (4 bytes), body: the first value as a
//               word, then per value one signed byte d (value = previous - d,
//               -127..127) or 0x80 and the value as a word.
// Words and lengths are little-endian. The reader is told n by its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Encodes the delta form (header included) into `out` of `size` bytes and
// returns its size, or 0 when it would be longer than 2 x n bytes (or longer
// than `size`) or n is below 2.
std::size_t EncodeDelta16(const std::int16_t* values, std::uint8_t* out, std::size_t size,
                          std::size_t n);
// Decodes a body into exactly n values. A body that holds another number of
// values or ends inside an escape throws 66 with detail 203.
void DecodeDelta16(const std::uint8_t* body, const std::uint8_t* end, std::int16_t* out,
                   std::size_t n);
// Writes one block at the stream's position: the delta form when it is not
// longer than the raw one. Returns the bytes written; a short write throws
// 67 with detail 204.
std::size_t WriteDelta16(std::FILE* stream, const std::int16_t* values, std::size_t n);
// Reads one block of n values; returns the bytes read. A short read throws 66
// with detail 204; a damaged block (a body longer than 2 x n bytes, or one
// that does not decode to n values) throws 66 with detail 203.
std::size_t ReadDelta16(std::FILE* stream, std::int16_t* out, std::size_t n);
