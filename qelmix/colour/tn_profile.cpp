/*
 * Reads the standard parts of an ICC profile through TNIccFile: header fields, and tags of the
 * text, description, date-time, XYZ, curve and 8- and 16-bit lut types. A profile is valid only
 * when loaded and carrying "acsp" at header offset 36. Each tag reader checks the tag's type word
 * through TagType and TypedSize, giving an empty or zero value for a missing tag or another type.
 * Counts read from a tag are checked with CheckInside before anything is sized from them. The lut
 * readers share LutLayout, which finds where the input tables, grid and output tables lie.
 * TNProfileObject owns one profile and clones by reopening its file.
 */
#include "colour/tn_profile.h"

#include <cstring>

#include "foundation/tn_status.h"

namespace {

constexpr std::uint32_t kAcsp = TNSig("acsp");
constexpr std::uint32_t kText = TNSig("text");
constexpr std::uint32_t kDesc = TNSig("desc");
constexpr std::uint32_t kDtim = TNSig("dtim");
constexpr std::uint32_t kXYZ = TNSig("XYZ ");
constexpr std::uint32_t kCurv = TNSig("curv");
constexpr std::uint32_t kMft1 = TNSig("mft1");
constexpr std::uint32_t kMft2 = TNSig("mft2");

// Decodes one packed BCD byte, e.g. 0x42 gives 42.
std::uint16_t Bcd(std::uint8_t b) { return static_cast<std::uint16_t>((b >> 4) * 10 + (b & 0x0F)); }

}  // namespace

// ---- TNCurveTable ---------------------------------------------------------------

std::uint32_t TNCurveTable::Value(std::uint32_t i) const {
  if (i >= count) TNThrow(TN_INDEX_RANGE);
  // Any width other than 1 or 2 is read as 32-bit elements.
  switch (width) {
    case 1: return static_cast<const std::uint8_t*>(elements)[i];
    case 2: return static_cast<const std::uint16_t*>(elements)[i];
    default: return static_cast<const std::uint32_t*>(elements)[i];
  }
}

// ---- TNProfile --------------------------------------------------------------------

TNProfile::TNProfile(const char* path) : TNIccFile(path) {
  // A loaded file without the signature is kept but marked invalid.
  valid_ = IsLoaded() && TNBigU32(RawHeader() + 36) == kAcsp;
}

TNProfile::TNProfile(std::FILE* stream, const char* name) : TNIccFile(stream, name) {
  valid_ = IsLoaded() && TNBigU32(RawHeader() + 36) == kAcsp;
}

// Multi-byte header fields are big-endian, read at fixed offsets from the raw header.
void TNProfile::ReadHeader(TNProfileHeader& h) const {
  const std::uint8_t* raw = RawHeader();
  h.cmmType = TNBigU32(raw + 4);
  h.majorVersion = Bcd(raw[8]);
  // Byte 9 holds the minor and bug-fix versions as nibbles, e.g. 0x21 gives 2 and 1.
  h.minorVersion = raw[9] >> 4;
  h.bugFixVersion = raw[9] & 0x0F;
  h.deviceClass = TNBigU32(raw + 12);
  h.colourSpace = TNBigU32(raw + 16);
  h.pcs = TNBigU32(raw + 20);
  h.dateTime = {TNBigU16(raw + 24), TNBigU16(raw + 26), TNBigU16(raw + 28),
                TNBigU16(raw + 30), TNBigU16(raw + 32), TNBigU16(raw + 34)};
  h.platform = TNBigU32(raw + 40);
  h.flags = TNBigU32(raw + 44);
  h.manufacturer = TNBigU32(raw + 48);
  h.model = TNBigU32(raw + 52);
  h.attributes[0] = TNBigU32(raw + 56);
  h.attributes[1] = TNBigU32(raw + 60);
  h.renderingIntent = TNBigU32(raw + 64);
  // The illuminant is three signed 15.16 values.
  h.illuminant = {TNS15Fixed16(TNBigU32(raw + 68)), TNS15Fixed16(TNBigU32(raw + 72)),
                  TNS15Fixed16(TNBigU32(raw + 76))};
  h.creator = TNBigU32(raw + 80);
}

