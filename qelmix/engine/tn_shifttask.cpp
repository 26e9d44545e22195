/*
 * Builds and runs the task over tree file 12. The instructions are checked and copied into an
 * instruction record, and the tree is loaded with the profile name. Node 1 becomes a pass node for
 * in-memory input, or a reader wired to the instruction node for a file, and its output feeds node
 * 2's input. SetUp prepares the tree and gives strip geometry only to in-memory input; output
 * operations are refused. Execute, and the copy that completes in-memory input, evaluate the
 * tree's balance node; construction and setup failures set a sticky failed status.
 */
#include "engine/tn_shifttask.h"

#include <algorithm>
#include <cstring>

#include "engine/tn_engine_status.h"
#include "engine/tn_instructions.h"

namespace {

// The index passed to TNTreeFilePath to choose the tree file.
constexpr int kShiftTree = 12;

// The reader takes its file, format, FlashPix options and colour space from
// the instruction node. Node 1 offers no description to a layout node here.
constexpr TNLinkRecord kReaderLinks[] = {
    {0, 0x8061, 1, 0x801d},
    {0, 0x8063, 1, 0x801e},
    {0, 0x8078, 1, 0x8078},
    {0, 0x8035, 1, 0x8002},
};

}  // namespace

// The text arrays are zero-filled, so the names satisfy Build's terminator checks even when the
// caller never sets them. The defaults are input colour space 16, morph mode 1, window 5 and byte
// 1.
void TNShiftDefaults(TNShiftInstructions& s) {
  s.placementSwitch = 0;
  s.morphologySwitch = 0;
  std::memset(s.reserved2, 0, sizeof s.reserved2);
  s.inMemory = 0;
  std::memset(s.inputPath, 0, sizeof s.inputPath);
  s.format = 0;
  s.inputColourSpace = 16;
  std::memset(s.profileName, 0, sizeof s.profileName);
  std::memset(s.secondProfileName, 0, sizeof s.secondProfileName);
  s.unused972 = 2;
  s.unused976 = 0;
  std::memset(s.placementRect, 0, sizeof s.placementRect);
  s.morphMode = 1;
  s.morphWindow = 5;
  s.morphByte = 1;
  std::memset(s.reserved996, 0, sizeof s.reserved996);
}

TNShiftTask* CreateShiftTask(const TNShiftInstructions* instructions) {
  TNSetTaskControlWord();
  return new TNShiftTask(instructions);
}

// A failure marks the task failed and destroys any tree already loaded before rethrowing.
TNShiftTask::TNShiftTask(const TNShiftInstructions* instructions) {
  try {
    if (instructions == nullptr) TNThrow(TN_NULL_ARGUMENT);
    Build(*instructions);
  } catch (...) {
    SetStickyStatus(TN_TASK_FAILED);
    DestroyTree();
    throw;
  }
}

void TNShiftTask::Build(const TNShiftInstructions& in) {
  const bool inMemory = in.inMemory != 0;
  // The names reach the profile and file code as C strings.
  if (!TNTextTerminated(in.profileName) || !TNTextTerminated(in.secondProfileName) ||
      (!inMemory && !TNTextTerminated(in.inputPath)))
    TNThrowStatus(TN_TEXT_UNTERMINATED, TN_DETAIL_NONE, nullptr);

  TNInstructionRecord& r = record_;
  r.switches[TN_SW_COLOUR_MATCH] = 1;
  r.switches[TN_SW_BALANCE_TABLE] = 1;
  r.switches[TN_SW_AUTO_BALANCE] = 1;
  r.switches[TN_SW_PLACEMENT] = in.placementSwitch;
  r.switches[TN_SW_MORPHOLOGY] = in.morphologySwitch;
  r.inputColourSpace = in.inputColourSpace;
  r.inputFormat = r.outputFormat = in.format;
  // Input and output share the same format and the same in-memory flag.
  r.inputInMemory = r.outputInMemory = in.inMemory;
  // The source and destination names both take the single profile name from the instructions; the
  // second pair likewise take the second name.
  TNCopyRecordText(r.sourceProfileName, in.profileName);
  TNCopyRecordText(r.destinationProfileName, in.profileName);
  TNCopyRecordText(r.secondSourceProfileName, in.secondProfileName);
  TNCopyRecordText(r.secondDestinationProfileName, in.secondProfileName);
  std::memcpy(r.placementRect, in.placementRect, sizeof r.placementRect);
  r.morphMode = in.morphMode;
  r.morphWindow = in.morphWindow;
  r.morphByte = in.morphByte;

  TNTreeFilePath(treePath_, sizeof treePath_, kShiftTree);

  tree_ = LoadTreeWithProfiles(treePath_, sizeof treePath_, r.sourceProfileName, r.destinationProfileName, "", "");
  if (inMemory) {
    // A pass node replaces the reader, so no reader links are made.
    tree_->ReplaceNode(1, TN_NODE_PASS, 1);
  } else {
    tree_->ReplaceNode(1, TN_NODE_READER, 1);
    tree_->ConnectAll(sizeof kReaderLinks / sizeof kReaderLinks[0], kReaderLinks);
    TNCopyRecordText(r.inputPath, in.inputPath);
  }
  tree_->Connect(1, TN_TAG_NODE_OUTPUT, 2, TN_TAG_NODE_INPUT);
  // The record is handed to node 0 last, after every field (the input path included) has been
  // filled.
  tree_->SetParameter(0, TN_TAG_INSTRUCTION_RECORD, sizeof record_, &record_);
  ResetStripCounters();
  SetUpTileCaches();
}

