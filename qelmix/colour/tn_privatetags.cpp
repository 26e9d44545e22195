/*
 * Reads the private tag types of a profile into plain value structs, and codes and decodes the
 * private texts. Each reader first asks TypedSize whether the tag carries its expected type word.
 * A missing tag or another type resets the value, except for the curve set and table grid, which
 * are then left as they were. Offsets passed to ReadTag and CheckInside count from the tag start,
 * with data after the 8-byte type and reserved words. Malformed entries throw through BadEntry,
 * and the value structs' index accessors throw TN_INDEX_RANGE.
 */
#include "colour/tn_privatetags.h"

#include <cstring>

#include "colour/tn_profile.h"
#include "foundation/tn_status.h"

namespace {

// Type words checked by the readers below; each reader accepts only its own.
constexpr std::uint32_t kKESa = TNSig("KESa");
constexpr std::uint32_t kKESb = TNSig("KESb");
constexpr std::uint32_t kKESc = TNSig("KESc");
constexpr std::uint32_t kKESe = TNSig("KESe");
constexpr std::uint32_t kKESf = TNSig("KESf");
constexpr std::uint32_t kKESg = TNSig("KESg");
constexpr std::uint32_t kKESh = TNSig("KESh");

// Reports a malformed private tag as an invalid profile, with the tag detail and a short reason;
// it never returns.
[[noreturn]] void BadEntry(const char* what) {
  TNThrowStatus(TN_PROFILE_INVALID, TN_DETAIL_PROFILE_TAG, what);
}

std::int32_t FixedOf(double scale) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(scale * 65536.0 + 0.5));
}

}  // namespace

// ---- values -------------------------------------------------------------------------

double TNCurve::Value(std::uint32_t i) const {
  if (i >= values.size()) TNThrow(TN_INDEX_RANGE);
  // Stored values are fractions of 65536; e.g. 32768 with scale 2.0 gives 1.0.
  return values[i] / 65536.0 * scale;
}

const TNCurve& TNCurveSet::Curve(std::uint32_t i) const {
  if (i >= curves.size()) TNThrow(TN_INDEX_RANGE);
  return curves[i];
}

void TNCurveSet::Clear() {
  count = 0;
  // Count and curves are reset together so Curve's bound matches an empty set.
  curves.clear();
}

const TNGridEntry& TNTableGrid::Entry(std::uint32_t row, std::uint32_t column) const {
  if (row >= rows || column >= columns) TNThrow(TN_INDEX_RANGE);
  // Entries are kept row by row, so (row, column) sits at row x columns + column; at() adds a
  // second bound against the entries actually read.
  return entries.at(std::size_t{row} * columns + column);
}

void TNTableGrid::Clear() {
  rows = columns = entryCount = 0;
  entrySizes.clear();
  entries.clear();
}

// ---- text codings -------------------------------------------------------------------

std::string TNRotateLetters(const std::string& text, int places) {
  // Folds any shift, negative or above 25, into 0..25; e.g. -3 becomes 23, so rotating by -k
  // undoes rotating by k.
  places = ((places % 26) + 26) % 26;
  std::string out = text;
  for (char& ch : out) {
    // Only ASCII letters move; digits, punctuation and bytes above 127 are copied as they are.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>('A' + (ch - 'A' + places) % 26);
    else if (ch >= 'a' && ch <= 'z') ch = static_cast<char>('a' + (ch - 'a' + places) % 26);
  }
  return out;
}

std::vector<std::uint8_t> TNMaskText(const std::string& text, const std::uint8_t key[4]) {
  const std::size_t length = text.size() + 4;
  std::vector<std::uint8_t> data(length);
  // Text byte j is stored at j + 2 and XORed with key[(j + 2) % 4]; a 3-byte text takes 7 bytes
  // and uses key[2], key[3], key[0] in that order.
  for (std::size_t i = 2; i < length - 2; ++i) data[i] = static_cast<std::uint8_t>(text[i - 2]) ^ key[i % 4];
  // The key travels in the first two and the last two bytes.
  data[0] = key[0] ^ tn_private::kMask0;
  data[1] = key[1] ^ tn_private::kMask1;
  data[length - 2] = key[2] ^ tn_private::kMask0;
  data[length - 1] = key[3] ^ tn_private::kMask1;
  return data;
}