std::uint32_t TNProfile::TagType(std::uint32_t signature) {
  // A tag under 8 bytes cannot hold its type and reserved words, so it counts as untyped (0).
  if (TagSize(signature) < 8) return 0;
  return ReadU32(signature, 0);
}

std::uint32_t TNProfile::TypedSize(std::uint32_t signature, std::uint32_t type) {
  // A result of 0 means missing or another type; callers test only that.
  return TagType(signature) == type ? TagSize(signature) : 0;
}

bool TNProfile::ReadPayload(std::uint32_t signature, std::uint32_t type, std::vector<std::uint8_t>& bytes) {
  const std::uint32_t size = TypedSize(signature, type);
  if (size == 0) return false;
  // The payload is everything after the type and reserved words; TagType has already ensured size
  // is at least 8.
  bytes.resize(size - 8);
  if (!bytes.empty()) ReadTag(signature, bytes.data(), 8, bytes.size(), 1);
  return true;
}

std::string TNProfile::PayloadText(const std::vector<std::uint8_t>& bytes) {
  // A tag of just its type and reserved word holds no bytes (and no buffer).
  if (bytes.empty()) return std::string();
  const char* p = reinterpret_cast<const char*>(bytes.data());
  // Ends at the first NUL or the last byte, whichever comes first, so an unterminated payload
  // stays bounded.
  return std::string(p, strnlen(p, bytes.size()));
}

void TNProfile::ReadText(std::uint32_t signature, TNTagText& value) {
  value.text.clear();
  std::vector<std::uint8_t> bytes;
  if (!ReadPayload(signature, kText, bytes)) return;
  value.text = PayloadText(bytes);
}

void TNProfile::ReadDesc(std::uint32_t signature, TNTextDescription& value) {
  value = TNTextDescription{};
  const std::uint32_t size = TypedSize(signature, kDesc);
  if (size == 0) return;
  // The ASCII count at 8 is checked against the tag before allocation; its last byte is forced to
  // NUL so ascii is terminated even when the file's is not.
  std::uint64_t at = 8;
  const std::uint32_t n = ReadU32(signature, at);
  at += 4;
  CheckInside(signature, at, n, 1);
  value.asciiCount = n;
  if (n != 0) {
    std::vector<char> ascii(n);
    ReadTag(signature, ascii.data(), at, n, 1);
    ascii[n - 1] = '\0';
    value.ascii = ascii.data();
  }
  at += n;
  // Writers that stop after the ASCII part leave the other parts empty.
  if (size - at < 8) return;
  value.unicodeLanguage = ReadU32(signature, at);
  const std::uint32_t u = ReadU32(signature, at + 4);
  at += 8;
  // The Unicode count is in 16-bit units; its last unit is zeroed like the ASCII terminator.
  CheckInside(signature, at, u, 2);
  value.unicodeCount = u;
  if (u != 0) {
    value.unicode.resize(u);
    ReadTag(signature, value.unicode.data(), at, u, 2);
    value.unicode.back() = 0;
  }
  at += std::uint64_t{u} * 2;
  if (size - at < 3) return;
  value.scriptCode = ReadU16(signature, at);
  const std::uint8_t c = ReadU8(signature, at + 2);
  at += 3;
  CheckInside(signature, at, c, 1);
  value.scriptCount = c;
  if (c != 0) {
    // The script bytes are kept raw, with no terminator forced.
    value.script.resize(c);
    ReadTag(signature, value.script.data(), at, c, 1);
  }
}

