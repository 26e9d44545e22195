/*
 * Builds ICC profile bytes in two steps: each Encode function fills a fresh Bytes buffer through a
 * Writer that appends to it, writing a type signature and then that type's fields. AssembleProfile
 * then takes a header and the tags with their encoded data and lays them out as a 128-byte header,
 * a tag count, one 12-byte table entry per tag, and the data blocks. Tags must therefore be
 * encoded before the profile is assembled.
 */
#include "icc_writer.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "colour/tn_privatetags.h"

namespace iccw {

// Scales by 65536 and rounds, so 0.5 gives 32768 and -1.0 gives -65536; the cast on the caller's
// side keeps the two's-complement bits.
std::int32_t ToS15Fixed16(double v) { return static_cast<std::int32_t>(std::lround(v * 65536.0)); }
// llround gives room for values up to just under 65536 before the cast; 1.5 gives 98304.
std::uint32_t ToU16Fixed16(double v) { return static_cast<std::uint32_t>(std::llround(v * 65536.0)); }

void Writer::S15Fixed16(double v) { U32(static_cast<std::uint32_t>(ToS15Fixed16(v))); }
void Writer::U16Fixed16(double v) { U32(ToU16Fixed16(v)); }
// Appends exactly n bytes. Callers pass size() + 1 with c_str() so that the terminating NUL is
// included.
void Writer::Raw(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out_.insert(out_.end(), p, p + n);
}

Bytes EncodeXYZ(const XYZ& v) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("XYZ "));
  w.S15Fixed16(v.X);
  w.S15Fixed16(v.Y);
  w.S15Fixed16(v.Z);
  return b;
}

Bytes EncodeCurve(const std::vector<std::uint16_t>& entries) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("curv"));
  w.U32(static_cast<std::uint32_t>(entries.size()));
  for (auto v : entries) w.U16(v);
  return b;
}

Bytes EncodeText(const std::string& text) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("text"));
  w.Raw(text.c_str(), text.size() + 1);
  return b;
}

// Both counts include the terminator. For "sRGB" this writes the count 5, five ASCII bytes, then
// five 16-bit values: four letters widened plus a zero.
Bytes EncodeDesc(const std::string& ascii) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("desc"));
  w.U32(static_cast<std::uint32_t>(ascii.size() + 1));
  w.Raw(ascii.c_str(), ascii.size() + 1);
  w.U32(Sig("enUS"));
  w.U32(static_cast<std::uint32_t>(ascii.size() + 1));
  for (char c : ascii) w.U16(static_cast<std::uint8_t>(c));
  w.U16(0);
  w.U16(0);     // ScriptCode code
  w.U8(0);      // ScriptCode count
  w.Zeros(67);  // the fixed ScriptCode field
  return b;
}

Bytes EncodeDateTime(const DateTime& v) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("dtim"));
  for (std::uint16_t f : {v.year, v.month, v.day, v.hours, v.minutes, v.seconds}) w.U16(f);
  return b;
}

Bytes EncodeLut(const Lut& lut) {
  Bytes b;
  Writer w(b);
  w.Type(Sig(lut.wide ? "mft2" : "mft1"));
  w.U8(lut.inputs);
  w.U8(lut.outputs);
  w.U8(lut.grid);
  w.U8(0);
  for (double m : lut.matrix) w.S15Fixed16(m);
  // Chooses the sample width: 16 bits when wide, else 8.
  auto value = [&](std::uint16_t v) {
    if (lut.wide) w.U16(v);
    else w.U8(v);
  };
  // Only the wide form records the table lengths, read from the first input and output tables;
  // at(0) throws std::out_of_range if either list is empty.
  if (lut.wide) {
    w.U16(static_cast<std::uint32_t>(lut.inputTables.at(0).size()));
    w.U16(static_cast<std::uint32_t>(lut.outputTables.at(0).size()));
  }
  // Data goes in this order: all input tables, then the grid values, then all output tables.
  for (const auto& t : lut.inputTables)
    for (auto v : t) value(v);
  for (auto v : lut.clut) value(v);
  for (const auto& t : lut.outputTables)
    for (auto v : t) value(v);
  return b;
}

Bytes EncodePitch(double xPitchMm, double yPitchMm) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("KESa"));
  w.U32(0);
  // The pitch is scaled by 2^30, so 0.25 mm is stored as 268435456.
  w.U32(static_cast<std::uint32_t>(std::llround(xPitchMm * 1073741824.0)));
  w.U32(static_cast<std::uint32_t>(std::llround(yPitchMm * 1073741824.0)));
  return b;
}

Bytes EncodeCurveSet(const std::vector<CurveEntry>& curves) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("KESb"));
  w.U32(0);
  w.U8(static_cast<std::uint32_t>(curves.size()));
  w.Zeros(3);
  std::vector<Bytes> entries;
  // Each entry is built in its own buffer. A 12-byte head plus three values makes 18 bytes, padded
  // to 20.
  for (const auto& c : curves) {
    Bytes e;
    Writer ew(e);
    ew.U8(c.kind);
    ew.U8(0);
    ew.U16(c.n);
    ew.U32(c.reserved);
    ew.U16Fixed16(c.scale);
    for (auto v : c.values) ew.U16(v);
    if (e.size() % 4) ew.Zeros(4 - e.size() % 4);
    entries.push_back(std::move(e));
  }
  // All entry sizes are written first and then all bodies, so a reader can find each entry from
  // the sizes.
  for (const auto& e : entries) w.U32(static_cast<std::uint32_t>(e.size()));
  for (const auto& e : entries) w.Raw(e.data(), e.size());
  return b;
}

