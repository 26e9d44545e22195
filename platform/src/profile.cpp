// Profile strings of the Windows profile: the ini file C:\WINDOWS\win.ini
// under the root. Sections and keys match without regard to case.
#include "platform/platform.h"
#include "platform/win32.h"
#include "internal.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

using platform::detail::equalsNoCase;

// The path is a Windows path; every read and write maps it through platform::resolvePath first.
const char* const kProfile = "C:\\WINDOWS\\win.ini";

// Serialises reads and read-modify-write cycles within this process only; another process writing
// the same file is not held off.
std::mutex g_profileLock;

// Strips only spaces and tabs at both ends, so " a b\t" gives "a b" and an all-blank string gives
// "".
std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// An unresolvable path or missing file yields no lines, so every lookup sees an empty profile; a
// trailing '\r' is dropped so CRLF files parse like LF ones.
std::vector<std::string> readLines() {
  std::vector<std::string> lines;
  const auto path = platform::resolvePath(kProfile);
  if (!path) return lines;
  std::ifstream in(*path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Lines go to a temporary file named with the process id, ending in CRLF, then are renamed over
// the profile, so a failed write leaves the old file whole.
bool writeLines(const std::vector<std::string>& lines) {
  if (!platform::makeFolders("C:\\WINDOWS")) return false;
  const auto path = platform::resolvePath(kProfile);
  if (!path) return false;
  const std::string tmp = *path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) out << l << "\r\n";
    // Flushing before the stream check catches buffered write errors before the rename.
    out.flush();
    if (!out) {
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// "[name]" -> name; empty when the line is no section header.
bool sectionName(const std::string& line, std::string* name) {
  const std::string t = trim(line);
  // A header needs '[' and ']' as its outer non-blank characters; "[ ]" gives an empty name.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  *name = trim(t.substr(1, t.size() - 2));
  return true;
}

bool keyLine(const std::string& line, std::string* key, std::string* value) {
  const std::string t = trim(line);
  // A line starting with ';' is a comment; the value keeps any later '=', so "a=b=c" gives key
  // "a", value "b=c".
  if (t.empty() || t[0] == ';') return false;
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = trim(t.substr(0, eq));
  *value = trim(t.substr(eq + 1));
  return true;
}

// Copies a list of NUL-terminated names ended by an extra NUL, cut to fit as
// Windows does; returns the characters copied without the final NUL.
DWORD copyList(const std::vector<std::string>& names, LPSTR out, DWORD size) {
  // Size 0 writes nothing; size 1 gets a lone NUL.
  if (size < 2) {
    if (size == 1) out[0] = '\0';
    return 0;
  }
  DWORD pos = 0;
  for (const auto& n : names) {
    for (char c : n) {
      // Two slots stay free for the closing NULs: with size 5 and names "ab","c", "ab\0" fills
      // 0..2, then 'c' at pos 3 hits 3+2>=5, so out[3] and out[4] become NUL and 3 is returned.
      if (pos + 2 >= size) {
        out[pos] = '\0';
        out[pos + 1] = '\0';
        return size - 2;
      }
      out[pos++] = c;
    }
    if (pos + 2 >= size) {
      out[pos] = '\0';
      out[pos + 1] = '\0';
      return size - 2;
    }
    out[pos++] = '\0';
  }
  out[pos] = '\0';
  if (pos == 0) out[1] = '\0'; // an empty list is still two NULs
  return pos;
}

} // namespace

DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size) {
  // Null buffer or zero size returns 0 without reading the file; the lock covers only the read.
  if (!out || size == 0) return 0;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(g_profileLock);
    lines = readLines();
  }
  std::vector<std::string> names;
  std::string found;
  bool have = false;
  bool inSection = false;
  for (const auto& line : lines) {
    std::string name, k, v;
    if (sectionName(line, &name)) {
      // A null section collects every header name, repeats included; a null key lists keys from
      // every section matching the name.
      inSection = section && equalsNoCase(name, section);
      if (!section) names.push_back(name);
      continue;
    }
    // Only the first matching key in any matching section counts; later duplicates are ignored.
    if (!inSection || !keyLine(line, &k, &v)) continue;
    if (!key) {
      names.push_back(k);
    } else if (!have && equalsNoCase(k, key)) {
      // A value in matching quotes loses them.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      found = v;
      have = true;
    }
  }
  if (!section || !key) return copyList(names, out, size);
  if (!have) {
    found = defaultValue ? defaultValue : "";
    while (!found.empty() && found.back() == ' ') found.pop_back();
  }
  // The value is cut to size - 1 characters: "hello" into size 4 gives "hel" and returns 3.
  const DWORD n = static_cast<DWORD>(std::min<size_t>(found.size(), size - 1));
  std::memcpy(out, found.data(), n);
  out[n] = '\0';
  return n;
}

// A null key removes every section of that name with its lines; a null value removes the key's
// lines.
BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value) {
  if (!section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_profileLock);
  const std::vector<std::string> lines = readLines();
  std::vector<std::string> out;
  bool inSection = false, sectionSeen = false, done = false;
  const std::string entry = key ? std::string(key) + "=" + (value ? value : "") : "";
  for (const auto& line : lines) {
    std::string name, k, v;
    if (sectionName(line, &name)) {
      // Reaching the next header with the key still unwritten puts the entry at the end of the
      // section just left.
      if (inSection && !done && key && value) {
        out.push_back(entry); // append to the end of our section
        done = true;
      }
      inSection = equalsNoCase(name, section);
      sectionSeen = sectionSeen || inSection;
      if (inSection && !key) continue; // the whole section goes
      out.push_back(line);
      continue;
    }
    if (inSection && !key) continue;
    // Every matching key line in a matching section is dropped and only the first is replaced, so
    // duplicates collapse to one entry.
    if (inSection && keyLine(line, &k, &v) && equalsNoCase(k, key)) {
      if (value && !done) out.push_back(entry);
      done = true;
      continue;
    }
    out.push_back(line);
  }
  if (key && value && !done) {
    // Entries still unwritten belong to a last section that matched, or to a new header when none
    // matched.
    if (!sectionSeen) out.push_back("[" + std::string(section) + "]");
    out.push_back(entry);
  }
  if (!writeLines(out)) {
    // Any write failure is reported as ERROR_ACCESS_DENIED.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