void TNProfile::ReadDateTime(std::uint32_t signature, TNDateTime& value) {
  value = TNDateTime{};
  if (TypedSize(signature, kDtim) == 0) return;
  std::uint16_t f[6];
  // Six 16-bit values from offset 8, copied into the fields in stored order.
  ReadTag(signature, f, 8, 6, 2);
  value = {f[0], f[1], f[2], f[3], f[4], f[5]};
}

void TNProfile::ReadXYZ(std::uint32_t signature, TNXYZNumber& value) {
  value = TNXYZNumber{};
  if (TypedSize(signature, kXYZ) == 0) return;
  std::uint32_t f[3];
  ReadTag(signature, f, 8, 3, 4);
  value = {TNS15Fixed16(f[0]), TNS15Fixed16(f[1]), TNS15Fixed16(f[2])};
}

void TNProfile::ReadCurve(std::uint32_t signature, TNCurveTable& value) {
  if (TypedSize(signature, kCurv) == 0) {
    // A missing curve still reallocates to empty, so value never keeps earlier elements.
    value.Allocate(0, 0, 65535);
    return;
  }
  const std::uint32_t n = ReadU32(signature, 8);
  CheckInside(signature, 12, n, 2);  // before anything is allocated
  value.Allocate(n, 0, 65535);
  ReadTag(signature, value.elements, 12, n, 2);
}

bool TNProfile::LutLayout(std::uint32_t signature, TNLutInfo& info, std::uint64_t& tablesStart,
                          std::uint64_t& gridBytes) {
  // info is reset so a non-lut tag reports all zeros; the filled copy is assigned only after the
  // size check passes.
  info = TNLutInfo{};
  const std::uint32_t type = TagType(signature);
  if (type != kMft1 && type != kMft2) return false;
  const std::uint32_t size = TagSize(signature);
  const bool wide = type == kMft2;
  TNLutInfo in;
  in.precision = wide ? 16 : 8;
  in.inputChannels = ReadU8(signature, 8);
  in.outputChannels = ReadU8(signature, 9);
  in.gridPoints = ReadU8(signature, 10);
  // 8-bit luts always have 256-entry tables; 16-bit ones store their counts at 48 and 50, so their
  // tables start 4 bytes later.
  in.inputEntries = wide ? ReadU16(signature, 48) : 256;
  in.outputEntries = wide ? ReadU16(signature, 50) : 256;
  tablesStart = wide ? 52 : 48;
  // g^i x o entries, stopped as soon as it could not fit the tag.
  std::uint64_t entries = in.outputChannels;
  // E.g. 3 inputs, 17 points and 3 outputs give 3 x 17^3 = 14739 entries; stopping once above the
  // tag size keeps the 64-bit product from overflowing even with 255 inputs.
  for (std::uint32_t k = 0; k < in.inputChannels && entries <= size; ++k) entries *= in.gridPoints;
  // A grid needing more entries than the tag has bytes is refused before any offset is derived
  // from it.
  if (entries > size) TNThrowStatus(TN_PROFILE_INVALID, TN_DETAIL_PROFILE_TAG, "colour look-up table too large");
  gridBytes = entries * (wide ? 2 : 1);
  info = in;
  return true;
}

void TNProfile::ReadLutInfo(std::uint32_t signature, TNLutInfo& value) {
  std::uint64_t start = 0, gridBytes = 0;
  // The layout offsets are discarded; a non-lut tag leaves value zeroed by LutLayout.
  LutLayout(signature, value, start, gridBytes);
}

void TNProfile::ReadLutMatrix(std::uint32_t signature, TNMatrix3x3& value) {
  for (std::uint32_t r = 0; r < 3; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) *value.At(r, c) = 0;
  TNLutInfo info;
  std::uint64_t start = 0, gridBytes = 0;
  if (!LutLayout(signature, info, start, gridBytes)) return;
  std::uint32_t f[9];
  // Nine signed 15.16 words at offset 12, stored row by row.
  ReadTag(signature, f, 12, 9, 4);
  for (std::uint32_t k = 0; k < 9; ++k) *value.At(k / 3, k % 3) = TNS15Fixed16(f[k]);
}

