// The binding on the real libqelmix.so (its data files installed in the
// test's root): an image too wide for the print goes through the strip loop
// and comes back 580 wide, within 2 codes of the model of the resize stage;
// the library is started and stopped cleanly for each image. A large photo
// is reduced without aliasing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

namespace {

// Runs an interleaved grey image through a record built as the printer side
// builds it (image quality off), its two-stage byte as the setters leave it
// or cleared, and returns the first output plane.
std::vector<BYTE> PrintPlane(const std::vector<BYTE>& rgb, int w, int h, bool clearTwoStage, WORD* ow, WORD* oh) {
  std::unique_lock<std::recursive_mutex> lock(TNVAPI_BindingLock());
  std::vector<BYTE> plane;
  if (TNVAPI_Init(nullptr) != TNVAPI_OK) return plane;
  TNInstructions* record = TNVAPI_CreateNewTree();
  if (record) {
    TNVAPI_SetColorMatch(record, 0);
    TNVAPI_SetResize(record, 1, 580);
    if (clearTwoStage) record->twoStage = 0;
    BYTE* out[3] = {};
    const BYTE* p = rgb.data();
    if (TNVAPI_ProcessImage(record, WORD(w), WORD(h), w * 3, 0x11, const_cast<BYTE*>(p), const_cast<BYTE*>(p + 1),
                            const_cast<BYTE*>(p + 2), ow, oh, 0x12, 1, &out[0], &out[1], &out[2]) == TNVAPI_OK) {
      plane.assign(out[0], out[0] + std::size_t{*ow} * *oh);
      std::free(out[0]);
    }
    TNVAPI_DeleteTree(record);
  }
  TNVAPI_Deinit();
  return plane;
}

}  // namespace

// A zone plate of 4000 x 3000: grey rings whose frequency rises with the
// radius, to the input's limit in the corners. Reduced to 580 wide, rings
// finer than twice the print's limit must average out to flat grey (the
// two-stage reduction the printer side asks for), not print as phantom
// rings (RESIZE alone), while the coarse rings near the centre keep their
// contrast.
TEST_F(RealLibrary, FineDetailAveragesOutInsteadOfAliasing) {
  constexpr int kW = 4000, kH = 3000;
  const double corner = std::hypot(kW / 2.0, kH / 2.0);
  const double pi = 3.14159265358979323846;
  // Local frequency k r / pi cycles per pixel: half a cycle at the corner.
  const double k = pi / (2 * corner);
  std::vector<BYTE> plate(std::size_t{kW} * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double r = std::hypot(x + 0.5 - kW / 2.0, y + 0.5 - kH / 2.0);
      const BYTE v = BYTE(std::lround(127.5 + 127 * std::cos(k * r * r)));
      BYTE* p = &plate[(std::size_t(y) * kW + x) * 3];
      p[0] = p[1] = p[2] = v;
    }
  // The print's limit, half a cycle per output pixel, in input pixels.
  const double factor = 580.0 / kW;
  const double limitRadius = 0.5 * factor * pi / k;
  // Standard deviation of the output over input radii [from, to).
  auto spread = [&](const std::vector<BYTE>& out, int ow, int oh, double from, double to) {
    double sum = 0, squares = 0;
    long n = 0;
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        const double r = std::hypot((x + 0.5) / ow * kW - kW / 2.0, (y + 0.5) / oh * kH - kH / 2.0);
        if (r < from || r >= to) continue;
        const double v = out[std::size_t(y) * ow + x];
        sum += v;
        squares += v * v;
        ++n;
      }
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
  };
  for (const bool clearTwoStage : {false, true}) {
    SCOPED_TRACE(clearTwoStage ? "two-stage byte cleared" : "the printer side's record");
    WORD ow = 0, oh = 0;
    const std::vector<BYTE> out = PrintPlane(plate, kW, kH, clearTwoStage, &ow, &oh);
    ASSERT_EQ(out.size(), 580u * 435);
    const double fine = spread(out, ow, oh, 2 * limitRadius, kH / 2.0);
    const double coarse = spread(out, ow, oh, 0, limitRadius / 2);
    std::printf("two-stage byte %s: spread %.1f where the rings are finer than twice the limit, %.1f near the centre\n",
                clearTwoStage ? "cleared" : "as set", fine, coarse);
    if (!clearTwoStage)
      EXPECT_LT(fine, 10) << "the fine rings average out";
    else
      EXPECT_GT(fine, 30) << "RESIZE alone prints phantom rings";
    EXPECT_GT(coarse, 60) << "the coarse rings keep their contrast";
  }
}
