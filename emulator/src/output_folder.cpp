#include "emulator/output_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace emu {

namespace {

// Numbers past this are not taken as record numbers (and would not fit).
constexpr unsigned kMaxNumber = 99999999;
// Files that appear under the chosen number meanwhile push the record on.
constexpr int kMaxAttempts = 100;

// Creates path (never replacing a file) with exactly these bytes. 0 or errno;
// a file it created but could not fill is removed.
int writeNew(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int err = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      err = n < 0 ? errno : EIO;
      break;
    }
  }
  // Some file systems report a full disk only when the file is closed.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err) ::unlink(path.c_str());
  return err;
}

} // namespace

unsigned highestNumber(const std::string& dir, const std::string& stem) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return 0;
  unsigned highest = 0;
  while (const dirent* entry = ::readdir(d.get())) {
    const char* name = entry->d_name;
    if (std::strncmp(name, stem.c_str(), stem.size()) != 0) continue;
    unsigned number = 0;
    const char* p = name + stem.size();
    for (; *p >= '0' && *p <= '9' && number <= kMaxNumber; ++p) number = number * 10 + static_cast<unsigned>(*p - '0');
    if (p != name + stem.size() && number <= kMaxNumber && number > highest) highest = number;
  }
  return highest;
}

std::vector<std::string> saveNumbered(const std::string& dir, const std::string& stem,
                                      const std::vector<OutputFile>& files, std::string* error) {
  unsigned number = highestNumber(dir, stem) + 1;
  std::string why = "no number left";
  for (int attempt = 0; attempt < kMaxAttempts && number <= kMaxNumber; ++attempt, ++number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04u", number);
    std::vector<std::string> paths;
    int err = 0;
    for (const OutputFile& f : files) {
      const std::string path = dir + "/" + stem + digits + f.suffix;
      err = writeNew(path, f.bytes);
      if (err) {
        why = path + ": " + std::strerror(err);
        break;
      }
      paths.push_back(path);
    }
    if (!err) return paths;
    for (const std::string& p : paths) ::unlink(p.c_str());
    if (err != EEXIST) break; // only a taken name is worth another number
  }
  if (error) *error = why;
  return {};
}

std::vector<std::uint8_t> ppmBytes(int width, int height, const std::vector<std::uint8_t>& rgb) {
  char header[48];
  const int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
  std::vector<std::uint8_t> out(header, header + n);
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

} // namespace emu
