// The registry: keys and typed values kept in <root>/registry.txt, a text file
// a person can read and edit. A change edits only the lines of the values it
// writes, so comments and lines we cannot read stay where the person put them;
// the file is written beside and renamed over under a lock on the root
// folder, and every access reloads it when it changed.
//
//   [HKEY_LOCAL_MACHINE\Software\Kestrin Imaging]
//   "ProfilesDir"=sz:C:\Program Files\Common Files\Kestrin\Profiles
//   "fatal"=dword:0
//   @=sz:the key's default value
//   "Blob"=hex:01,02,ff
//
// dword values are decimal (or hex with 0x); %XX stands for a byte that
// cannot appear as is ('%', '"', control characters, an outer space).
#include "platform/platform.h"
#include "platform/open_path.h"
#include "platform/win32.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct RegKey {
  std::string path; // canonical: hive name, then sub keys, '\' separated
};

namespace {

using platform::detail::toLower;

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  std::vector<size_t> lines; // every line that sets it; the last one counts
};

struct Key {
  std::string path;
  std::map<std::string, Value> values;     // by lower-case name
  std::map<std::string, size_t> unreadable; // a value's last line we could not read, by lower-case name
  size_t insertAt = 0; // where a new value goes: after the last entry of the key's last section
};

// A line of the file as it was read, its line end kept apart so that an
// untouched line is written back byte for byte.
struct Line {
  std::string text;
  std::string end; // "\n", "\r\n", or "" for a last line without one
};

struct Fingerprint {
  bool present = false;
  int error = 0; // why it could not be looked at, when not simply absent
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const Fingerprint& o) const {
    return present == o.present && error == o.error && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

struct Registry {
  std::mutex lock;
  bool loaded = false;
  std::string file;
  Fingerprint print;
  int readError = 0; // errno of a file that is there but could not be read: never written over
  std::vector<Line> lines;
  std::map<std::string, Key> keys; // by lower-case path, parsed from lines
  std::set<RegKey*> handles;
};

Registry& reg() {
  static Registry* r = new Registry; // outlives static destructors that still log
  return *r;
}

const char* const kHives[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

std::optional<std::string> hiveName(std::string name) {
  name = toLower(name);
  if (name == "hkcr" || name == "hkey_classes_root") return std::string(kHives[0]);
  if (name == "hkcu" || name == "hkey_current_user") return std::string(kHives[1]);
  if (name == "hklm" || name == "hkey_local_machine") return std::string(kHives[2]);
  if (name == "hku" || name == "hkey_users") return std::string(kHives[3]);
  return std::nullopt;
}

// "HKLM\\Software\\\\X\\" -> "HKEY_LOCAL_MACHINE\\Software\\X"; nullopt for an unknown hive.
std::optional<std::string> canonicalPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path + "\\") {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (parts.empty()) return std::nullopt;
  auto hive = hiveName(parts[0]);
  if (!hive) return std::nullopt;
  std::string out = *hive;
  for (size_t i = 1; i < parts.size(); ++i) out += "\\" + parts[i];
  return out;
}

Fingerprint fingerprintOf(const std::string& file) {
  Fingerprint f;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) f.error = errno;
    return f;
  }
  f.present = true;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.size = st.st_size;
  f.mtime = st.st_mtim;
  return f;
}

// ---- text form -----------------------------------------------------------------

std::string escape(const std::string& s, const char* special) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool outerSpace = c == ' ' && (i == 0 || i + 1 == s.size());
    if (c < 0x20 || c == 0x7f || c == '%' || std::strchr(special, static_cast<char>(c)) || outerSpace) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool parseBytes(const std::string& text, std::vector<BYTE>* out) {
  out->clear();
  std::string digits;
  for (char c : text + ",") {
    if (c == ',') {
      if (digits.empty()) {
        if (text.empty()) return true;
        return false;
      }
      if (digits.size() > 2) return false;
      int v = 0;
      for (char d : digits) {
        if (hexDigit(d) < 0) return false;
        v = v * 16 + hexDigit(d);
      }
      out->push_back(static_cast<BYTE>(v));
      digits.clear();
    } else if (c != ' ' && c != '\t') {
      digits += c;
    }
  }
  return true;
}

bool parseNumber(const std::string& text, std::uint32_t* out) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (size_t i = 2; i < text.size(); ++i) {
      if (hexDigit(text[i]) < 0 || i > 9) return false;
      v = v * 16 + static_cast<std::uint64_t>(hexDigit(text[i]));
    }
  } else {
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v > 0xFFFFFFFFu) return false;
    }
  }
  *out = static_cast<std::uint32_t>(v);
  return true;
}

