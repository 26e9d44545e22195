// Termination reports what the caller left behind: pool memory still in use
// (199) and library objects still alive (200, which wins).
#include "qelmix.h"
#include "engine/tn_library.h"
#include "../foundation/data_root_fixture.h"
#include "foundation/tn_swapnames.h"

namespace {

// The data files exist; the library starts without pools, as a caller finds it.
class TerminateTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    TNDestroyLibraryPools();
    for (const char* name : {"tnv_stat.txt", "cs_ycc_r6.icc"}) Touch(std::string(kCommon) + name);
    for (const char* name : {"nswtab.dat", "redeye.dat"}) Touch(std::string(kImaging) + name);
    for (int i = 0; i < kTNTreeFileCount; ++i) {
      char name[16];
      TNTreeFileName(i, name, sizeof name);
      Touch(std::string(kToolbox) + name);
    }
  }
  void TearDown() override {
    EXPECT_EQ(TNObject::LiveCount, 0) << "library objects left alive";
    TNCreateLibraryPools();
    DataRootTest::TearDown();
  }
  static void Touch(const std::string& path) {
    std::FILE* f = platform::openFile(path, "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fclose(f);
  }
};

class Leaked : public TNRefObject {};

TEST_F(TerminateTest, LeftoversAreReported) {
  ASSERT_EQ(TNVInitialize(), 0);
  void* block = TNPoolAlloc(TNMainPool, 64);
  EXPECT_EQ(TNVTerminate(), 199);

  ASSERT_EQ(TNVInitialize(), 0);
  Leaked* object = new Leaked;
  EXPECT_EQ(TNVTerminate(), 200);
  TNRefObject::Release(object);

  ASSERT_EQ(TNVInitialize(), 0);
  block = TNPoolAlloc(TNScratchPool, 64);
  object = new Leaked;
  EXPECT_EQ(TNVTerminate(), 200) << "live objects win over pool memory";
  TNRefObject::Release(object);
  (void)block;  // its pool is gone with it
}

TEST_F(TerminateTest, SwapFilesAreRemoved) {
  char name[kTNSwapNameSize];
  TNSwapFileName(3, name, sizeof name);
  const std::string swap = std::string(kImaging) + name;
  ASSERT_EQ(TNVInitialize(), 0);
  Touch(swap);
  ASSERT_EQ(TNVTerminate(), 0);
  EXPECT_FALSE(platform::fileExists(swap));
}

}  // namespace