void TNShiftTask::SetUp() {
  // A task that has already failed refuses before doing anything.
  ThrowIfFailed();
  TNSetTaskControlWord();
  try {
    if (tree_ == nullptr) TNThrow(TN_NULL_ARGUMENT);
    ResetStripCounters();
    qualityFallback_ = 0;
    TNImageDesc input{};
    // The input description is read before Prepare runs.
    if (InputInMemory()) tree_->DescribeNodeImage(inputNode_, &input, TN_TAG_NODE_INPUT);
    tree_->Prepare();
    setUpDone_ = 1;
    // The strips are the input's own: the task makes no output image. A
    // file has no strip exchange at all.
    outputHeight_ = 0;
    outputStripRows_ = 0;
    if (InputInMemory()) {
      inputHeight_ = input.height;
      inputTileRows_ = GetInputImageRowsPerTile();
      inputComplete_ = 0;
      outputHeight_ = input.height;
      outputStripRows_ = static_cast<std::uint16_t>(input.rowsPerTile);
      // A rows-per-tile of 0 gives one strip covering the whole height, capped at 0xffff. For
      // example, a height of 3000 gives 3000, and 70000 gives 65535.
      if (outputStripRows_ == 0)
        outputStripRows_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(outputHeight_, 0xffff));
    }
    ready_ = 1;
    SaveTreeData();
  } catch (...) {
    SetStickyStatus(TN_TASK_FAILED);
    throw;
  }
}

void TNShiftTask::EvaluateBalance() {
  std::uint16_t balance = 0;
  // Having no balance node is an error (TN_MISSING), not a skip.
  if (!tree_->FindNode(&balance, TN_NODE_BALANCE, 0)) TNThrow(TN_MISSING);
  TNSetTaskControlWord();
  tree_->NodeAt(balance)->Evaluate();
}

void TNShiftTask::Execute() {
  TNTaskBase::Execute();
  EvaluateBalance();
}

void TNShiftTask::CopyInPixels(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) {
  ThrowIfFailed226();
  if (!InputInMemory()) TNThrow(TN_NOT_SUPPORTED);
  const bool wasComplete = inputComplete_ != 0;
  TNTask::CopyInPixels(first, end, block);
  // Balance is evaluated once, on the very call that completes the input; later copies find
  // wasComplete already set.
  if (!wasComplete && inputComplete_) EvaluateBalance();
}

std::uint16_t TNShiftTask::GetNextStrip(TNRowRange* range) {
  ThrowIfFailed226();
  if (!InputInMemory()) TNThrow(TN_NOT_SUPPORTED);
  return TNTask::GetNextStrip(range);
}

// These operations report an earlier failure first; otherwise they are unsupported, because this
// task produces no output image.
void TNShiftTask::GetOutputImageDescription(TNImageDesc*) {
  ThrowIfFailed();
  TNThrow(TN_NOT_SUPPORTED);
}

void TNShiftTask::CopyOutPixels(std::uint32_t, std::uint32_t, const TNPixelBlock*) {
  ThrowIfFailed();
  TNThrow(TN_NOT_SUPPORTED);
}

bool TNShiftTask::QuickEdit(std::int32_t, std::uint32_t, const void*) {
  ThrowIfFailed();
  TNThrow(TN_NOT_SUPPORTED);
}
