// Sample type codes, their sizes, and the row converters between them: the
// general clamping converter and the 12-bit converters of density data.
#pragma once

#include <cstddef>
#include <cstdint>

// Sample type codes of image channels.
enum TNSampleType : std::int32_t {
  TN_SAMPLE_BIT = 1,
  TN_SAMPLE_INT8 = 2,
  TN_SAMPLE_UINT8 = 3,
  TN_SAMPLE_INT16 = 4,
  TN_SAMPLE_UINT16 = 5,
  TN_SAMPLE_INT32 = 6,
  TN_SAMPLE_UINT32 = 7,
  TN_SAMPLE_FLOAT = 8,
  TN_SAMPLE_DOUBLE = 9,
};

// Bits and bytes of one sample (a bit sample has 0 bytes). Any other code
// throws status 33 without touching the last-error record.
std::uint16_t BitsPerSample(std::int32_t type);
std::uint16_t BytesPerSample(std::int32_t type);

// Converts rowCount rows of samplesPerRow samples: source row i goes to
// destination row firstDstRow + i, from sample firstDstSample on. Values
// outside the destination's range are clamped (signed ranges are symmetric:
// -127..127, -32767..32767). Unsupported pairs leave the destination as it is.
void ConvertRows(const void* const* srcRows, std::int32_t srcType, void* const* dstRows,
                 std::int32_t dstType, std::size_t samplesPerRow, std::size_t rowCount,
                 std::size_t firstDstSample = 0, std::size_t firstDstRow = 0);

// 12-bit converters into signed 16-bit rows (source type 4 or 8; other
// sources convert nothing). Channel 0 holds 0..4095, channels 1 and 2 hold
// -2047..2047.
// Copies with the channel's clamp; float is truncated first. Channels above 2
// are not written.
void ClampRows12(const void* const* srcRows, std::int32_t srcType, std::int16_t* const* dstRows,
                 int channel, std::size_t samplesPerRow, std::size_t rowCount);
// Adds an offset: 16-bit sources add the truncated offset as a 16-bit sum,
// float sources truncate the float sum. Only channel 0 with a negative offset
// is held at 0 from below.
void AddOffsetRows(const void* const* srcRows, std::int32_t srcType, std::int16_t* const* dstRows,
                   int channel, std::size_t samplesPerRow, std::size_t rowCount, float offset);
// Adds the offset, then clamps: channel 0 to 0..4095, every other channel to
// -2047..2047.
void AddOffsetClampRows12(const void* const* srcRows, std::int32_t srcType,
                          std::int16_t* const* dstRows, int channel, std::size_t samplesPerRow,
                          std::size_t rowCount, float offset);
