// The exported task functions: each guards its arguments, hands the work to
// the task, and remembers a failure on the task as its sticky status (the
// status itself, or 226, as each function's contract says).
#include <cstdint>
#include <cstring>

#include "qelmix.h"
#include "engine/tn_exportframe.h"
#include "engine/tn_instructions.h"
#include "engine/tn_shifttask.h"
#include "engine/tn_task.h"
#include "foundation/tn_export.h"

namespace {

// A handle is the TNTask pointer reinterpreted in both directions, with no lookup table between
// them.
TNTask* AsTask(TNTaskHandle handle) { return reinterpret_cast<TNTask*>(handle); }
TNTaskHandle AsHandle(TNTask* task) { return reinterpret_cast<TNTaskHandle>(task); }

// Runs a task operation; a failure becomes the task's sticky status: 226,
// or with `keepCode` the failure's own status.
template <class Body>
std::int32_t TaskCall(TNTaskHandle task, std::initializer_list<TNPointerCheck> checks, bool keepCode,
                      Body&& body) noexcept {
  // The last lambda takes a failing status and stores it on the task. With keepCode false, every
  // failure is stored as TN_TASK_FAILED, so the sticky status then says only that something
  // failed.
  return TNExportFrame(TN_FRAME_DEFAULT, checks, body, [&](std::int32_t status) {
    AsTask(task)->SetStickyStatus(keepCode ? status : TN_TASK_FAILED);
  });
}

}  // namespace

// This calls TNExportFrame directly rather than TaskCall, so a failure is returned but not kept as
// the task's sticky status. Any non-zero flag turns caching on.
TN_EXPORT int32_t TNTaskCacheCalculatorData(TNTaskHandle task, uint8_t flag) {
  return TNExportFrame(TN_FRAME_DEFAULT, {TNHandleCheck(task)},
                       [&] { AsTask(task)->CacheCalculatorData(flag != 0); });
}

// keepCode is true, so after a failed copy-in the sticky status is the failure's own code. The
// range reaches the task as its first and end rows.
TN_EXPORT int32_t TNTaskCopyInPixels(TNTaskHandle task, const TNRowRange* rows, const TNPixelBlock* pixels) {
  return TaskCall(task, {TNHandleCheck(task), TNArgCheck(pixels), TNArgCheck(rows)}, true,
                  [&] { AsTask(task)->CopyInPixels(rows->first, rows->end, pixels); });
}

TN_EXPORT int32_t TNTaskCopyOutPixels(TNTaskHandle task, const TNRowRange* rows, const TNPixelBlock* pixels) {
  return TaskCall(task, {TNHandleCheck(task), TNArgCheck(rows), TNArgCheck(pixels)}, false,
                  [&] { AsTask(task)->CopyOutPixels(rows->first, rows->end, pixels); });
}

// The handle is cleared before any work, so a failure while copying the instructions or creating
// the task leaves the caller's pointer null. CreateTask sees only the engine record, never the C
// struct.
TN_EXPORT int32_t TNTaskCreate(TNTaskHandle* task, const TNInstructions* instructions) {
  return TNExportFrame(TN_FRAME_DEFAULT, {TNHandleCheck(task), TNArgCheck(instructions)}, [&] {
    *task = nullptr;
    TNInstructionRecord record;
    CopyCStructToRecord(record, *instructions);
    *task = AsHandle(CreateTask(record));
  });
}

TN_EXPORT int32_t TNTaskCreateInputImage(TNTaskHandle task, const TNImageDesc* description) {
  return TaskCall(task, {TNHandleCheck(task), TNArgCheck(description)}, false,
                  [&] { AsTask(task)->CreateInputImage(*description); });
}

TN_EXPORT int32_t TNTaskExecute(TNTaskHandle task) {
  return TaskCall(task, {TNHandleCheck(task)}, false, [&] { AsTask(task)->Execute(); });
}

TN_EXPORT int32_t TNTaskGetInputImageRowsPerTile(TNTaskHandle task, uint16_t* rows) {
  return TaskCall(task, {TNHandleCheck(task), TNArgCheck(rows)}, false,
                  [&] { *rows = AsTask(task)->GetInputImageRowsPerTile(); });
}

