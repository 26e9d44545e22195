// A fresh root folder per test, so the registry, the profile and the drive
// folders of one test never meet another's.
#pragma once

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vivora-platform-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    platform::setRootFolder(root);
  }
  void TearDown() override {
    platform::setRootFolder("");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Creates a file (and its folders) under the root with the given text.
  void writeFile(const std::string& relative, const std::string& text = "x") {
    const std::filesystem::path p = std::filesystem::path(root) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root;
};
