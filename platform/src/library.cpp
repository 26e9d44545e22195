// Run-time libraries over dlopen. A bare name is always turned into an
// absolute path in a trusted folder (next to the program, next to the library
// holding this code, then the configured folder); the current directory and
// the loader's own search never take part.
#include "platform/platform.h"
#include "platform/win32.h"
#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::detail::toLower;

thread_local std::string t_libraryError;

std::mutex g_stringsLock;

// Built on first use: a library registers its table from a static object of
// its own, which may be built before this file's statics; a map built after
// it would drop that table (and leak its strings).
std::map<unsigned, std::string>& stringTable() {
  static std::map<unsigned, std::string> table;
  return table;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return slash == 0 ? "/" : "";
  return path.substr(0, slash);
}

std::string executableFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return folderOf(buf);
}

std::string platformCodeFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) || !info.dli_fname) return "";
  char real[PATH_MAX];
  if (!realpath(info.dli_fname, real)) return "";
  return folderOf(real);
}

std::vector<std::string> searchFolders() {
  std::vector<std::string> folders = {executableFolder(), platformCodeFolder()};
  if (const char* dir = std::getenv("VIVORA_LIBDIR"); dir && *dir) folders.push_back(dir);
  if (auto dir = platform::registryString("HKEY_LOCAL_MACHINE\\Software\\Vivora", "LibraryDir"); dir && !dir->empty())
    folders.push_back(platform::translatePath(*dir));
  return folders;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && toLower(s.substr(s.size() - tail.size())) == tail;
}

// The absolute path to load for `name`, or empty with the reason in t_libraryError.
std::string locate(const std::string& name) {
  const bool windowsPath = name.find('\\') != std::string::npos || (name.size() > 1 && name[1] == ':');
  if (windowsPath || name.find('/') != std::string::npos) {
    const auto path = windowsPath ? platform::resolvePath(name) : std::optional<std::string>(name);
    if (!path || path->empty() || (*path)[0] != '/') {
      t_libraryError = "not an absolute path: " + name;
      return "";
    }
    return *path;
  }
  std::string file = name;
  if (!endsWithNoCase(file, ".so")) {
    if (endsWithNoCase(file, ".dll")) file.resize(file.size() - 4);
    file = "lib" + file + ".so";
  }
  for (const auto& folder : searchFolders()) {
    if (folder.empty() || folder[0] != '/') continue; // relative folders would mean the current one
    const auto path = platform::resolvePath(folder + "/" + file);
    if (path && isRegularFile(*path)) return *path;
  }
  t_libraryError = file + " not found next to the program, next to its library or in the library folder";
  return "";
}

} // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = locate(name);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* err = dlerror();
    t_libraryError = err ? err : "cannot load " + path;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  t_libraryError.clear();
  return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name) {
    SetLastError(module ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(module, name);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  std::string text;
  if (module) {
    using LoadFn = const char* (*)(unsigned);
    dlerror();
    auto fn = reinterpret_cast<LoadFn>(dlsym(module, "VivoraLoadString"));
    const char* s = fn ? fn(id) : nullptr;
    if (!s) return 0;
    text = s;
  } else {
    std::lock_guard<std::mutex> lock(g_stringsLock);
    const auto& table = stringTable();
    auto it = table.find(id);
    if (it == table.end()) return 0;
    text = it->second;
  }
  const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

namespace platform {

void registerStringTable(std::map<unsigned, std::string> table) {
  std::lock_guard<std::mutex> lock(g_stringsLock);
  stringTable() = std::move(table);
}

std::string lastLibraryError() { return t_libraryError; }

} // namespace platform