// The task fills `rows` and returns the strip count. `count` is written only if GetNextStrip
// returns without throwing.
TN_EXPORT int32_t TNTaskGetNextStrip(TNTaskHandle task, uint16_t* count, TNRowRange* rows) {
  return TaskCall(task, {TNHandleCheck(task), TNArgCheck(count), TNArgCheck(rows)}, false,
                  [&] { *count = AsTask(task)->GetNextStrip(rows); });
}

TN_EXPORT int32_t TNTaskGetOutputImageDescription(TNTaskHandle task, TNImageDesc* description) {
  return TaskCall(task, {TNHandleCheck(task), TNArgCheck(description)}, false,
                  [&] { AsTask(task)->GetOutputImageDescription(description); });
}

TN_EXPORT int32_t TNTaskGetOutputImageQuality(TNTaskHandle task, TNOutputQuality* quality) {
  return TaskCall(task, {TNHandleCheck(task), TNArgCheck(quality)}, false,
                  [&] { AsTask(task)->GetOutputImageQuality(quality); });
}

// As in TNTaskCreate, the handle is nulled first, so a failed load leaves it null.
TN_EXPORT int32_t TNTaskLoad(TNTaskHandle* task, const char* fileName) {
  return TNExportFrame(TN_FRAME_DEFAULT, {TNHandleCheck(task), TNArgCheck(fileName)}, [&] {
    *task = nullptr;
    *task = AsHandle(LoadTask(fileName));
  });
}

// A failed edit records no sticky status. Only `value` is tested, and `item` and `size` are passed
// on as given.
TN_EXPORT int32_t TNTaskQuickEdit(TNTaskHandle task, int32_t item, uint32_t size, const void* value) {
  return TNExportFrame(TN_FRAME_DEFAULT, {TNHandleCheck(task), TNArgCheck(value)},
                       [&] { AsTask(task)->QuickEdit(item, size, value); });
}

TN_EXPORT int32_t TNTaskRegisterTracker(TNTaskHandle task, TNTrackerCallback callback, uint16_t step,
                                        int32_t data) {
  // The callback is tested before the task.
  return TaskCall(task, {TNArgCheck(reinterpret_cast<const void*>(callback)), TNHandleCheck(task)}, false,
                  [&] { AsTask(task)->RegisterTracker(callback, step, data); });
}

TN_EXPORT int32_t TNTaskRemove(TNTaskHandle task) {
  // Outside TaskCall, a failure is returned without touching the sticky status. The handle names a
  // destroyed task afterwards.
  return TNExportFrame(TN_FRAME_DEFAULT, {TNHandleCheck(task)}, [&] { TNObject::Destroy(AsTask(task)); });
}

TN_EXPORT int32_t TNTaskSave(TNTaskHandle task, const char* fileName) {
  return TNExportFrame(TN_FRAME_DEFAULT, {TNHandleCheck(task), TNArgCheck(fileName)},
                       [&] { AsTask(task)->Save(fileName); });
}

TN_EXPORT int32_t TNTaskSetUp(TNTaskHandle task) {
  return TaskCall(task, {TNHandleCheck(task)}, false, [&] { AsTask(task)->SetUp(); });
}

TN_EXPORT int32_t TNShiftInitInstructions(TNShiftInstructions* instructions) {
  // This checks its argument itself instead of using an export frame. It returns TN_NULL_ARGUMENT
  // for null, or 0 once TNShiftDefaults has filled the struct.
  if (!instructions) return TN_NULL_ARGUMENT;
  TNShiftDefaults(*instructions);
  return 0;
}

// A failure leaves the caller's task result as it was.
TN_EXPORT int32_t TNCreateShiftDescriptor(TNTaskHandle* task, const TNShiftInstructions* instructions) {
  // The handle is written only after CreateShiftTask returns, and no task exists yet to carry a
  // sticky status.
  return TNExportFrame(TN_FRAME_DEFAULT, {TNArgCheck(instructions), TNArgCheck(task)},
                       [&] { *task = AsHandle(CreateShiftTask(instructions)); });
}

// A null task is 181 here, and a failure stays on the task as its own status.
TN_EXPORT int32_t TNGetShift(TNTaskHandle task, float* shift) {
  return TaskCall(task, {TNArgCheck(task), TNArgCheck(shift)}, true, [&] {
    // GetShift fills a local array of nine floats, which is copied out only afterwards, so a throw
    // leaves `shift` untouched. The caller's buffer must hold nine floats.
    float values[9];
    AsTask(task)->GetShift(values);
    std::memcpy(shift, values, sizeof values);
  });
}
