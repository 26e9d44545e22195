// A private root folder with the process's log writing into it, and the
// entries that reached the error file since a point.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "printer/log.h"

class LogRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vivora-bitmap-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    platform::setRootFolder(root);
    platform::clearRegistry();
    ASSERT_TRUE(platform::makeFolders("C:\\WINDOWS\\TEMP"));
    theLog.close();
    theLog.open();
    theLog.setLastError(0);
  }
  void TearDown() override {
    theLog.setLastError(0);
    theLog.setLevel(LOG_DEBUG, false);
    theLog.close();
    platform::setRootFolder("");
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string errorLog() const { return slurp(root + "/c/WINDOWS/TEMP/err000.txt"); }
  std::string sequenceLog() const {
    return slurp(root + "/c/WINDOWS/TEMP/" +
                 formatString("seq%3.3d.txt", (theLog.getSequenceFileNumber() + 9) % 10));
  }
  // Writes a marker to both files; entries after it are what a step wrote.
  void mark(const std::string& name) { theLog.write(LOG_WARNING, "---- " + name, -1); }
  static std::string after(const std::string& text, const std::string& name) {
    const std::size_t at = text.rfind("---- " + name);
    return at == std::string::npos ? text : text.substr(at);
  }

  std::string root;
};
