// The registry: keys and typed values kept in <root>/registry.txt, a text file
// a person can read and edit. Every change rewrites the file (temp + rename)
// under a lock on the root folder; every access reloads it when it changed.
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
#include "platform/win32.h"
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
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
};

struct Key {
  std::string path;
  std::map<std::string, Value> values; // by lower-case name
};

struct Fingerprint {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const Fingerprint& o) const {
    return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

struct Registry {
  std::mutex lock;
  bool loaded = false;
  std::string file;
  Fingerprint print;
  std::map<std::string, Key> keys; // by lower-case path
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
  if (::stat(file.c_str(), &st) != 0) return f;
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

void parse(std::istream& in, std::map<std::string, Key>* keys) {
  keys->clear();
  Key* current = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      current = nullptr;
      if (close == std::string::npos) continue;
      auto path = canonicalPath(unescape(line.substr(1, close - 1)));
      if (!path) continue; // unknown hive: its values are skipped
      Key& k = (*keys)[toLower(*path)];
      if (k.path.empty()) k.path = *path;
      current = &k;
      continue;
    }
    Value v;
    if (current && (line[0] == '"' || line[0] == '@') && parseValueLine(line, &v))
      current->values[toLower(v.name)] = std::move(v);
  }
}

std::string serialise(const std::map<std::string, Key>& keys) {
  std::ostringstream out;
  out << "; Vivora registry. One [key] per section; values are \"name\"=type:data with type\n"
         "; sz, expand_sz, dword (decimal, or hex with 0x), hex (bytes) or hex(N); @ is a key's\n"
         "; default value; %XX stands for a byte that cannot appear as is.\n";
  for (const auto& [lower, key] : keys) {
    out << "\n[" << escape(key.path, "]") << "]\n";
    for (const auto& [name, value] : key.values) out << formatValue(value) << "\n";
  }
  return out.str();
}

// ---- loading and saving (callers hold reg().lock) ---------------------------------------

void refresh(Registry& r) {
  const std::string file = platform::registryFile();
  const Fingerprint now = fingerprintOf(file);
  if (r.loaded && file == r.file && now == r.print) return;
  r.file = file;
  r.print = now;
  r.loaded = true;
  r.keys.clear();
  if (!now.present) return;
  std::ifstream in(file, std::ios::binary);
  if (in) parse(in, &r.keys);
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

bool save(Registry& r) {
  const std::string tmp = r.file + ".tmp" + std::to_string(::getpid());
  const std::string text = serialise(r.keys);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) {
      out.close();
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (::rename(tmp.c_str(), r.file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  r.print = fingerprintOf(r.file);
  return true;
}

// Runs `change` on fresh contents and writes them back. The change returns
// a Win32 result; the file is written only when it succeeded.
template <typename F>
LONG modify(F change) {
  Registry& r = reg();
  std::lock_guard<std::mutex> guard(r.lock);
  const std::string root = platform::rootFolder();
  if (!platform::makeFolders(root)) return ERROR_ACCESS_DENIED;
  FolderLock folderLock(root);
  r.loaded = false; // another process may have written under the same lock
  refresh(r);
  const auto before = r.keys;
  const LONG result = change(r);
  if (result != ERROR_SUCCESS) return result;
  if (r.print.present && serialise(before) == serialise(r.keys)) return ERROR_SUCCESS;
  if (!save(r)) {
    r.keys = before;
    return ERROR_ACCESS_DENIED;
  }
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
    if (!create && !keyExists(r, path)) return ERROR_FILE_NOT_FOUND;
  }
  if (create) {
    const LONG made = modify([&](Registry& reg) {
      if (!keyExists(reg, path)) reg.keys[toLower(path)].path = path;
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
  return modify([&](Registry& r) {
    Key& k = r.keys[toLower(path)];
    if (k.path.empty()) k.path = path;
    k.values[toLower(name)] = Value{name, type, std::move(data)};
    return ERROR_SUCCESS;
  });
}

std::optional<Value> getValue(const std::string& path, const std::string& name) {
  Registry& r = reg();
  std::lock_guard<std::mutex> guard(r.lock);
  refresh(r);
  auto k = r.keys.find(toLower(path));
  if (k == r.keys.end()) return std::nullopt;
  auto v = k->second.values.find(toLower(name));
  if (v == k->second.values.end()) return std::nullopt;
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
  const auto value = getValue(*path, name ? name : "");
  if (!value) return ERROR_FILE_NOT_FOUND;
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
  const std::string lowerName = toLower(name ? name : "");
  return modify([&](Registry& r) {
    auto k = r.keys.find(toLower(*path));
    if (k == r.keys.end() || !k->second.values.erase(lowerName)) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  });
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
  if (!path) return false;
  const std::string lowerName = toLower(name);
  return modify([&](Registry& r) {
    auto k = r.keys.find(toLower(*path));
    if (k == r.keys.end() || !k->second.values.erase(lowerName)) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  }) == ERROR_SUCCESS;
}

void clearRegistry() {
  Registry& r = reg();
  std::lock_guard<std::mutex> guard(r.lock);
  ::unlink(registryFile().c_str());
  r.loaded = false;
  r.keys.clear();
}

} // namespace platform
