// The build writes seeds for every fuzz target (fuzz/CMakeLists.txt): a
// target without any stops at once in scripts/fuzz.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(FuzzSeeds, EveryTargetHasSeedsFromTheBuild) {
  std::ifstream list(FUZZ_TARGET_LIST);
  ASSERT_TRUE(list) << FUZZ_TARGET_LIST;
  const std::regex target(R"(^vivora_fuzz\(NAME (\w+) )");
  std::vector<std::string> targets;
  for (std::string line; std::getline(list, line);) {
    std::smatch m;
    if (std::regex_search(line, m, target)) targets.push_back(m[1]);
  }
  ASSERT_GE(targets.size(), 20u);
  for (const std::string& name : targets) {
    const fs::path folder = fs::path(FUZZ_SEEDS_DIR) / name;
    std::size_t seeds = 0;
    if (fs::is_directory(folder))
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.file_size() > 0) ++seeds;
    EXPECT_GT(seeds, 0u) << name << " has no seeds in " << folder;
  }
}