std::vector<BYTE> stringData(const std::string& s) {
  std::vector<BYTE> data(s.begin(), s.end());
  data.push_back(0);
  return data;
}

std::vector<BYTE> dwordData(std::uint32_t v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

// A string value holds exactly one terminator, at the end.
bool isPlainString(const std::vector<BYTE>& d) {
  return !d.empty() && d.back() == 0 && std::find(d.begin(), d.end(), 0) == d.end() - 1;
}

// `"name"=type:data` or `@=type:data`; false for a line that is not one.
bool parseValueLine(const std::string& line, Value* value) {
  size_t pos;
  if (line[0] == '@') {
    value->name.clear();
    pos = 1;
  } else {
    const size_t close = line.find('"', 1);
    if (close == std::string::npos) return false;
    value->name = unescape(line.substr(1, close - 1));
    pos = close + 1;
  }
  // A person may put blanks around '=' and around numbers.
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (pos >= line.size() || line[pos] != '=') return false;
  const size_t start = line.find_first_not_of(" \t", pos + 1);
  const std::string rest = start == std::string::npos ? "" : line.substr(start);
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  const std::string type = toLower(rest.substr(0, colon));
  const std::string data = rest.substr(colon + 1);
  const size_t last = data.find_last_not_of(" \t");
  const std::string number = last == std::string::npos ? "" : data.substr(0, last + 1);
  if (type == "sz" || type == "expand_sz") {
    value->type = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
    value->data = stringData(unescape(data));
    return true;
  }
  if (type == "dword") {
    std::uint32_t v = 0;
    if (!parseNumber(number, &v)) return false;
    value->type = REG_DWORD;
    value->data = dwordData(v);
    return true;
  }
  if (type == "hex") {
    value->type = REG_BINARY;
    return parseBytes(data, &value->data);
  }
  if (type.size() > 5 && type.compare(0, 4, "hex(") == 0 && type.back() == ')') {
    std::uint32_t t = 0;
    if (!parseNumber(type.substr(4, type.size() - 5), &t)) return false;
    value->type = t;
    return parseBytes(data, &value->data);
  }
  return false;
}

std::string formatValue(const Value& v) {
  std::string out = v.name.empty() ? "@" : "\"" + escape(v.name, "\"") + "\"";
  out += '=';
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && isPlainString(v.data)) {
    out += v.type == REG_SZ ? "sz:" : "expand_sz:";
    out += escape(std::string(v.data.begin(), v.data.end() - 1), "");
    return out;
  }
  if (v.type == REG_DWORD && v.data.size() == 4) {
    const std::uint32_t n = static_cast<std::uint32_t>(v.data[0]) | static_cast<std::uint32_t>(v.data[1]) << 8 |
                            static_cast<std::uint32_t>(v.data[2]) << 16 | static_cast<std::uint32_t>(v.data[3]) << 24;
    return out + "dword:" + std::to_string(n);
  }
  out += v.type == REG_BINARY ? "hex:" : "hex(" + std::to_string(v.type) + "):";
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < v.data.size(); ++i) {
    if (i) out += ',';
    out += hex[v.data[i] >> 4];
    out += hex[v.data[i] & 15];
  }
  return out;
}

// The name a value line means to set, read or not: @, "name", or a bare
// name before '='.
std::optional<std::string> intendedName(const std::string& line) {
  if (line[0] == '@') return std::string();
  if (line[0] == '"') {
    const size_t close = line.find('"', 1);
    if (close == std::string::npos) return std::nullopt;
    return unescape(line.substr(1, close - 1));
  }
  const size_t eq = line.find('=');
  const size_t last = eq == std::string::npos ? eq : line.find_last_not_of(" \t", eq == 0 ? 0 : eq - 1);
  if (eq == std::string::npos || eq == 0 || last == std::string::npos) return std::nullopt;
  return line.substr(0, last + 1);
}

