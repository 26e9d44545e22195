// The build writes seeds for every fuzz target (fuzz/CMakeLists.txt): a
// target without any stops at once in scripts/fuzz.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// FUZZ_TARGET_LIST and FUZZ_SEEDS_DIR are macros from the build. A target counts only when its
// folder holds at least one non-empty regular file, and a missing folder counts as zero seeds.
TEST(FuzzSeeds, EveryTargetHasSeedsFromTheBuild) {
  std::ifstream list(FUZZ_TARGET_LIST);
  ASSERT_TRUE(list) << FUZZ_TARGET_LIST;
  // Lines "vivora_fuzz(NAME <target> ...".
  const std::string start = "vivora_fuzz(NAME ";
  std::vector<std::string> targets;
  for (std::string line; std::getline(list, line);) {
    // The search for the space starts after the prefix. The check that the end lies beyond the
    // prefix rejects lines with an empty name, such as a double space.
    const std::size_t end = line.find(' ', start.size());
    if (line.rfind(start, 0) == 0 && end != std::string::npos && end > start.size())
      targets.push_back(line.substr(start.size(), end - start.size()));
  }
  // Requiring at least 20 targets stops a broken parse that finds none from passing the loop
  // below.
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
