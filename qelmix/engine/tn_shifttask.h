// The shift-descriptor task: runs tree 12 over one image (handed in by rows
// or read from a file) to measure the colour shift its balance node
// computes, which GetShift hands back. It makes no output image.
//
// API: CreateShiftTask(instructions) -> TNShiftTask*, destroyed with
// TNObject::Destroy; then the task calls (CreateInputImage, SetUp,
// CopyInPixels or Execute) and TNTask::GetShift.
#pragma once

#include <cstdint>

#include "qelmix.h"
#include "engine/tn_task.h"

class TNShiftTask : public TNTask {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_SHIFT_TASK;

  // 181 for null instructions, 187 for a name not ending within its field
  // (before any file is opened); tree and profile failures pass on.
  explicit TNShiftTask(const TNShiftInstructions* instructions);

  std::uint16_t ClassId() const override { return kClassId; }

  void SetUp() override;
  // Runs the tree, then the first balance node, so the descriptor is made
  // whatever node the run ended on.
  void Execute() override;
  // The copy completing the input makes the descriptor. A task reading a
  // file has no strip exchange: 22, as GetNextStrip.
  void CopyInPixels(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) override;
  std::uint16_t GetNextStrip(TNRowRange* range) override;
  // No output image: the stored status, else 22.
  void GetOutputImageDescription(TNImageDesc* description) override;
  void CopyOutPixels(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) override;
  bool QuickEdit(std::int32_t item, std::uint32_t size, const void* value) override;

 private:
  void Build(const TNShiftInstructions& instructions);
  void EvaluateBalance();
};

// Sets the thread's floating-point control word first, as CreateTask.
TNShiftTask* CreateShiftTask(const TNShiftInstructions* instructions);

// The request's defaults; reserved bytes 190, 191, 978, 979 and 995 are
// left as they are.
void TNShiftDefaults(TNShiftInstructions& instructions);
