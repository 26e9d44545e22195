// The shared call frame of the exports: order of the guards, the last-error
// reset, and what a failing operation answers.
#include <new>
#include <stdexcept>

#include "../foundation/foundation_fixture.h"
#include "engine/tn_exportframe.h"

namespace {

using ExportFrame = FoundationTest;

// These calls run without the fixture, so the library is not initialised. A nonzero handle counts
// as valid, which lets the last call pass every check.
TEST(ExportFrameUninitialised, GuardOrder) {
  int handle = 0;
  bool ran = false;
  auto body = [&] { ran = true; };
  TNLastError::Set(65, 204, "x");
  // With INIT_FIRST the missing initialisation fails the call before the reset, so the 204 detail
  // set above survives.
  EXPECT_EQ(TNExportFrame(TN_FRAME_INIT_FIRST | TN_FRAME_CLEAR, {}, body), TN_NOT_INITIALISED);
  EXPECT_EQ(TNLastError::Detail(), 204) << "initialisation tested before the reset";
  EXPECT_EQ(TNExportFrame(TN_FRAME_DEFAULT, {TNHandleCheck(nullptr)}, body), TN_NOT_INITIALISED);
  EXPECT_EQ(TNLastError::Detail(), -2) << "reset, then initialisation tested";
  // With CLEAR alone, initialisation is not tested at all. The checks run in list order, the first
  // failing check decides the status, and the body runs only when every check passes.
  EXPECT_EQ(TNExportFrame(TN_FRAME_CLEAR, {TNArgCheck(nullptr), TNHandleCheck(nullptr)}, body), TN_NULL_ARGUMENT)
      << "checks run in the order given";
  EXPECT_EQ(TNExportFrame(TN_FRAME_CLEAR, {TNHandleCheck(nullptr), TNArgCheck(nullptr)}, body), TN_NULL_HANDLE);
  EXPECT_FALSE(ran);
  EXPECT_EQ(TNExportFrame(TN_FRAME_CLEAR, {TNHandleCheck(&handle)}, body), 0);
  EXPECT_TRUE(ran);
}

// A status thrown with TNThrowStatus is returned and handed to the failure hook. std::bad_alloc
// becomes TN_OUT_OF_MEMORY, and any other std::exception becomes 1.
TEST_F(ExportFrame, FailuresBecomeStatuses) {
  int failedWith = 0;
  auto remember = [&](int status) { failedWith = status; };
  EXPECT_EQ(TNExportFrame(TN_FRAME_DEFAULT, {}, [] { TNThrowStatus(165, 300, nullptr); }, remember), 165);
  EXPECT_EQ(failedWith, 165);
  EXPECT_EQ(TNLastError::Detail(), 300) << "the operation's record survives the frame";
  EXPECT_EQ(TNExportFrame(TN_FRAME_DEFAULT, {}, [] { throw std::bad_alloc(); }), TN_OUT_OF_MEMORY);
  EXPECT_EQ(TNExportFrame(TN_FRAME_DEFAULT, {}, [] { throw std::runtime_error("x"); }), 1);
  failedWith = 0;
  EXPECT_EQ(TNExportFrame(TN_FRAME_DEFAULT, {}, [] {}, remember), 0);
  EXPECT_EQ(failedWith, 0) << "no failure hook on success";
}

}  // namespace
