// Fixture of the image-quality calculator tests: pools and a tile cache, a
// temporary folder for profiles (ours, changed copies, hand-made ones), and
// links carrying one record.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "colour/colour_fixture.h"
#include "colour/tn_profile.h"
#include "foundation/tn_link.h"
#include "foundation/tn_tilecache.h"
#include "foundation_fixture.h"
#include "our_profiles.h"

class QualityTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    cache_ = new TNTileCache(65535, 0, nullptr);
    char pattern[] = "/tmp/tn-quality-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    TNObject::DestroyQuietly(cache_);
    std::filesystem::remove_all(dir_);
    FoundationTest::TearDown();
  }

  // A profile object (one reference, the caller's) opened from bytes.
  TNProfileObject* Profile(const iccw::Bytes& bytes, const std::string& name = "p.icc") {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto* p = new TNProfileObject(path.c_str());
    EXPECT_TRUE(p->IsValid()) << name;
    return p;
  }
  TNProfileObject* Profile(const iccw::ProfileContent& content) {
    return Profile(iccw::EncodeProfile(content), content.fileName);
  }

  // A fixed link with one record (one reference, the caller's).
  static TNLink* RecordLink(std::uint32_t tag, const void* data, std::uint32_t length) {
    auto* link = new TNLink(TN_LINK_FIXED);
    link->SetAttribute(tag, length, data);
    return link;
  }

  TNTileCache* cache_ = nullptr;
  std::string dir_;
};