void TNProfile::ReadLutTable(std::uint32_t signature, std::int32_t side, std::uint32_t channel,
                             TNCurveTable& value) {
  TNLutInfo info;
  std::uint64_t start = 0, gridBytes = 0;
  if (!LutLayout(signature, info, start, gridBytes)) {
    value.Allocate(0, 0, 65535);
    return;
  }
  // b is the element width in bytes: 1 for 8-bit, 2 for 16-bit luts.
  const std::uint32_t b = info.precision / 8;
  const bool input = side == kInputTables;
  // side picks input or output tables; a channel beyond that side's count throws.
  if (channel >= (input ? info.inputChannels : info.outputChannels)) TNThrow(TN_INDEX_RANGE);
  const std::uint32_t n = input ? info.inputEntries : info.outputEntries;
  std::uint64_t offset = start;
  if (input) {
    // Input tables lie back to back from start, n x b bytes each.
    offset += std::uint64_t{channel} * n * b;
  } else {
    // Output tables follow all input tables and the grid; e.g. an 8-bit lut with 3 inputs, 2
    // outputs and 9 points (1458 grid bytes) puts output channel 1 at 48 + 768 + 1458 + 256 =
    // 2530.
    offset += std::uint64_t{info.inputChannels} * info.inputEntries * b + gridBytes +
              std::uint64_t{channel} * n * b;
  }
  CheckInside(signature, offset, n, b);
  // The element range follows the precision: 255 for 8-bit, 65535 for 16-bit.
  value.Allocate(n, 0, b == 1 ? 255 : 65535);
  ReadTag(signature, value.elements, offset, n, b);
}

void TNProfile::ReadLutGrid(std::uint32_t signature, TNClutData& value) {
  TNLutInfo info;
  std::uint64_t start = 0, gridBytes = 0;
  if (!LutLayout(signature, info, start, gridBytes)) {
    value = TNClutData{};
    return;
  }
  const std::uint32_t b = info.precision / 8;
  // The grid starts right after the input tables.
  const std::uint64_t offset = start + std::uint64_t{info.inputChannels} * info.inputEntries * b;
  const std::uint64_t entries = gridBytes / b;
  CheckInside(signature, offset, entries, b);
  value.bytesPerEntry = b;
  value.gridPoints = info.gridPoints;
  value.inputChannels = info.inputChannels;
  value.outputChannels = info.outputChannels;
  value.data.resize(entries);
  // 16-bit grids are read straight into data; 8-bit ones go through a byte buffer and are widened
  // entry by entry, and an empty grid reads nothing.
  if (b == 2) {
    ReadTag(signature, value.data.data(), offset, entries, 2);
  } else if (entries != 0) {
    std::vector<std::uint8_t> bytes(entries);
    ReadTag(signature, bytes.data(), offset, entries, 1);
    for (std::uint64_t k = 0; k < entries; ++k) value.data[k] = bytes[k];
  }
  value.strides.gridPoints = static_cast<std::uint16_t>(info.gridPoints);
  value.strides.count = static_cast<std::uint16_t>(info.inputChannels);
  value.strides.strides.resize(info.inputChannels);
  // The first input changes fastest: with 17 points, input k steps by 17^k grid nodes (1, 17,
  // 289).
  std::uint32_t stride = 1;
  for (std::uint32_t k = 0; k < info.inputChannels; ++k) {
    value.strides.strides[k] = stride;
    stride *= info.gridPoints;
  }
}

// ---- TNProfileObject ----------------------------------------------------------

TNProfileObject::TNProfileObject(const char* path) : profile_(new TNProfile(path)) {}

// The object owns its profile and frees it here.
TNProfileObject::~TNProfileObject() { delete profile_; }

// A clone reopens the profile from its file name instead of copying the loaded data.
TNObject* TNProfileObject::Clone() const { return new TNProfileObject(profile_->FileName()); }
