// Test fixture of the foundation: the library pools exist during each test,
// and afterwards no pool memory and no library object may be left over.
#pragma once

#include <gtest/gtest.h>

#include "foundation/tn_object.h"
#include "foundation/tn_pool.h"
#include "platform/mempool.h"

class FoundationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNLastError::Clear();
    TNCreateLibraryPools();
  }
  void TearDown() override {
    platform::memForceFailure(0);
    EXPECT_EQ(TNDestroyLibraryPools(), 0u) << "pool memory leaked";
    EXPECT_EQ(TNObject::LiveCount, 0) << "library objects leaked";
  }
};

// Runs `fn` and answers the status it throws (0 when it does not throw).
template <class Fn>
int StatusOf(Fn&& fn) {
  try {
    fn();
  } catch (const TNException& e) {
    return e.Code();
  }
  return 0;
}