std::vector<Line> splitLines(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = text.substr(pos);
      pos = text.size();
    } else {
      line.text = text.substr(pos, nl - pos);
      line.end = "\n";
      pos = nl + 1;
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.end = "\r\n";
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string joinLines(const std::vector<Line>& lines) {
  std::string out;
  for (const auto& l : lines) out += l.text + l.end;
  return out;
}

std::map<std::string, Key> parse(const std::vector<Line>& lines) {
  std::map<std::string, Key> keys;
  Key* current = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i].text;
    if (!line.empty() && line.back() == '\r') line.pop_back(); // a last line without its '\n'
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line.erase(0, start);
    if (line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      current = nullptr;
      if (close == std::string::npos) continue;
      auto path = canonicalPath(unescape(line.substr(1, close - 1)));
      if (!path) continue; // unknown hive: its values are skipped
      Key& k = keys[toLower(*path)];
      if (k.path.empty()) k.path = *path;
      k.insertAt = i + 1;
      current = &k;
      continue;
    }
    if (!current) continue;
    current->insertAt = i + 1;
    Value v;
    if ((line[0] == '"' || line[0] == '@') && parseValueLine(line, &v)) {
      Value& stored = current->values[toLower(v.name)];
      v.lines = std::move(stored.lines);
      v.lines.push_back(i);
      stored = std::move(v);
    } else if (auto name = intendedName(line)) {
      current->unreadable[toLower(*name)] = i;
    }
  }
  return keys;
}

// The line end a new line gets: the file's own.
std::string lineEnd(const std::vector<Line>& lines) {
  for (const auto& l : lines)
    if (!l.end.empty()) return l.end;
  return "\n";
}

// A section for a key the file has none of, at the end; a new file starts
// with a word on its form for the person who opens it.
void appendSection(std::vector<Line>& lines, const std::string& path, const std::string& firstValue) {
  const std::string end = lineEnd(lines);
  if (lines.empty()) {
    for (const char* text : {"; Vivora registry. One [key] per section; values are \"name\"=type:data with type",
                             "; sz, expand_sz, dword (decimal, or hex with 0x), hex (bytes) or hex(N); @ is a key's",
                             "; default value; %XX stands for a byte that cannot appear as is."})
      lines.push_back({text, end});
  }
  if (lines.back().end.empty()) lines.back().end = end;
  lines.push_back({"", end});
  lines.push_back({"[" + escape(path, "]") + "]", end});
  if (!firstValue.empty()) lines.push_back({firstValue, end});
}

// ---- loading and saving (callers hold reg().lock) ---------------------------------------

// 0, or the errno that kept the file from being read whole.
int readWhole(const std::string& file, std::string* text) {
  const int fd = platform::openPath(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  const int error = n == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

void refresh(Registry& r) {
  const std::string file = platform::registryFile();
  const Fingerprint now = fingerprintOf(file);
  if (r.loaded && file == r.file && now == r.print) return;
  r.file = file;
  r.print = now;
  r.loaded = true;
  r.readError = now.error;
  r.lines.clear();
  r.keys.clear();
  if (!now.present) return;
  std::string text;
  if ((r.readError = readWhole(file, &text)) != 0) return;
  r.lines = splitLines(text);
  r.keys = parse(r.lines);
}

// Holds the root folder's lock so that two processes never interleave a
// read-modify-write of the file.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd >= 0)
      while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (m_fd >= 0) ::close(m_fd); // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int m_fd = -1;
};

// Written beside and renamed over, so a reader or a failed write never sees
// half a file; the file keeps its permissions.
bool save(Registry& r) {
  const std::string tmp = r.file + ".tmp" + std::to_string(::getpid());
  struct stat st {};
  const bool existed = ::stat(r.file.c_str(), &st) == 0;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string text = joinLines(r.lines);
  const bool ok = platform::detail::writeQuietly(fd, text.data(), text.size()) == text.size() &&
                  (!existed || ::fchmod(fd, st.st_mode & 07777) == 0) &&
                  ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), r.file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  r.print = fingerprintOf(r.file);
  return true;
}

// Runs `change` on the file's lines as they are now and writes them back.
// The change returns a Win32 result; the file is written only when it
// succeeded and changed something.
template <typename F>
LONG modify(F change) {
  Registry& r = reg();
  std::lock_guard<std::mutex> guard(r.lock);
  const std::string root = platform::rootFolder();
  if (!platform::makeFolders(root)) return ERROR_ACCESS_DENIED;
  FolderLock folderLock(root);
  r.loaded = false; // another process may have written under the same lock
  refresh(r);
  if (r.readError) return ERROR_ACCESS_DENIED;
  const std::vector<Line> before = r.lines;
  const LONG result = change(r);
  if (result != ERROR_SUCCESS || joinLines(before) == joinLines(r.lines)) {
    r.lines = before;
    return result;
  }
  if (!save(r)) {
    r.lines = before;
    return ERROR_ACCESS_DENIED;
  }
  r.keys = parse(r.lines);
  return ERROR_SUCCESS;
}

