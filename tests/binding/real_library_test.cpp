// The binding on the real libqelmix.so (its data files installed in the
// test's root): an image too wide for the print goes through the strip loop
// and comes back 580 wide, within 2 codes of the resampling model; the
// library is started and stopped cleanly for each image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "print_model.h"
#include "printer/tnvapi.h"

namespace {

class RealLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vivora-binding-real-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    platform::setRootFolder(root);
    platform::clearRegistry();
    platform::setTerminalPrompts(false);
    const std::string cmd = "env VIVORA_ROOT='" + root + "' BUILD_DIR='" BUILD_DIR "' bash '" INSTALL_DATA_SCRIPT
                            "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    setenv("VIVORA_LIBDIR", QELMIX_DIR, 1);
    // The library's own platform layer finds the root through the environment.
    setenv("VIVORA_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VIVORA_ROOT");
    platform::clearRegistry();
    platform::setRootFolder("");
    std::system(("rm -rf '" + root + "'").c_str());
  }
  std::string root;
};

}  // namespace

TEST_F(RealLibrary, WideImagesComeBackAsTheResampledModel) {
  constexpr int kW = 1160, kH = 960;
  std::vector<BYTE> input(std::size_t{kW} * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        input[(std::size_t(y) * kW + x) * 3 + c] =
            BYTE(std::clamp(128 + 100 * std::sin(x * 0.011 + c) * std::cos(y * 0.017), 0.0, 255.0));
  for (int image = 0; image < 2; ++image) {
    SCOPED_TRACE(image);
    std::unique_lock<std::recursive_mutex> lock(TNVAPI_BindingLock());
    ASSERT_EQ(TNVAPI_Init(nullptr), TNVAPI_OK);
    TNInstructions* record = TNVAPI_CreateNewTree();
    ASSERT_NE(record, nullptr);
    TNVAPI_SetColorMatch(record, 0);  // image quality off
    TNVAPI_SetResize(record, 1, 580);
    WORD outWidth = 0, outHeight = 0;
    BYTE* out[3] = {};
    BYTE* p = input.data();
    const int code = TNVAPI_ProcessImage(record, kW, kH, kW * 3, 0x11, p, p + 1, p + 2, &outWidth, &outHeight, 0x12,
                                         1, &out[0], &out[1], &out[2]);
    int status = 0;
    TNVAPI_GetLastTNVStatus(&status);
    ASSERT_EQ(code, TNVAPI_OK) << "library status " << status;
    EXPECT_EQ(outWidth, 580);
    EXPECT_EQ(outHeight, 480);
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      std::vector<double> plane(std::size_t{kW} * kH);
      for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = input[i * 3 + c];
      int modelHeight = 0;
      const std::vector<double> model = print_model::ToPrintWidth(plane, kW, kH, &modelHeight);
      ASSERT_EQ(modelHeight, outHeight);
      for (std::size_t i = 0; i < model.size(); ++i)
        worst = std::max(worst, std::abs(int(out[c][i]) - std::clamp(int(std::lround(model[i])), 0, 255)));
    }
    EXPECT_LE(worst, 2);
    std::free(out[0]);
    TNVAPI_DeleteTree(record);
    TNVAPI_Deinit();
    EXPECT_FALSE(TNVAPI_IsBound());
  }
}
