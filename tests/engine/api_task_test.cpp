// The task exports' guards as a caller meets them through libqelmix.so:
// 183 before initialisation whatever the arguments, then the handle (182)
// and argument (181) checks in each function's own order.
#include <functional>

#include "qelmix_harness.h"

namespace {

// One export called with arguments that must stop at a guard, plus the status it must give once
// the library is initialised; the name only labels a failing expectation.
struct Guarded {
  const char* name;
  std::function<std::int32_t()> call;
  std::int32_t withNulls;  // after initialisation
};

// A non-null tracker callback, so TNTaskRegisterTracker gets past its argument check (181) and
// reaches its handle check (182).
std::int32_t Tracker(std::int32_t, std::int32_t, std::int32_t) { return 0; }

// Built afresh for each pass; the lambdas copy the null handle and the null out-pointer, so every
// call sees exactly these arguments.
std::vector<Guarded> TaskExports() {
  // A handle that must never be touched: every call below stops at a guard.
  TNTaskHandle none = nullptr;
  TNTaskHandle* noOut = nullptr;
  // Only TNTaskRegisterTracker checks an argument before its handle: with a null callback it
  // answers 181, with Tracker 182. Every other export answers 182 for the null handle or
  // out-pointer.
  return {
      {"TNTaskCacheCalculatorData", [=] { return TN(TNTaskCacheCalculatorData)(none, 1); }, 182},
      {"TNTaskCopyInPixels", [=] { return TN(TNTaskCopyInPixels)(none, nullptr, nullptr); }, 182},
      {"TNTaskCopyOutPixels", [=] { return TN(TNTaskCopyOutPixels)(none, nullptr, nullptr); }, 182},
      {"TNTaskCreate", [=] { return TN(TNTaskCreate)(noOut, nullptr); }, 182},
      {"TNTaskCreateInputImage", [=] { return TN(TNTaskCreateInputImage)(none, nullptr); }, 182},
      {"TNTaskExecute", [=] { return TN(TNTaskExecute)(none); }, 182},
      {"TNTaskGetInputImageRowsPerTile", [=] { return TN(TNTaskGetInputImageRowsPerTile)(none, nullptr); }, 182},
      {"TNTaskGetNextStrip", [=] { return TN(TNTaskGetNextStrip)(none, nullptr, nullptr); }, 182},
      {"TNTaskGetOutputImageDescription", [=] { return TN(TNTaskGetOutputImageDescription)(none, nullptr); }, 182},
      {"TNTaskGetOutputImageQuality", [=] { return TN(TNTaskGetOutputImageQuality)(none, nullptr); }, 182},
      {"TNTaskLoad", [=] { return TN(TNTaskLoad)(noOut, nullptr); }, 182},
      {"TNTaskQuickEdit", [=] { return TN(TNTaskQuickEdit)(none, 0, 4, nullptr); }, 182},
      {"TNTaskRegisterTracker", [=] { return TN(TNTaskRegisterTracker)(none, nullptr, 5, 0); }, 181},
      {"TNTaskRemove", [=] { return TN(TNTaskRemove)(none); }, 182},
      {"TNTaskSave", [=] { return TN(TNTaskSave)(none, nullptr); }, 182},
      {"TNTaskSetUp", [=] { return TN(TNTaskSetUp)(none); }, 182},
      {"TNTaskRegisterTracker, callback given", [=] { return TN(TNTaskRegisterTracker)(none, &Tracker, 5, 0); }, 182},
  };
}

class ApiTaskTest : public QelmixApiTest {};

}  // namespace

TEST_F(ApiTaskTest, GuardsBeforeAndAfterInitialisation) {
  // Before TNVInitialize each export answers 183, whatever its arguments.
  for (const Guarded& g : TaskExports()) EXPECT_EQ(g.call(), 183) << g.name;
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  for (const Guarded& g : TaskExports()) EXPECT_EQ(g.call(), g.withNulls) << g.name;
  // A non-null sentinel in the out-slot, so the null instructions or null path alone must give
  // 181.
  TNTaskHandle task = reinterpret_cast<TNTaskHandle>(1);
  EXPECT_EQ(TN(TNTaskCreate)(&task, nullptr), 181);
  EXPECT_EQ(TN(TNTaskLoad)(&task, nullptr), 181);
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

TEST_F(ApiTaskTest, FailedCreationLeavesNoTask) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  TNInstructions instructions{};
  TN(TNTaskInitInstructions)(&instructions);
  instructions.switches[1] = 1;  // sharpness without colour matching: no tree serves it
  TNTaskHandle task = reinterpret_cast<TNTaskHandle>(1);
  // With the sentinel in place, a null task afterwards shows that a failed TNTaskCreate writes
  // null into the out-slot.
  EXPECT_NE(TN(TNTaskCreate)(&task, &instructions), 0);
  EXPECT_EQ(task, nullptr);
  task = reinterpret_cast<TNTaskHandle>(1);
  // A missing tree file answers 203, and the second code TNGetLastErrorAdd gives for it is 202;
  // the out-slot is again reset from the sentinel.
  EXPECT_EQ(TN(TNTaskLoad)(&task, "C:\\TNV\\none.tre"), 203);
  EXPECT_EQ(TN(TNGetLastErrorAdd)(203), 202);
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}