bool keyExists(const Registry& r, const std::string& path) {
  const std::string lower = toLower(path);
  if (lower.find('\\') == std::string::npos) return true; // a hive
  if (r.keys.count(lower)) return true;
  auto it = r.keys.lower_bound(lower + "\\");
  return it != r.keys.end() && it->first.compare(0, lower.size() + 1, lower + "\\") == 0;
}

// The path a handle names, or nullopt for a handle that is not one of ours.
std::optional<std::string> handlePath(Registry& r, HKEY key) {
  const auto v = reinterpret_cast<std::uintptr_t>(key);
  if (v >= 0x80000000u && v <= 0x80000003u) return std::string(kHives[v - 0x80000000u]);
  if (!r.handles.count(key)) return std::nullopt;
  return key->path;
}

LONG openKey(HKEY parent, LPCSTR subKey, PHKEY result, bool create) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Registry& r = reg();
  std::string path;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    auto base = handlePath(r, parent);
    if (!base) return ERROR_INVALID_HANDLE;
    auto full = canonicalPath(*base + "\\" + (subKey ? subKey : ""));
    if (!full) return ERROR_BAD_PATHNAME;
    path = *full;
    refresh(r);
    // A file that cannot be read is no empty registry: say so, as the
    // system's registry does for a key it may not open.
    if (!create && r.readError) return ERROR_ACCESS_DENIED;
    if (!create && !keyExists(r, path)) return ERROR_FILE_NOT_FOUND;
  }
  if (create) {
    const LONG made = modify([&](Registry& reg) {
      if (!keyExists(reg, path)) appendSection(reg.lines, path, "");
      return ERROR_SUCCESS;
    });
    if (made != ERROR_SUCCESS) return made;
  }
  std::lock_guard<std::mutex> guard(r.lock);
  auto* handle = new RegKey{path};
  r.handles.insert(handle);
  *result = handle;
  return ERROR_SUCCESS;
}

std::optional<std::string> pathOf(HKEY key) {
  Registry& r = reg();
  std::lock_guard<std::mutex> guard(r.lock);
  return handlePath(r, key);
}

LONG setValue(const std::string& path, const std::string& name, DWORD type, std::vector<BYTE> data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // Stored with exactly one terminator whether or not the caller counted it.
    auto end = std::find(data.begin(), data.end(), 0);
    data.erase(end, data.end());
    data.push_back(0);
  }
  Value value{name, type, std::move(data), {}};
  const std::string text = formatValue(value);
  return modify([&](Registry& r) {
    const auto k = r.keys.find(toLower(path));
    if (k == r.keys.end()) {
      appendSection(r.lines, path, text);
      return ERROR_SUCCESS;
    }
    const auto v = k->second.values.find(toLower(name));
    if (v != k->second.values.end()) {
      // The line that counts takes the new value, spelt and indented as the
      // person had it.
      value.name = v->second.name;
      std::string& line = r.lines[v->second.lines.back()].text;
      line = line.substr(0, line.find_first_not_of(" \t")) + formatValue(value);
      return ERROR_SUCCESS;
    }
    const size_t at = k->second.insertAt;
    if (r.lines[at - 1].end.empty()) r.lines[at - 1].end = lineEnd(r.lines);
    r.lines.insert(r.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{text, lineEnd(r.lines)});
    return ERROR_SUCCESS;
  });
}

// Removes every line that sets the value; lines we could not read stay.
LONG deleteValue(const std::string& path, const std::string& name) {
  const std::string lowerName = toLower(name);
  return modify([&](Registry& r) {
    const auto k = r.keys.find(toLower(path));
    if (k == r.keys.end()) return ERROR_FILE_NOT_FOUND;
    const auto v = k->second.values.find(lowerName);
    if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
    const auto& lines = v->second.lines;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      r.lines.erase(r.lines.begin() + static_cast<std::ptrdiff_t>(*it));
    return ERROR_SUCCESS;
  });
}

// The value, or why there is none: ERROR_FILE_NOT_FOUND, or
// ERROR_ACCESS_DENIED when the file is there but cannot be read.
std::optional<Value> getValue(const std::string& path, const std::string& name, LONG* status = nullptr) {
  Registry& r = reg();
  std::lock_guard<std::mutex> guard(r.lock);
  refresh(r);
  if (status) *status = r.readError ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  if (r.readError) return std::nullopt;
  auto k = r.keys.find(toLower(path));
  if (k == r.keys.end()) return std::nullopt;
  auto v = k->second.values.find(toLower(name));
  if (v == k->second.values.end()) return std::nullopt;
  if (status) *status = ERROR_SUCCESS;
  return v->second;
}

} // namespace