Bytes EncodeTableGrid(std::uint8_t rows, std::uint8_t columns, const std::vector<GridEntry>& entries) {
  // A 2 x 3 grid needs exactly 6 entries; any other count throws before anything is written.
  if (entries.size() != std::size_t{rows} * columns) throw std::invalid_argument("grid entry count");
  Bytes b;
  Writer w(b);
  w.Type(Sig("KESc"));
  w.U32(0);
  w.U8(rows);
  w.U8(columns);
  w.U16(0);
  std::vector<Bytes> encoded;
  for (const auto& g : entries) {
    Bytes e;
    Writer ew(e);
    ew.U8(g.n);
    ew.U8(0);
    // The count stored is half the number of break-point values.
    ew.U16(static_cast<std::uint32_t>(g.breakPoints.size() / 2));
    ew.U16Fixed16(g.matrixScale);
    ew.U16Fixed16(g.curveScale);
    for (auto v : g.table) ew.U16(v);
    // An odd n adds one zero 16-bit word between the table and the break points.
    if (g.n & 1) ew.U16(0);
    for (auto v : g.breakPoints) ew.U16(v);
    encoded.push_back(std::move(e));
  }
  for (const auto& e : encoded) w.U32(static_cast<std::uint32_t>(e.size()));
  for (const auto& e : encoded) w.Raw(e.data(), e.size());
  return b;
}

Bytes EncodeQuad(const std::array<double, 4>& v) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("KESe"));
  for (double x : v) w.S15Fixed16(x);
  return b;
}

Bytes EncodeRotText(const std::string& text) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("KESf"));
  const std::string stored = TNRotateLetters(text, 26 - tn_private::kRotation);
  w.Raw(stored.c_str(), stored.size() + 1);
  return b;
}

Bytes EncodeMaskedText(const std::string& text, const std::array<std::uint8_t, 4>& key) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("KESg"));
  // Writes the masked bytes as returned, with no terminator added.
  const auto stored = TNMaskText(text, key.data());
  w.Raw(stored.data(), stored.size());
  return b;
}

Bytes EncodeVersion(std::int32_t first, std::int32_t second) {
  Bytes b;
  Writer w(b);
  w.Type(Sig("KESh"));
  w.U32(static_cast<std::uint32_t>(first));
  w.U32(static_cast<std::uint32_t>(second));
  return b;
}

Bytes AssembleProfile(const Header& h, const std::vector<Tag>& tags) {
  // Data blocks, each stored once, on 4-byte boundaries after the table.
  std::vector<std::uint32_t> offsets(tags.size());
  Bytes data;
  // Data starts after the 128-byte header, the 4-byte tag count and 12 bytes per tag; with 3 tags
  // that is 168.
  const std::uint32_t dataStart = 132 + 12 * static_cast<std::uint32_t>(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    bool shared = false;
    // A tag whose bytes equal an earlier tag's reuses that offset, so identical blocks are stored
    // only once.
    for (std::size_t j = 0; j < i && !shared; ++j) {
      if (tags[j].data == tags[i].data) {
        offsets[i] = offsets[j];
        shared = true;
      }
    }
    if (shared) continue;
    // Each new block is padded to a multiple of 4 bytes, so every offset stays 4-byte aligned.
    offsets[i] = dataStart + static_cast<std::uint32_t>(data.size());
    data.insert(data.end(), tags[i].data.begin(), tags[i].data.end());
    while (data.size() % 4) data.push_back(0);
  }

  Bytes out;
  Writer w(out);
  // The total size counts the padding, since it is taken from the padded data.
  w.U32(dataStart + static_cast<std::uint32_t>(data.size()));
  w.U32(h.cmm);
  w.U8(h.version[0]);
  w.U8(h.version[1]);
  w.U16(0);
  w.U32(h.deviceClass);
  w.U32(h.colourSpace);
  w.U32(h.pcs);
  for (std::uint16_t f : {h.date.year, h.date.month, h.date.day, h.date.hours, h.date.minutes, h.date.seconds})
    w.U16(f);
  w.U32(Sig("acsp"));
  w.U32(h.platform);
  w.U32(h.flags);
  w.U32(h.manufacturer);
  w.U32(h.model);
  w.U32(h.attributes[0]);
  w.U32(h.attributes[1]);
  w.U32(h.intent);
  w.S15Fixed16(h.illuminant.X);
  w.S15Fixed16(h.illuminant.Y);
  w.S15Fixed16(h.illuminant.Z);
  w.U32(h.creator);
  // The fields above take 84 bytes, so 44 zero bytes fill the header to 128.
  w.Zeros(128 - out.size());
  w.U32(static_cast<std::uint32_t>(tags.size()));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    w.U32(tags[i].signature);
    w.U32(offsets[i]);
    // Each entry records the unpadded length of its own data.
    w.U32(static_cast<std::uint32_t>(tags[i].data.size()));
  }
  w.Raw(data.data(), data.size());
  return out;
}

}  // namespace iccw