std::string TNUnmaskText(const std::uint8_t* data, std::size_t length) {
  // Anything shorter than the four key bytes cannot hold a text.
  if (length < 4) return std::string();
  // Undoes the fixed masks on the framing bytes to recover the key, mirroring TNMaskText.
  const std::uint8_t key[4] = {static_cast<std::uint8_t>(data[0] ^ tn_private::kMask0),
                               static_cast<std::uint8_t>(data[1] ^ tn_private::kMask1),
                               static_cast<std::uint8_t>(data[length - 2] ^ tn_private::kMask0),
                               static_cast<std::uint8_t>(data[length - 1] ^ tn_private::kMask1)};
  std::string out;
  out.reserve(length - 4);
  // Walks the same positions 2..length-3 with key[i % 4], so every byte uses the key index it was
  // stored with.
  for (std::size_t i = 2; i < length - 2; ++i) {
    const char ch = static_cast<char>(data[i] ^ key[i % 4]);
    // A CR always yields LF; the lookahead decodes the next byte with its own key index and never
    // reaches the trailing key bytes. A lone LF passes through.
    if (ch == '\r') {
      out += '\n';
      // CR LF becomes one LF.
      if (i + 1 < length - 2 && static_cast<char>(data[i + 1] ^ key[(i + 1) % 4]) == '\n') ++i;
    } else {
      out += ch;
    }
  }
  return out;
}

// ---- readers ---------------------------------------------------------------------------

void TNProfile::ReadResolution(std::uint32_t signature, TNResolution& value) {
  // Reset first, so a missing or mistyped tag reads as a zero resolution.
  value = TNResolution{};
  if (TypedSize(signature, kKESa) == 0) return;
  std::uint32_t f[3];
  // Three words from offset 8; f[0] is not used here, and the pitches are unsigned 2.30, e.g.
  // 0x40000000 gives 1.0.
  ReadTag(signature, f, 8, 3, 4);
  value.xPitch = f[1] / 1073741824.0;  // unsigned 2.30
  value.yPitch = f[2] / 1073741824.0;
}

void TNProfile::ReadCurveSet(std::uint32_t signature, TNCurveSet& value) {
  // Another type returns before Clear, leaving earlier curves in value; after Clear, a throw below
  // leaves it empty, as the curves are built aside and moved in at the end.
  if (TypedSize(signature, kKESb) == 0) return;
  value.Clear();
  // The one-byte count is limited to kMaxCurves before it indexes the fixed sizes array.
  const std::uint32_t n = ReadU8(signature, 12);
  if (n > tn_private::kMaxCurves) BadEntry("more than three curves");
  std::uint32_t sizes[tn_private::kMaxCurves] = {};
  // Four-byte entry sizes follow at 16, and entries start right after them, e.g. at 28 for three
  // curves.
  ReadTag(signature, sizes, 16, n, 4);
  std::vector<TNCurve> curves(n);
  std::uint64_t entry = 16 + 4 * std::uint64_t{n};
  for (std::uint32_t k = 0; k < n; ++k) {
    // Each entry must lie inside the tag before its 12-byte head is read.
    CheckInside(signature, entry, sizes[k], 1);
    if (sizes[k] < 12) BadEntry("curve entry too short");
    TNCurve& c = curves[k];
    c.kind = ReadU8(signature, entry);
    c.n = ReadU16(signature, entry + 2);
    c.reserved = ReadU32(signature, entry + 4);
    c.scale = TNU16Fixed16(ReadU32(signature, entry + 8));
    c.scaleFixed = FixedOf(c.scale);
    std::uint64_t values = 0;
    // Value counts by kind; an unknown kind reads no values but still consumes its declared entry
    // size.
    if (c.kind == 1) values = c.n;
    else if (c.kind == 2) values = 2 * std::uint64_t{c.n};
    else if (c.kind == 3) values = std::uint64_t{c.n} * c.n;
    // Two bytes per value must fit after the head, checked before allocation; e.g. kind 3 with n 4
    // needs 16 values, so an entry of at least 44 bytes.
    if (values > (sizes[k] - 12) / 2) BadEntry("curve values outside their entry");
    c.values.resize(values);
    ReadTag(signature, c.values.data(), entry + 12, values, 2);
    // Entries lie back to back by their declared sizes, so any padding inside an entry is skipped.
    entry += sizes[k];
  }
  value.curves = std::move(curves);
  value.count = n;
}

