// Writes ICC profiles (version 2 layout, big-endian) from tag payloads: the
// encoders of the standard and private tag types we use, and the file
// assembly (header, tag table, shared tag data, 4-byte alignment).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace iccw {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Sig(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

inline std::uint32_t SigOf(const char* s) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Appends big-endian fields.
class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}
  void U8(std::uint32_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  void U16(std::uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(std::uint32_t v) {
    U16(v >> 16);
    U16(v);
  }
  void S15Fixed16(double v);
  void U16Fixed16(double v);
  void Raw(const void* data, std::size_t n);
  void Zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  // Type signature and the reserved word.
  void Type(std::uint32_t type) {
    U32(type);
    U32(0);
  }

 private:
  Bytes& out_;
};

// Encoded numbers, as the file stores them (readers must give back exactly
// these values divided by 65536).
std::int32_t ToS15Fixed16(double v);
std::uint32_t ToU16Fixed16(double v);

struct XYZ {
  double X, Y, Z;
};
struct DateTime {
  std::uint16_t year, month, day, hours, minutes, seconds;
};

Bytes EncodeXYZ(const XYZ& v);
Bytes EncodeCurve(const std::vector<std::uint16_t>& entries);  // 0: identity, 1: gamma u8.8
Bytes EncodeText(const std::string& text);
// ASCII part, a Unicode part of the same text, an empty 67-byte ScriptCode field.
Bytes EncodeDesc(const std::string& ascii);
Bytes EncodeDateTime(const DateTime& v);

// An "mft2" (16-bit) or "mft1" (8-bit) look-up table.
struct Lut {
  bool wide = true;
  std::uint32_t inputs = 3, outputs = 3, grid = 17;
  std::array<double, 9> matrix{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  std::vector<std::vector<std::uint16_t>> inputTables;   // inputs x entries
  std::vector<std::uint16_t> clut;                        // grid^inputs x outputs
  std::vector<std::vector<std::uint16_t>> outputTables;  // outputs x entries
};
Bytes EncodeLut(const Lut& lut);

// Private types.
struct CurveEntry {
  std::uint8_t kind;
  std::uint16_t n;
  std::uint32_t reserved;
  double scale;
  std::vector<std::uint16_t> values;
};
struct GridEntry {
  std::uint8_t n;
  double matrixScale;
  double curveScale;
  std::vector<std::uint16_t> table;        // n x n
  std::vector<std::uint16_t> breakPoints;  // pairs
};
Bytes EncodePitch(double xPitchMm, double yPitchMm);  // "KESa", unsigned 2.30
Bytes EncodeCurveSet(const std::vector<CurveEntry>& curves);  // "KESb"
Bytes EncodeTableGrid(std::uint8_t rows, std::uint8_t columns, const std::vector<GridEntry>& entries);  // "KESc"
Bytes EncodeQuad(const std::array<double, 4>& v);  // "KESe"
Bytes EncodeRotText(const std::string& text);       // "KESf"
Bytes EncodeMaskedText(const std::string& text, const std::array<std::uint8_t, 4>& key);  // "KESg"
Bytes EncodeVersion(std::int32_t first, std::int32_t second);  // "KESh"

struct Header {
  std::uint32_t cmm = Sig("KIMG");
  std::uint8_t version[2] = {0x02, 0x10};
  std::uint32_t deviceClass = 0;
  std::uint32_t colourSpace = 0;
  std::uint32_t pcs = 0;
  DateTime date{2026, 1, 1, 0, 0, 0};
  std::uint32_t platform = Sig("MSFT");
  std::uint32_t flags = 0;
  std::uint32_t manufacturer = Sig("KIMG");
  std::uint32_t model = 0;
  std::uint32_t attributes[2] = {0, 0};
  std::uint32_t intent = 0;
  XYZ illuminant{0.9642, 1.0, 0.8249};
  std::uint32_t creator = Sig("KIMG");
};

// Tags in the order given; identical payloads are stored once and shared.
struct Tag {
  std::uint32_t signature;
  Bytes data;
};
Bytes AssembleProfile(const Header& header, const std::vector<Tag>& tags);

}  // namespace iccw
