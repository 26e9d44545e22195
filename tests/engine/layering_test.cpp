// The library's includes run one way: include <- foundation <- files,
// operators, colour <- engine <- nodes. A file includes nothing from a
// folder above its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

TEST(Layering, NoIncludeRunsUpward) {
  const std::map<std::string, int> level{{"include", 0}, {"foundation", 1}, {"files", 2}, {"operators", 2},
                                         {"colour", 2},  {"engine", 3},     {"nodes", 4}};
  const std::regex include(R"(^\s*#\s*include\s*"([a-z]+)/)");
  const std::filesystem::path root = QELMIX_SOURCE_DIR;
  int files = 0;
  for (const auto& [folder, own] : level) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const auto target = level.find(m[1].str());
        if (target != level.end()) {
          EXPECT_LE(target->second, own) << entry.path().string() << ":" << number << ": " << line;
        }
      }
    }
  }
  EXPECT_GT(files, 100);
}

}  // namespace
