// Values of the private profile tag types: spatial response curves ("KESb"),
// the DCT weighting grid ("KESc"), and the coding of the private texts
// ("KESf" rotated, "KESg" masked) in both directions, so our profile writer
// stores exactly what the readers restore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Private tags and their types.
namespace tn_private {
constexpr std::uint32_t kMaxCurves = 3;  // curves of one "KESb" tag
// Fixed constants of the private text codings.
constexpr int kRotation = 11;
constexpr std::uint8_t kMask0 = 0x5A;
constexpr std::uint8_t kMask1 = 0xC3;
}  // namespace tn_private

struct TNCurve {
  std::int32_t kind = 0;     // 1: n values, 2: 2n values, 3: n x n values
  std::uint16_t n = 0;
  std::uint32_t reserved = 0;  // kept, not used
  std::int32_t scaleFixed = 0;  // scale x 65536 + 0.5, truncated
  double scale = 0;
  std::vector<std::uint16_t> values;

  // values[i] / 65536 x scale; an index outside the values throws 32.
  double Value(std::uint32_t i) const;
};

struct TNCurveSet {
  std::uint32_t count = 0;
  std::vector<TNCurve> curves;

  const TNCurve& Curve(std::uint32_t i) const;  // 32 outside the set
  void Clear();
};

struct TNGridEntry {
  std::uint8_t n = 0;  // table side
  std::uint32_t matrixScaleFixed = 0;
  double matrixScale = 0;
  std::vector<std::uint16_t> table;  // n x n, row by row
  std::uint16_t m = 0;
  std::uint32_t curveScaleFixed = 0;
  double curveScale = 0;
  std::vector<std::uint16_t> breakPoints;  // m pairs (level, value)
};

struct TNTableGrid {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t entryCount = 0;
  std::vector<std::uint32_t> entrySizes;
  std::vector<TNGridEntry> entries;  // row order

  const TNGridEntry& Entry(std::uint32_t row, std::uint32_t column) const;  // 32 outside the grid
  void Clear();
};

// "KESf": letters rotated within their case; every other byte unchanged.
std::string TNRotateLetters(const std::string& text, int places);
// "KESg": the stored bytes for a text (with the given 4-byte key), and the
// text restored from stored bytes (CR LF and lone CR become LF). Fewer than
// 4 stored bytes restore to an empty text.
std::vector<std::uint8_t> TNMaskText(const std::string& text, const std::uint8_t key[4]);
std::string TNUnmaskText(const std::uint8_t* data, std::size_t length);
