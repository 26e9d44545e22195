// The library's includes run one way: include <- foundation <- files,
// operators, colour <- engine <- nodes. A file includes nothing from a
// folder above its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// The folder a quoted include names ("foundation/tn_pool.h" gives
// foundation), else "".
std::string IncludedFolder(const std::string& line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return "";
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return "";
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string::npos || line[at] != '"') return "";
  const std::size_t slash = line.find('/', at), close = line.find('"', at + 1);
  return slash < close ? line.substr(at + 1, slash - at - 1) : "";
}

TEST(Layering, NoIncludeRunsUpward) {
  const std::map<std::string, int> level{{"include", 0}, {"foundation", 1}, {"files", 2}, {"operators", 2},
                                         {"colour", 2},  {"engine", 3},     {"nodes", 4}};
  const std::filesystem::path root = QELMIX_SOURCE_DIR;
  int files = 0;
  for (const auto& [folder, own] : level) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        const auto target = level.find(IncludedFolder(line));
        if (target != level.end()) {
          EXPECT_LE(target->second, own) << entry.path().string() << ":" << number << ": " << line;
        }
      }
    }
  }
  EXPECT_GT(files, 100);
}

}  // namespace
