/*
 * Converts between the binary tree file layout and a line-based text form. TNTreeTextToBytes
 * parses lines into separate buffers for nodes, links, cache entries and raw data, then joins them
 * in file order behind the fixed magic and version-2 header. TNTreeBytesToText walks the same
 * layout. It prints nodes, links and the mode, then the cache list when the text would reproduce
 * it exactly, and finally every remaining byte as hex data lines. Both directions share the
 * 258-byte cache entry (a u16 node and a 256-byte zero-padded name), the kind name table, and the
 * QuotableName rule.
 */
#include "engine/tn_treetext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// A name's position in the table is the kind number it stands for, so entries must not be
// reordered. Kinds beyond the table are printed as numbers.
const char* const kKindNames[] = {
    "reader", "writer",   "resize",      "kind3",  "noise",   "dct8",  "idct8",  "avg8x8",  "shm",
    "balance", "typcon",  "speck",       "blocktone", "orient", "layout", "instruction", "pass", "kind17",
    "colmap", "convolve", "morph",       "scale",  "redeye",  "unsharp", "medianlum",
};
constexpr int kKindNameCount = sizeof kKindNames / sizeof kKindNames[0];

constexpr std::size_t kNameField = 256;
constexpr std::size_t kHexPerLine = 32;

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::uint16_t GetU16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// A number in decimal or 0x hex that fits `max`.
bool ParseNumber(const std::string& s, std::uint32_t max, std::uint32_t& value) {
  // Base 0 lets strtoull read decimal, "0x" hex and leading-zero octal; for example "0x8061" gives
  // 32865 and "010" gives 8. A leading '-' is refused explicitly, because strtoull would accept it
  // and wrap. Trailing characters are also refused.
  if (s.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end != '\0' || s[0] == '-' || v > max) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool ParseKind(const std::string& s, std::uint32_t& kind) {
  for (int i = 0; i < kKindNameCount; ++i) {
    if (s == kKindNames[i]) {
      kind = static_cast<std::uint32_t>(i);
      return true;
    }
  }
  // A kind missing from the table can still be given as a number up to 0xFFFF.
  return ParseNumber(s, 0xFFFF, kind);
}

std::string KindName(std::uint16_t kind) {
  // Kinds 0 to 24 print by name, and any larger kind prints as its decimal number, which ParseKind
  // also accepts.
  return kind < kKindNameCount ? kKindNames[kind] : std::to_string(kind);
}

// "node:tag"
bool ParseEnd(const std::string& s, std::uint32_t& node, std::uint32_t& tag) {
  // Splits at the first colon. For example, "0:0x8061" gives node 0 and tag 0x8061, and both parts
  // must fit 16 bits.
  std::size_t colon = s.find(':');
  return colon != std::string::npos && ParseNumber(s.substr(0, colon), 0xFFFF, node) &&
         ParseNumber(s.substr(colon + 1), 0xFFFF, tag);
}

// A hex digit's value, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits; node data runs to hundreds of kilobytes, so no string
// is made per byte.
bool ParseHex(const std::string& s, std::vector<std::uint8_t>& out) {
  // An odd-length token is refused. Bytes are appended to out, so the tokens of several data lines
  // join in order. For example, "0300ffff" adds 03 00 ff ff.
  if (s.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int high = HexDigit(s[i]), low = HexDigit(s[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

// Cache names are written quoted and must not hold a quote or a control
// character, so that they read back unchanged.
bool QuotableName(const char* name) {
  // Tab and newline fall below 0x20 and so are refused along with the quote.
  for (const char* p = name; *p; ++p)
    if (*p == '"' || static_cast<unsigned char>(*p) < 0x20) return false;
  return true;
}

std::string Hex16(std::uint16_t v) {
  char buf[8];
  // Always four lowercase digits, for example 0x801d. The "0x" prefix lets ParseNumber read the
  // value back.
  std::snprintf(buf, sizeof buf, "0x%04x", v);
  return buf;
}

}  // namespace

bool TNTreeTextToBytes(const std::string& text, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::vector<std::uint8_t> nodes, links, caches, data;
  std::uint32_t nodeCount = 0, linkCount = 0, cacheCount = 0, mode = 0;
  bool haveMode = false;
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  // Every error names the line it came from, counted from 1.
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    std::size_t hash = line.find('#');
    // A quoted cache name may hold '#'.
    if (hash != std::string::npos && line.compare(0, 5, "cache") != 0) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    std::string rest;
    if (word == "node") {
      std::string index, kindText, cacheWord, cacheText;
      std::uint32_t n = 0, kind = 0, cache = 0;
      // A further token after the expected four makes words >> rest succeed, which rejects the
      // line.
      if (!(words >> index >> kindText >> cacheWord >> cacheText) || (words >> rest) || cacheWord != "cache")
        return fail("expected: node INDEX KIND cache TYPE");
      // Nodes must be numbered in order, so the index in the text always equals the record's
      // position in the file.
      if (!ParseNumber(index, 0xFFFF, n) || n != nodeCount) return fail("nodes must be numbered 0, 1, 2, ... in order");
      if (!ParseKind(kindText, kind)) return fail("unknown node kind '" + kindText + "'");
      if (!ParseNumber(cacheText, 0xFFFF, cache)) return fail("bad cache type '" + cacheText + "'");
      // Stops at 0xFFFF, so the count still fits the u16 field.
      if (nodeCount == 0xFFFF) return fail("too many nodes");
      PutU16(nodes, kind);
      PutU16(nodes, cache);
      ++nodeCount;
    } else if (word == "link") {
      std::string from, arrow, to;
      std::uint32_t sn = 0, st = 0, tn = 0, tt = 0;
      if (!(words >> from >> arrow >> to) || (words >> rest) || arrow != "->" || !ParseEnd(from, sn, st) ||
          !ParseEnd(to, tn, tt))
        return fail("expected: link NODE:TAG -> NODE:TAG");
      if (linkCount == 0xFFFF) return fail("too many links");
      for (std::uint32_t v : {sn, st, tn, tt}) PutU16(links, v);
      ++linkCount;
    } else if (word == "mode") {
      std::string value;
      if (haveMode || !(words >> value) || (words >> rest) || !ParseNumber(value, 0xFFFF, mode))
        return fail("expected one line: mode NUMBER");
      haveMode = true;
    } else if (word == "cache") {
      std::string index;
      std::uint32_t n = 0;
      if (!(words >> index) || !ParseNumber(index, 0xFFFF, n)) return fail("expected: cache NODE \"NAME\"");
      // The rest of the line is taken whole, so a name may contain spaces.
      std::getline(words, rest);
      // The name lies between the first and last quote. Only whitespace may precede it, and after
      // it only whitespace or a '#' comment. For example, `cache 8 "Qual Calc.dat"  # note` gives
      // Qual Calc.dat.
      std::size_t open = rest.find('"'), close = rest.rfind('"');
      const std::size_t after = close == std::string::npos ? close : rest.find_first_not_of(" \t", close + 1);
      if (open == std::string::npos || close == open || rest.find_first_not_of(" \t") != open ||
          (after != std::string::npos && rest[after] != '#'))
        return fail("expected: cache NODE \"NAME\"");
      std::string name = rest.substr(open + 1, close - open - 1);
      if (name.empty() || name.size() >= kNameField || !QuotableName(name.c_str()))
        return fail("cache name must be 1 to 255 characters without quotes");
      // The cache list precedes the data bytes in the output, so a cache line after data would not
      // land where it appears in the text.
      if (!data.empty()) return fail("cache lines must come before data");
      PutU16(caches, n);
      std::size_t at = caches.size();
      // The name is padded with zeros to 256 bytes, making each entry 258 bytes.
      caches.resize(at + kNameField, 0);
      std::memcpy(&caches[at], name.data(), name.size());
      ++cacheCount;
    } else if (word == "data") {
      std::string hex;
      while (words >> hex)
        if (!ParseHex(hex, data)) return fail("bad hex '" + hex + "'");
    } else {
      return fail("unknown line '" + word + "'");
    }
  }
  if (!haveMode) return fail("missing: mode NUMBER");
  // A non-empty cache list is accepted only with mode 2.
  if (cacheCount && mode != 2) return fail("cache lines need mode 2");

  // Magic "erta", then version 2 as a little-endian i32.
  bytes = {'e', 'r', 't', 'a', 2, 0, 0, 0};
  PutU16(bytes, nodeCount);
  bytes.insert(bytes.end(), nodes.begin(), nodes.end());
  PutU16(bytes, linkCount);
  bytes.insert(bytes.end(), links.begin(), links.end());
  PutU16(bytes, mode);
  if (cacheCount) {
    // The i32 count is written only when cache lines exist. Otherwise the data lines can supply
    // the raw list, count included.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(cacheCount >> (8 * i)));
    bytes.insert(bytes.end(), caches.begin(), caches.end());
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  return true;
}

bool TNTreeBytesToText(const std::vector<std::uint8_t>& b, std::string& text, std::string& error) {
  static const std::uint8_t kHead[8] = {'e', 'r', 't', 'a', 2, 0, 0, 0};
  // Ten bytes is the least that holds the 8-byte header and the node count.
  if (b.size() < 10 || std::memcmp(b.data(), kHead, 8) != 0) {
    error = "not a tree file (magic \"erta\", version 2)";
    return false;
  }
  std::ostringstream out;
  std::size_t at = 8;
  const std::uint16_t nodeCount = GetU16(b, at);
  at += 2;
  // Checks room for the node records plus the link count field. For example, 3 nodes read from
  // offset 10 need 10+12+2 = 24 bytes.
  if (b.size() < at + 4u * nodeCount + 2) {
    error = "tree file shorter than its node count says";
    return false;
  }
  for (std::uint32_t i = 0; i < nodeCount; ++i, at += 4)
    out << "node " << i << ' ' << KindName(GetU16(b, at)) << " cache " << GetU16(b, at + 2) << '\n';
  const std::uint16_t linkCount = GetU16(b, at);
  at += 2;
  // The check includes the 2-byte mode field that follows the links.
  if (b.size() < at + 8u * linkCount + 2) {
    error = "tree file shorter than its link count says";
    return false;
  }
  for (std::uint32_t i = 0; i < linkCount; ++i, at += 8)
    out << "link " << GetU16(b, at) << ':' << Hex16(GetU16(b, at + 2)) << " -> " << GetU16(b, at + 4) << ':'
        << Hex16(GetU16(b, at + 6)) << '\n';
  const std::uint16_t mode = GetU16(b, at);
  at += 2;
  out << "mode " << mode << '\n';

  // A cache list is shown entry by entry only when it would read back to
  // the same bytes; anything else stays raw data.
  if (mode == 2 && b.size() >= at + 4) {
    // The count field is read as signed, so a negative value fails the count > 0 test and stays
    // raw.
    std::int64_t count = std::int32_t(std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
                                      (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24));
    // All count entries must fit in the bytes after the count field. For example, 2 entries need
    // 516 bytes.
    bool plain = count > 0 && std::uint64_t(count) * 258 <= b.size() - at - 4;
    for (std::int64_t i = 0; plain && i < count; ++i) {
      const char* name = reinterpret_cast<const char*>(&b[at + 4 + 258 * i + 2]);
      const std::size_t n = strnlen(name, kNameField);
      plain = n > 0 && n < kNameField && QuotableName(name);
      // Every byte after the terminator must be zero, because the text form writes zeros there and
      // would otherwise give different bytes.
      for (std::size_t k = n; plain && k < kNameField; ++k) plain = name[k] == '\0';
    }
    if (plain) {
      for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t e = at + 4 + 258 * i;
        out << "cache " << GetU16(b, e) << " \"" << reinterpret_cast<const char*>(&b[e + 2]) << "\"\n";
      }
      // The listed entries are skipped past. If the list is not plain, its bytes, count included,
      // are printed as data.
      at += 4 + 258 * std::size_t(count);
    }
  }
  static const char kDigits[] = "0123456789abcdef";
  // Each data line holds 32 bytes, which is 64 hex digits.
  for (std::size_t line = at; line < b.size(); line += kHexPerLine) {
    out << "data ";
    for (std::size_t k = line; k < b.size() && k < line + kHexPerLine; ++k)
      out << kDigits[b[k] >> 4] << kDigits[b[k] & 15];
    out << '\n';
  }
  text = out.str();
  return true;
}