LONG RegOpenKeyA(HKEY parent, LPCSTR subKey, PHKEY result) { return openKey(parent, subKey, result, false); }

LONG RegOpenKeyExA(HKEY parent, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result) {
  return openKey(parent, subKey, result, false);
}

LONG RegCreateKeyA(HKEY parent, LPCSTR subKey, PHKEY result) { return openKey(parent, subKey, result, true); }

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  const auto path = pathOf(key);
  if (!path) return ERROR_INVALID_HANDLE;
  LONG status = ERROR_SUCCESS;
  const auto value = getValue(*path, name ? name : "", &status);
  if (!value) return status;
  if (type) *type = value->type;
  const auto needed = static_cast<DWORD>(value->data.size());
  if (!data) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, value->data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size > 0) return ERROR_INVALID_PARAMETER;
  const auto path = pathOf(key);
  if (!path) return ERROR_INVALID_HANDLE;
  std::vector<BYTE> bytes;
  if (size) bytes.assign(data, data + size);
  return setValue(*path, name ? name : "", type, std::move(bytes));
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  const auto path = pathOf(key);
  if (!path) return ERROR_INVALID_HANDLE;
  return deleteValue(*path, name ? name : "");
}

LONG RegCloseKey(HKEY key) {
  const auto v = reinterpret_cast<std::uintptr_t>(key);
  if (v >= 0x80000000u && v <= 0x80000003u) return ERROR_SUCCESS;
  Registry& r = reg();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!r.handles.erase(key)) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

namespace platform {

std::string registryFile() {
  std::string root = rootFolder();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + "/registry.txt";
}

bool setRegistryValue(const std::string& keyPath, const std::string& name, std::uint32_t type,
                      const std::vector<std::uint8_t>& data) {
  const auto path = canonicalPath(keyPath);
  return path && setValue(*path, name, type, data) == ERROR_SUCCESS;
}

bool setRegistryString(const std::string& keyPath, const std::string& name, const std::string& value) {
  return setRegistryValue(keyPath, name, REG_SZ, stringData(value));
}

bool setRegistryDword(const std::string& keyPath, const std::string& name, std::uint32_t value) {
  return setRegistryValue(keyPath, name, REG_DWORD, dwordData(value));
}

std::optional<std::string> registryString(const std::string& keyPath, const std::string& name) {
  const auto path = canonicalPath(keyPath);
  if (!path) return std::nullopt;
  const auto value = getValue(*path, name);
  if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
  std::string s(value->data.begin(), value->data.end());
  if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return s;
}

std::optional<std::uint32_t> registryDword(const std::string& keyPath, const std::string& name) {
  const auto path = canonicalPath(keyPath);
  if (!path) return std::nullopt;
  const auto value = getValue(*path, name);
  if (!value || value->type != REG_DWORD || value->data.size() != 4) return std::nullopt;
  const auto& d = value->data;
  return static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
         static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24;
}

bool deleteRegistryValue(const std::string& keyPath, const std::string& name) {
  const auto path = canonicalPath(keyPath);
  return path && deleteValue(*path, name) == ERROR_SUCCESS;
}

std::optional<RegistryLine> registryUnreadableLine(const std::string& keyPath, const std::string& name) {
  const auto path = canonicalPath(keyPath);
  if (!path) return std::nullopt;
  Registry& r = reg();
  std::lock_guard<std::mutex> guard(r.lock);
  refresh(r);
  const auto k = r.keys.find(toLower(*path));
  if (k == r.keys.end()) return std::nullopt;
  const auto bad = k->second.unreadable.find(toLower(name));
  if (bad == k->second.unreadable.end()) return std::nullopt;
  return RegistryLine{static_cast<int>(bad->second + 1), r.lines[bad->second].text};
}

std::string registryReadFailure() {
  Registry& r = reg();
  std::lock_guard<std::mutex> guard(r.lock);
  refresh(r);
  if (!r.readError) return {};
  return "cannot read " + r.file + ": " + std::strerror(r.readError);
}

void clearRegistry() {
  Registry& r = reg();
  std::lock_guard<std::mutex> guard(r.lock);
  ::unlink(registryFile().c_str());
  r.loaded = false;
  r.lines.clear();
  r.keys.clear();
}

} // namespace platform
