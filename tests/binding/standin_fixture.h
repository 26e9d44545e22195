// A private root and log, and the stand-in qelmix steered through its
// environment: which variant is found, what it fails, what it logged.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "printer/log.h"

// Gives each test a new temporary root and steers libqelmix through environment variables. The
// platform registry is cleared, terminal prompts are off and the DOS temp folder is made under the
// root. VIVORA_LIBDIR picks a variant folder under STANDIN_ROOT, the variables in kVariables start
// unset, and the library's call log and instruction file point into the root. theLog is reopened
// after the root is set so its files land there; the helpers read back those files, and TearDown
// expects the full variant unloaded, restores every setting and deletes the root.
class StandIn : public ::testing::Test {
 protected:
  // Cleared in both SetUp and TearDown so a value one test sets never reaches the next; the log
  // and instruction paths are unset on their own because SetUp gives them values.
  static constexpr const char* kVariables[] = {"QELMIX_STANDIN_FAIL", "QELMIX_STANDIN_TILE_ROWS",
                                               "QELMIX_STANDIN_STRIP_ROWS", "QELMIX_STANDIN_STRIPS",
                                               "QELMIX_STANDIN_STALL"};

  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // pointer to a literal.
    char pattern[] = "/tmp/vivora-binding-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    platform::setRootFolder(root);
    platform::clearRegistry();
    platform::setTerminalPrompts(false);
    ASSERT_TRUE(platform::makeFolders("C:\\WINDOWS\\TEMP"));
    for (const char* v : kVariables) unsetenv(v);
    setenv("QELMIX_STANDIN_LOG", (root + "/standin.log").c_str(), 1);
    setenv("QELMIX_STANDIN_INSTR", (root + "/instructions.bin").c_str(), 1);
    useVariant("full");
    theLog.close();
    theLog.open();
    theLog.setLastError(0);
  }

  void TearDown() override {
    EXPECT_FALSE(loaded("full")) << "the library stays loaded after the test";
    for (const char* v : kVariables) unsetenv(v);
    unsetenv("QELMIX_STANDIN_LOG");
    unsetenv("QELMIX_STANDIN_INSTR");
    useVariant("full");
    theLog.setLastError(0);
    theLog.close();
    platform::clearRegistry();
    platform::setRootFolder("");
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // "full", "none" (no library at all) or the name of the export it lacks.
  static void useVariant(const std::string& variant) {
    setenv("VIVORA_LIBDIR", (std::string(STANDIN_ROOT) + "/" + variant).c_str(), 1);
  }
  static bool loaded(const std::string& variant) {
    const std::string path = std::string(STANDIN_ROOT) + "/" + variant + "/libqelmix.so";
    // RTLD_NOLOAD gives a handle only if the library is already mapped, and that handle adds a
    // reference, so it is closed again at once.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
  }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(root + "/standin.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The calls whose line starts with `prefix`.
  std::vector<std::string> callsOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : calls())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  std::size_t countCalls(const std::string& exact) const {
    std::size_t n = 0;
    for (const auto& line : calls()) n += line == exact ? 1 : 0;
    return n;
  }
  std::string instructions() const { return slurp(root + "/instructions.bin"); }
  std::string errorLog() const { return slurp(root + "/c/WINDOWS/TEMP/err000.txt"); }
  // The text of the last fatal entry in the error file.
  std::string lastFatal() const {
    const std::string log = errorLog();
    const std::size_t at = log.rfind("FATAL ERROR");
    // Returns empty when there is no fatal entry; if the entry ends the file without a newline,
    // find gives npos and substr stops at the end of the text.
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
  }
  static int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    // Each search restarts one past the last hit, so overlapping matches count: "aa" in "aaa"
    // gives 2.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string root;
};