void TNProfile::ReadTableGrid(std::uint32_t signature, TNTableGrid& value) {
  // Another type leaves value untouched; the grid is filled in a local and moved in only after
  // every entry reads, so a throw leaves value cleared.
  if (TypedSize(signature, kKESc) == 0) return;
  value.Clear();
  TNTableGrid grid;
  grid.rows = ReadU8(signature, 12);
  grid.columns = ReadU8(signature, 13);
  // One-byte rows and columns bound the count at 255 x 255; the size table at 16 is checked before
  // it is allocated.
  grid.entryCount = grid.rows * grid.columns;
  CheckInside(signature, 16, grid.entryCount, 4);
  grid.entrySizes.resize(grid.entryCount);
  ReadTag(signature, grid.entrySizes.data(), 16, grid.entryCount, 4);
  grid.entries.resize(grid.entryCount);
  std::uint64_t entry = 16 + 4 * std::uint64_t{grid.entryCount};
  for (std::uint32_t k = 0; k < grid.entryCount; ++k) {
    const std::uint32_t size = grid.entrySizes[k];
    CheckInside(signature, entry, size, 1);
    if (size < 12) BadEntry("grid entry too short");
    TNGridEntry& e = grid.entries[k];
    e.n = ReadU8(signature, entry);
    e.m = ReadU16(signature, entry + 2);
    e.matrixScaleFixed = ReadU32(signature, entry + 4);
    e.matrixScale = TNU16Fixed16(e.matrixScaleFixed);
    e.curveScaleFixed = ReadU32(signature, entry + 8);
    e.curveScale = TNU16Fixed16(e.curveScaleFixed);
    const std::uint64_t tableValues = std::uint64_t{e.n} * e.n;
    // After the 12-byte head come n x n 16-bit values, two padding bytes when n is odd (keeping
    // breaks four-byte aligned), then m (level, value) pairs; e.g. n 3, m 2 puts breaks at 12 + 18
    // + 2 = 32 and needs 40 bytes.
    const std::uint64_t breaksAt = 12 + tableValues * 2 + ((e.n & 1) ? 2 : 0);
    if (breaksAt + 4 * std::uint64_t{e.m} > size) BadEntry("grid entry data outside its entry");
    e.table.resize(tableValues);
    ReadTag(signature, e.table.data(), entry + 12, tableValues, 2);
    e.breakPoints.resize(2 * std::size_t{e.m});
    ReadTag(signature, e.breakPoints.data(), entry + breaksAt, e.breakPoints.size(), 2);
    entry += size;
  }
  value = std::move(grid);
}

void TNProfile::ReadQuad(std::uint32_t signature, double value[4]) {
  // Zeroed first so a missing tag gives four zeros; a present one holds four signed 15.16 words
  // from offset 8.
  for (int k = 0; k < 4; ++k) value[k] = 0;
  if (TypedSize(signature, kKESe) == 0) return;
  std::uint32_t f[4];
  ReadTag(signature, f, 8, 4, 4);
  for (int k = 0; k < 4; ++k) value[k] = TNS15Fixed16(f[k]);
}

void TNProfile::ReadRotText(std::uint32_t signature, TNTagText& value) {
  value.text.clear();
  std::vector<std::uint8_t> bytes;
  // A missing or mistyped tag leaves the text empty; otherwise the payload up to its first NUL is
  // rotated by kRotation.
  if (!ReadPayload(signature, kKESf, bytes)) return;
  value.text = TNRotateLetters(PayloadText(bytes), tn_private::kRotation);
}

void TNProfile::ReadMaskedText(std::uint32_t signature, TNTagText& value) {
  value.text.clear();
  std::vector<std::uint8_t> bytes;
  // The whole payload, key bytes included, goes to TNUnmaskText; unlike the rotated text, a NUL
  // does not end it.
  if (!ReadPayload(signature, kKESg, bytes)) return;
  value.text = TNUnmaskText(bytes.data(), bytes.size());
}

void TNProfile::ReadVersion(std::uint32_t signature, std::int32_t& first, std::int32_t& second) {
  // Both are zero for a missing tag; the stored words are taken as signed.
  first = second = 0;
  if (TypedSize(signature, kKESh) == 0) return;
  std::uint32_t f[2];
  ReadTag(signature, f, 8, 2, 4);
  first = static_cast<std::int32_t>(f[0]);
  second = static_cast<std::int32_t>(f[1]);
}
