/*
 * Implements tasks: a task builds or loads a processing tree, prepares it in SetUp, and then
 * exchanges pixels with the caller strip by strip. If preparation fails with a quality status,
 * SetUp rebuilds the tree with the sharpness and noise switches changed. CopyInPixels feeds a
 * memory input through a strip buffer and, for file output, drives the writer node; GetNextStrip
 * tells a memory-output caller which rows CopyOutPixels can read next. stripFirst_ and stripEnd_
 * are shared by these calls, are reset by set-up, and hold the last range handed out. A nonzero
 * sticky status blocks every later call that checks it, and most calls first set the
 * floating-point control word.
 */
#include "engine/tn_task.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

#include "colour/tn_profile.h"
#include "files/tn_fpxfile.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_image.h"
#include "foundation/tn_link.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_stripbuffer.h"
#include "operators/shift_descriptor.h"

namespace {

constexpr std::uint32_t kRecordSize = sizeof(TNInstructionRecord);
static_assert(kRecordSize == 2144, "the record as node 0 keeps it");

// Preparation failures of the sharpness and noise calculators: the tree is
// built again with other switches.
bool IsQualityFallbackStatus(std::uint32_t code) {
  // Any other code, including 0, answers false, so SetUp stores it as the sticky status and
  // rethrows it.
  switch (code) {
    case 101:
    case 102:
    case 142:
    case 143:
    case 184:
    case 185:
    case 186:
      return true;
    default:
      return false;
  }
}

// True only when TNImagingPath returns 0; the name it finds is discarded.
bool ImagingFolderResolves() {
  char name[kTNPathSize] = "";
  return TNImagingPath(name, sizeof name) == 0;
}

// Used on cleanup paths, where a release failure must not replace the exception already in flight.
void ReleaseProfileQuietly(TNProfileObject* profile) noexcept {
  try {
    TNRefObject::Release(profile);
  } catch (...) {
  }
}

// A length of 255 still fits a 256-byte buffer with its terminator; 256 or more throws before
// anything is copied.
void CopyPath(char* to, const char* from) {
  const std::size_t n = std::strlen(from);
  if (n >= 256) TNThrowStatus(TN_TASK_FILE, TN_DETAIL_DATA_FILE, "task file path too long");
  std::memcpy(to, from, n + 1);
}

}  // namespace

// Only x86 builds change the control word; elsewhere the call does nothing.
void TNSetTaskControlWord() noexcept {
#if defined(__i386__) || defined(__x86_64__)
  fpu_control_t word = 0x27f;
  _FPU_SETCW(word);
#endif
}

// ---- task base ------------------------------------------------------------------

TNTaskBase::~TNTaskBase() {
  // Failures are swallowed here because a destructor must not throw; Dispose is the path that
  // reports them.
  TNObject::DestroyQuietly(tree_);
  try {
    ShutDownFpx();
  } catch (...) {
  }
}

TNObject* TNTaskBase::Clone() const { TNThrow(TN_NOT_SUPPORTED); }

// The tree goes first, so its FlashPix files no longer hold the library.
void TNTaskBase::Dispose() {
  // If destroying the tree throws, the FlashPix library is still shut down and the tree's failure
  // is rethrown; a shutdown failure in that case is dropped.
  try {
    DestroyTree();
  } catch (...) {
    try {
      ShutDownFpx();
    } catch (...) {
    }
    throw;
  }
  ShutDownFpx();
}

void TNTaskBase::DestroyTree() {
  // The member is cleared before Destroy, so a throw from Destroy leaves no pointer for the
  // destructor to destroy again.
  TNTree* tree = tree_;
  tree_ = nullptr;
  TNObject::Destroy(tree);
}

void TNTaskBase::ThrowIfFailed() const {
  if (stickyStatus_ != 0) TNThrow(static_cast<std::uint32_t>(stickyStatus_));
}

void TNTaskBase::ThrowIfFailed226() const {
  if (stickyStatus_ != 0) TNThrow(TN_TASK_FAILED);
}

bool TNTaskBase::IsReady() {
  ThrowIfFailed();
  return ready_ != 0;
}

// The path is unused: the base saves nothing and only reports readiness.
bool TNTaskBase::Save(const char*) {
  ThrowIfFailed();
  return IsReady();
}

bool TNTaskBase::QuickEdit(std::int32_t, std::uint32_t, const void*) {
  ThrowIfFailed();
  return true;
}

void TNTaskBase::Execute() {
  ThrowIfFailed();
  // Cleared before running, so a run that throws leaves the task not ready.
  ready_ = 0;
  if (tree_ == nullptr) TNThrow(TN_NULL_ARGUMENT);
  tree_->Execute();
}

void TNTaskBase::RegisterTracker(TNTaskTracker tracker, std::uint16_t step, std::int32_t data) {
  ThrowIfFailed();
  if (tree_ == nullptr) TNThrow(TN_NULL_ARGUMENT);
  tree_->SetTracker(tracker, step, data);
}

void TNTaskBase::GetOutputImageQuality(TNOutputQuality* quality) {
  quality->computed = 0;
  quality->magnitude = 0.0f;
  std::uint16_t shm = 0;
  // Without a tree or an SHM node the result stays computed 0 and magnitude 0, and the other
  // fields are not written.
  if (tree_ == nullptr || !tree_->FindNode(&shm, TN_NODE_SHM, 0)) return;
  if (!tree_->IsNodePrepared(shm)) TNThrow(TN_NOT_READY);
  // As read below, the 40-byte record holds gain, noise, blur and the signed figure as doubles at
  // offsets 0, 8, 16 and 24, then the computed flag at byte 32.
  std::uint8_t record[40];
  tree_->GetParameter(shm, TN_TAG_QUALITY, record, sizeof record);
  double gain, noise, blur, figure;
  std::memcpy(&gain, record + 0, 8);
  std::memcpy(&noise, record + 8, 8);
  std::memcpy(&blur, record + 16, 8);
  std::memcpy(&figure, record + 24, 8);
  quality->computed = record[32];
  // The figure's sign and size are split: for example, -2.5 gives negative 1 and magnitude 2.5.
  quality->negative = figure < 0.0 ? 1 : 0;
  quality->fallback = 0;
  quality->sharpness = 0;
  quality->noise = 0;
  quality->magnitude = static_cast<float>(std::fabs(figure));
  quality->gain = static_cast<float>(gain);
  quality->blurWidth = static_cast<float>(blur);
  quality->noiseStrength = static_cast<float>(noise);
}

// ---- tree building ---------------------------------------------------------------

TNTree* LoadTreeWithProfiles(char* path, std::size_t size, const char* source, const char* destination,
                             const char* secondSource, const char* secondDestination) {
  // Null or empty names leave their profile null, so OpenTreeFile always receives the four slots
  // in a fixed order.
  const char* names[4] = {source, destination, secondSource, secondDestination};
  TNProfileObject* profiles[4] = {nullptr, nullptr, nullptr, nullptr};
  TNTree* tree = nullptr;
  try {
    for (int i = 0; i < 4; ++i)
      if (names[i] && names[i][0] != '\0') profiles[i] = new TNProfileObject(names[i]);
    tree = OpenTreeFile(path, size, profiles[0], profiles[1], profiles[2], profiles[3]);
  } catch (...) {
    // Profiles already created are released if creating a later one, or opening the tree, throws.
    for (TNProfileObject* p : profiles) ReleaseProfileQuietly(p);
    throw;
  }
  // The tree holds its own references.
  for (TNProfileObject* p : profiles) ReleaseProfileQuietly(p);
  return tree;
}

TNTree* CreateTaskTree(const TNInstructionRecord& record) {
  char path[256] = "";
  ChooseTreeFile(path, sizeof path, record);
  TNTree* tree = LoadTreeWithProfiles(path, sizeof path, record.sourceProfileName, record.destinationProfileName,
                                      record.secondSourceProfileName, record.secondDestinationProfileName);
  try {
    // The memory flags pick the tree's input and output nodes before the record is stored on node
    // 0.
    tree->SetInputNode(record.inputInMemory != 0);
    tree->SetOutputNode(record.outputInMemory != 0);
    tree->SetParameter(0, TN_TAG_INSTRUCTION_RECORD, kRecordSize, &record);
  } catch (...) {
    // Any failure after loading destroys the tree, so the caller gets either a complete tree or an
    // exception.
    TNObject::DestroyQuietly(tree);
    throw;
  }
  return tree;
}

TNTree* LoadTaskTree(char* path, std::size_t size, TNInstructionRecord* record) {
  // Empty names: a saved task file is opened with no profiles given.
  TNTree* tree = LoadTreeWithProfiles(path, size, "", "", "", "");
  try {
    const std::int32_t status = tree->NodeAt(0)->GetParameter(TN_TAG_INSTRUCTION_RECORD, kRecordSize, record);
    // A missing record is reported as itself; any other nonzero status is treated as a tree of the
    // wrong version, with the path as detail.
    if (status == TN_ATTR_ABSENT) TNThrow(TN_ATTR_ABSENT);
    if (status != 0) TNThrowStatus(TN_BAD_TREE_VERSION, TN_DETAIL_DATA_FILE, path);
  } catch (...) {
    TNObject::DestroyQuietly(tree);
    throw;
  }
  return tree;
}

// ---- construction ----------------------------------------------------------------

TNTask* CreateTask(const TNInstructionRecord& record) {
  TNSetTaskControlWord();
  // Checked before anything is allocated, so a record of another class creates no task.
  if (record.classSlot != TNInstructionRecord::kClassId) TNThrow(TN_WRONG_CLASS);
  return new TNTask(record);
}

TNTask* LoadTask(const char* path) {
  TNSetTaskControlWord();
  return new TNTask(path);
}

TNTask::TNTask() {
  TNSetTaskControlWord();
  // No tree is made here; a derived task builds its own.
  CacheCalculatorData(true);
}

TNTask::TNTask(const TNInstructionRecord& record) {
  Build([&] {
    CacheCalculatorData(true);
    // The record is copied and its profiles defaulted before the tree file is chosen; treePath_
    // keeps the chosen file for SaveTreeData and RebuildTree.
    record_ = record;
    DefaultProfiles(record_);
    ChooseTreeFile(treePath_, sizeof treePath_, record_);
    tree_ = CreateTaskTree(record_);
  });
}

TNTask::TNTask(const char* path) {
  Build([&] {
    // Set before CacheCalculatorData, so its first call picks mode 1; the call with false after
    // loading then sets mode 3, so a loaded task saves no node data in SetUp.
    loadedFromFile_ = 1;
    CacheCalculatorData(true);
    CopyPath(treePath_, path);
    // A missing file fails with the path as detail before the tree loader runs.
    if (!TNFileExists(treePath_, "rb")) TNThrowStatus(TN_TASK_FILE, TN_DETAIL_DATA_FILE, treePath_);
    tree_ = LoadTaskTree(treePath_, sizeof treePath_, &record_);
    CacheCalculatorData(false);
  });
}

template <class MakeTree>
void TNTask::Build(MakeTree&& makeTree) {
  try {
    makeTree();
    // The node lookups need a tree, so these run only after makeTree has succeeded.
    ResetStripCounters();
    SetUpTileCaches();
  } catch (...) {
    // The destructor does not run for a failed construction.
    TNObject::DestroyQuietly(tree_);
    tree_ = nullptr;
    throw;
  }
}

TNTask::~TNTask() {
  // Only the strip buffers are removed here; the base destructor removes the tree and shuts down
  // FlashPix.
  TNObject::DestroyQuietly(inputStrip_);
  TNObject::DestroyQuietly(outputStrip_);
}

void TNTask::Dispose() {
  // A strip-buffer failure is held until the base has destroyed the tree and shut down FlashPix,
  // then thrown with its code.
  std::uint32_t failure = 0;
  try {
    ReleaseStripBuffers();
  } catch (const TNException& e) {
    failure = e.Code();
  }
  ready_ = 0;
  TNTaskBase::Dispose();
  if (failure != 0) TNThrow(failure);
}

void TNTask::ReleaseStripBuffers() {
  TNStripBuffer* in = inputStrip_;
  TNStripBuffer* out = outputStrip_;
  // Both members are cleared first, and each buffer is destroyed even when the other throws; with
  // two failures, the output buffer's code is thrown.
  inputStrip_ = outputStrip_ = nullptr;
  std::uint32_t failure = 0;
  for (TNStripBuffer* strip : {in, out}) {
    try {
      TNObject::Destroy(strip);
    } catch (const TNException& e) {
      failure = e.Code();
    }
  }
  if (failure != 0) TNThrow(failure);
}

void TNTask::CacheCalculatorData(bool flag) {
  ThrowIfFailed226();
  // Mode 3 is the result whenever the flag is false or the Toolbox folder does not resolve.
  cacheMode_ = 3;
  if (!flag) return;
  char folder[kTNPathSize] = "";
  if (TNToolboxPath(folder, sizeof folder) != 0) return;
  // For example, a task built from a record gets 2, and one loaded from a file gets 1.
  cacheMode_ = loadedFromFile_ == 1 ? 1 : 2;
}

void TNTask::SetUpTileCaches() {
  hasAvg8x8Node_ = tree_->FindNode(&avg8x8Node_, TN_NODE_AVG8X8, 0) ? 1 : 0;
  hasScaleNode_ = tree_->FindNode(&scaleNode_, TN_NODE_SCALE, 0) ? 1 : 0;
  // The swap cache is used with an 8x8-average node, or with a scale node when the auto-balance or
  // balance-table switch is exactly 1; GetNextStrip and WriteReadyRows then hand out nothing until
  // the input is complete.
  usesSwapCache_ = (hasAvg8x8Node_ || (hasScaleNode_ && (record_.SwitchIs1(TN_SW_AUTO_BALANCE) ||
                                                         record_.SwitchIs1(TN_SW_BALANCE_TABLE))))
                       ? 1
                       : 0;
  if (usesSwapCache_) {
    std::uint16_t node = 0;
    // The morphology switch chooses which node gets the tile cache; its mode is 2 when the imaging
    // folder resolves, else 0.
    const bool found = record_.SwitchOn(TN_SW_MORPHOLOGY) ? tree_->FindNode(&node, TN_NODE_MORPH, 0)
                                                          : tree_->FindNode(&node, TN_NODE_COLMAP, 0);
    if (found) tree_->SetNodeTileCache(node, ImagingFolderResolves() ? 2 : 0);
  }
  // Without a writer node, the output node is the first pass node found from the node after the
  // input node.
  if (!tree_->FindNode(&outputNode_, TN_NODE_WRITER, 0))
    tree_->FindNode(&outputNode_, TN_NODE_PASS, static_cast<std::uint16_t>(inputNode_ + 1));
}

// ---- set-up ----------------------------------------------------------------------

void TNTask::SetUp() {
  ThrowIfFailed226();
  // A loaded task pushes its record back to node 0, so quick edits made since loading reach the
  // tree before it is prepared.
  if (loadedFromFile_ == 1) tree_->SetParameter(0, TN_TAG_INSTRUCTION_RECORD, kRecordSize, &record_);
  TNSetTaskControlWord();
  ResetStripCounters();
  qualityFallback_ = 0;
  TNImageDesc input{};
  // The memory input's description is read while the first tree still holds it, so a rebuild can
  // create the same input image again.
  if (InputInMemory()) tree_->DescribeNodeImage(inputNode_, &input, TN_TAG_NODE_INPUT);
  TNTaskTracker tracker = nullptr;
  std::uint16_t step = 0;
  std::int32_t data = 0;
  // The tracker is read for the same reason: a rebuilt tree starts without one.
  tree_->GetTracker(&tracker, &step, &data);

  try {
    tree_->Prepare();
  } catch (const TNException& e) {
    if (!IsQualityFallbackStatus(e.Code())) {
      // Only a failure of the first Prepare is stored as the sticky status; failures of rebuilt
      // trees propagate without it.
      SetStickyStatus(static_cast<std::int32_t>(e.Code()));
      throw;
    }
    // For example, sharpness 1 and noise 0 turn both on for the second try and both off for a
    // third; two equal switches go straight to both off, and any failure of that second try
    // propagates.
    const bool exactlyOne = (record_.switches[TN_SW_SHARPNESS] == 1 && record_.switches[TN_SW_NOISE] == 0) ||
                            (record_.switches[TN_SW_SHARPNESS] == 0 && record_.switches[TN_SW_NOISE] == 1);
    const std::uint8_t both = exactlyOne ? 1 : 0;
    record_.switches[TN_SW_SHARPNESS] = record_.switches[TN_SW_NOISE] = both;
    RebuildTree(InputInMemory() ? &input : nullptr, tracker, step, data);
    try {
      tree_->Prepare();
    } catch (const TNException& again) {
      if (!(exactlyOne && IsQualityFallbackStatus(again.Code()))) throw;
      record_.switches[TN_SW_SHARPNESS] = record_.switches[TN_SW_NOISE] = 0;
      RebuildTree(InputInMemory() ? &input : nullptr, tracker, step, data);
      tree_->Prepare();
    }
  }

  if (InputInMemory()) {
    inputHeight_ = input.height;
    // Read after preparation, because CopyInPixels divides by this tile height and refuses a task
    // where it is 0.
    inputTileRows_ = GetInputImageRowsPerTile();
    inputComplete_ = 0;
  }
  TNImageDesc output{};
  GetOutputImageDescription(&output);
  outputStripRows_ = static_cast<std::uint16_t>(output.rowsPerTile);
  outputHeight_ = output.height;
  // A band taller than 16 bits can count: one strip, so the exchange moves.
  if (outputStripRows_ == 0) outputStripRows_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(outputHeight_, 0xffff));
  setUpDone_ = 1;
  ready_ = 1;
  // Runs last because SaveTreeData checks ready_.
  SaveTreeData();
}

void TNTask::RebuildTree(const TNImageDesc* input, TNTaskTracker tracker, std::uint16_t step, std::int32_t data) {
  // The strip buffers are released first because they were made from the old tree's images.
  ReleaseStripBuffers();
  DestroyTree();
  // Set before rebuilding, so GetOutputImageQuality reports the fallback.
  qualityFallback_ = 1;
  // A loaded task keeps its own file as its path: saving its node data must
  // never write over the installed tree it falls back to.
  if (loadedFromFile_ != 1) ChooseTreeFile(treePath_, sizeof treePath_, record_);
  tree_ = CreateTaskTree(record_);
  SetUpTileCaches();
  if (tracker) tree_->SetTracker(tracker, step, data);
  if (input) CreateInputImage(*input);
}

void TNTask::SaveTreeData() {
  // Nothing is saved without a path, before the task is ready, or in cache mode 3.
  if (treePath_[0] == '\0' || !ready_ || cacheMode_ == 3) return;
  tree_->SaveData(treePath_, cacheMode_);
}

void TNTask::CreateInputImage(const TNImageDesc& description) {
  ThrowIfFailed226();
  TNSetTaskControlWord();
  // With no layout node, the image is created without any resolution attached.
  tree_->CreateNodeImage(inputNode_, description, 1, TN_TAG_NODE_INPUT);
  std::uint16_t layout = 0;
  if (!tree_->FindNode(&layout, TN_NODE_LAYOUT, 0)) return;
  // The link carries the caller's resolution to the layout node as a fixed value, with the unit
  // stored as 4 bytes and the x, y pair as 8.
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(new TNLink(TN_LINK_FIXED));
  const std::int32_t unit = static_cast<std::int32_t>(description.resolutionUnit);
  const float resolution[2] = {description.xResolution, description.yResolution};
  TNThrowIfError(link->SetAttribute(TN_TAG_RESOLUTION_UNIT, 4, &unit));
  TNThrowIfError(link->SetAttribute(TN_TAG_RESOLUTION, 8, resolution));
  TNThrowIfError(tree_->NodeAt(layout)->SetLink(TN_TAG_INPUT_RESOLUTION, link.Get()));
}

std::uint16_t TNTask::GetInputImageRowsPerTile() {
  ThrowIfFailed226();
  TNImageDesc desc{};
  if (InputInMemory()) {
    // A memory input is described from the input node's input side, and a file input from the
    // reader node's output side.
    tree_->DescribeNodeImage(inputNode_, &desc, TN_TAG_NODE_INPUT);
  } else {
    std::uint16_t reader = 0;
    if (!tree_->FindNode(&reader, TN_NODE_READER, 0)) TNThrow(TN_MISSING);
    tree_->DescribeNodeImage(reader, &desc, TN_TAG_NODE_OUTPUT);
  }
  return static_cast<std::uint16_t>(desc.rowsPerTile);
}

void TNTask::GetOutputImageDescription(TNImageDesc* description) {
  ThrowIfFailed226();
  if (tree_ == nullptr) TNThrow(TN_NULL_ARGUMENT);
  if (OutputInMemory()) {
    // A memory output is described at the output node's output, and a file output at the writer's
    // input.
    tree_->DescribeNodeImage(outputNode_, description, TN_TAG_NODE_OUTPUT);
  } else {
    std::uint16_t writer = 0;
    if (!tree_->FindNode(&writer, TN_NODE_WRITER, 0)) TNThrow(TN_MISSING);
    tree_->DescribeNodeImage(writer, description, TN_TAG_NODE_INPUT);
  }
  std::uint16_t layout = 0;
  if (!tree_->FindNode(&layout, TN_NODE_LAYOUT, 0)) TNThrow(TN_MISSING);
  // The layout node publishes its calculator's resolution once prepared.
  float resolution[3] = {0.0f, 0.0f, 0.0f};
  std::int32_t unit = 0;
  if (tree_->IsNodePrepared(layout)) {
    std::uint8_t result[12];
    tree_->GetParameter(layout, TN_TAG_LAYOUT_RESOLUTION, result, sizeof result);
    std::memcpy(resolution, result, 8);
    std::memcpy(&unit, result + 8, 4);
  }
  // An unprepared layout node, or one reporting unit 0, yields unit 1 and 72 by 72.
  if (unit == 0) {
    unit = 1;
    resolution[0] = resolution[1] = 72.0f;
  }
  description->resolutionUnit = static_cast<std::uint32_t>(unit);
  description->xResolution = resolution[0];
  description->yResolution = resolution[1];
}

void TNTask::GetOutputImageQuality(TNOutputQuality* quality) {
  ThrowIfFailed226();
  TNTaskBase::GetOutputImageQuality(quality);
  // Only a rebuilt task reports the fallback and the switch values its final tree was built with.
  if (qualityFallback_ == 1) {
    quality->fallback = 1;
    quality->sharpness = record_.switches[TN_SW_SHARPNESS];
    quality->noise = record_.switches[TN_SW_NOISE];
  }
}

// ---- strip exchange ----------------------------------------------------------------

void TNTask::AdvanceStrip() noexcept {
  // Example with 64-row strips and a height of 150: {0,0} becomes {0,64}, then {64,128}, then
  // {128,150}, then {150,150}.
  if (stripFirst_ == 0 && stripEnd_ == 0) {
    stripEnd_ = outputStripRows_;
  } else {
    stripFirst_ = stripEnd_;
    stripEnd_ = stripEnd_ + outputStripRows_;
  }
  if (stripFirst_ > outputHeight_) stripFirst_ = outputHeight_;
  if (stripEnd_ > outputHeight_) stripEnd_ = outputHeight_;
}

void TNTask::CopyInPixels(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) {
  ThrowIfFailed226();
  ready_ = 0;
  TNSetTaskControlWord();
  // Before set-up the geometry is unknown: the crop test would divide by a
  // tile height of 0 and the first copy would end the input.
  if (!setUpDone_ || inputTileRows_ == 0) TNThrow(TN_EXISTS_OR_MISSING);
  // The buffer is made on the first copy, from the image the input node links to at that time.
  if (inputStrip_ == nullptr) {
    TNImage* image = TNObjectCast<TNImage>(tree_->GetLinkObject(inputNode_, TN_TAG_NODE_INPUT));
    inputStrip_ = new TNStripBuffer(TN_WINDOW_WRITE, image, 0);
  }
  // Progress starts with a copy whose first row is 0; once the input is complete, later copies do
  // nothing.
  if (first == 0) tree_->BeginProgress();
  if (inputComplete_) return;

  if (record_.SwitchIs1(TN_SW_CROP)) {
    const std::uint32_t tile = inputTileRows_;
    const std::uint32_t top = record_.cropRect[1];
    const std::uint32_t height = record_.cropRect[3];
    // Tile rows are compared, not rows. With a tile height of 16, crop top 100 and height 50, a
    // band ending at row 40 lies in tile 2, before tile 6, and is dropped; one ending at row 160
    // lies in tile 10, past tile 9, and is the last band copied.
    if (top / tile > end / tile) return;
    if (end / tile > (top + height) / tile) {
      if (!inputComplete_) {
        inputComplete_ = 1;
        if (usesSwapCache_) {
          stripFirst_ = 0;
          // Completing the input resets the strip range to the first output strip, so swap-cache
          // reads start from row 0.
          stripEnd_ = std::min<std::uint32_t>(outputStripRows_, outputHeight_);
        }
        inputStrip_->CopyIn(first, end, block);
        if (!OutputInMemory()) WriteReadyRows();
      }
      return;
    }
  }

  inputStrip_->CopyIn(first, end, block);
  if (usesSwapCache_) {
    const std::uint16_t node = hasAvg8x8Node_ ? avg8x8Node_ : scaleNode_;
    std::uint32_t range[2] = {0, 0};
    // With the swap cache, the tree reports the cache node's next ready strip and the range
    // follows it; a count of 0 leaves the range as it was.
    if (tree_->NextNodeStrip(node, range, stripFirst_, stripEnd_, 1, TN_TAG_NODE_OUTPUT) != 0) {
      stripFirst_ = range[0];
      stripEnd_ = range[1];
    }
  }
  // A copy whose end reaches inputHeight_ completes the input.
  if (end >= inputHeight_) {
    inputComplete_ = 1;
    if (usesSwapCache_) {
      stripFirst_ = 0;
      stripEnd_ = std::min<std::uint32_t>(outputStripRows_, outputHeight_);
    }
  }
  // For file output, each copy writes whatever rows have become ready.
  if (!OutputInMemory()) WriteReadyRows();
}

std::uint16_t TNTask::GetNextStrip(TNRowRange* range) {
  ThrowIfFailed226();
  TNSetTaskControlWord();
  // With the swap cache, nothing is handed out until the input is complete; strips then come in
  // order from row 0, and the call after the last strip returns 0 and ends progress.
  if (usesSwapCache_) {
    if (!inputComplete_) {
      range->first = range->end = 0;
      return 0;
    }
    range->first = stripFirst_;
    range->end = stripEnd_;
    stripFirst_ = std::min(stripEnd_, outputHeight_);
    stripEnd_ = std::min(stripEnd_ + outputStripRows_, outputHeight_);
    if (range->first == outputHeight_) {
      tree_->EndProgress();
      return 0;
    }
    return 1;
  }
  // Without the swap cache, a range reaching the bottom ends the exchange; once the input is
  // complete, strips advance by a fixed step; before that, the tree is asked which output rows are
  // ready.
  if (outputHeight_ <= stripEnd_) {
    range->first = range->end = outputHeight_;
    tree_->EndProgress();
    return 0;
  }
  if (inputComplete_) {
    AdvanceStrip();
    range->first = stripFirst_;
    range->end = stripEnd_;
    return 1;
  }
  std::uint32_t ready[2] = {0, 0};
  const std::uint16_t count =
      tree_->NextNodeStrip(outputNode_, ready, stripFirst_, stripEnd_, 0, TN_TAG_NODE_OUTPUT);
  if (count != 0) {
    stripFirst_ = ready[0];
    stripEnd_ = ready[1];
    range->first = ready[0];
    range->end = ready[1];
  } else {
    // A count of 0 hands back an empty {0, 0} range and keeps the stored one.
    range->first = range->end = 0;
  }
  return count;
}

void TNTask::CopyOutPixels(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) {
  ThrowIfFailed226();
  TNSetTaskControlWord();
  ready_ = 0;
  if (!setUpDone_) TNThrow(TN_EXISTS_OR_MISSING);
  if (!OutputInMemory()) TNThrow(TN_NOT_SUPPORTED);
  // With memory input, CopyInPixels has already started progress, so only a file-input task starts
  // it here.
  if (!InputInMemory() && first == 0) tree_->BeginProgress();
  if (outputStrip_ == nullptr) {
    TNImage* image = TNObjectCast<TNImage>(tree_->GetLinkObject(outputNode_, TN_TAG_NODE_OUTPUT));
    // A ring of one: a strip's bands are given back when the next is read.
    outputStrip_ = new TNStripBuffer(TN_WINDOW_READ, image, 1);
  }
  outputStrip_->CopyOut(first, end, block);
  // Progress ends only with a copy whose end equals the output height.
  if (end == outputHeight_) tree_->EndProgress();
}

// Output to a file: the writer node writes the rows it is asked to produce.
void TNTask::WriteStrip(std::uint32_t first, std::uint32_t end) {
  if (end <= first) return;
  // ProcessRows is given the last row inclusively, so rows 64 to 128 become 64 and 127.
  tree_->NodeAt(outputNode_)->ProcessRows(static_cast<std::int32_t>(first), static_cast<std::int32_t>(end - 1), 0);
}

void TNTask::WriteReadyRows() {
  TNSetTaskControlWord();
  // With the swap cache, all output strips are written in one pass from row 0 to the height, once
  // the input is complete.
  if (usesSwapCache_) {
    if (!inputComplete_) return;
    stripFirst_ = 0;
    stripEnd_ = std::min<std::uint32_t>(outputStripRows_, outputHeight_);
    while (stripFirst_ < outputHeight_) {
      WriteStrip(stripFirst_, stripEnd_);
      stripFirst_ = stripEnd_;
      stripEnd_ = std::min<std::uint32_t>(stripEnd_ + outputStripRows_, outputHeight_);
    }
    tree_->EndProgress();
    return;
  }
  if (outputHeight_ <= stripEnd_) {
    tree_->EndProgress();
    return;
  }
  // After the input is complete, the remaining strips are written in order; before that, only the
  // rows the writer's input reports ready are written.
  if (inputComplete_) {
    while (stripEnd_ < outputHeight_) {
      AdvanceStrip();
      WriteStrip(stripFirst_, stripEnd_);
    }
    tree_->EndProgress();
    return;
  }
  std::uint32_t ready[2] = {0, 0};
  if (tree_->NextNodeStrip(outputNode_, ready, stripFirst_, stripEnd_, 0, TN_TAG_NODE_INPUT) != 0) {
    WriteStrip(ready[0], ready[1]);
    stripFirst_ = ready[0];
    stripEnd_ = ready[1];
  }
}

// ---- saving and editing ------------------------------------------------------------

bool TNTask::Save(const char* path) {
  ThrowIfFailed226();
  // Save needs a ready task and writes its node data to the given path with mode 1, whatever
  // cacheMode_ is.
  if (!IsReady()) TNThrow(TN_TASK_NOT_SET_UP);
  if (tree_ == nullptr) TNThrow(TN_NULL_ARGUMENT);
  tree_->SaveData(path, 1);
  return true;
}

bool TNTask::QuickEdit(std::int32_t item, std::uint32_t size, const void* value) {
  ThrowIfFailed226();
  TNSetTaskControlWord();
  // Only a task loaded from a file can be edited; SetUp pushes its record to the tree again.
  if (loadedFromFile_ != 1) TNThrow(TN_TASK_FROM_RECORD);
  if (tree_ == nullptr || value == nullptr) TNThrow(TN_NULL_ARGUMENT);
  // Items 0 to 5 are the two formats, the two paths and the two memory flags.
  if (item < 0 || item > 5) TNThrow(TN_WRONG_CLASS);
  const bool text = item == 2 || item == 3;
  if (text) {
    // A text must end within the size given.
    if (size > 256 || std::memchr(value, '\0', size) == nullptr) TNThrow(TN_ATTR_LENGTH);
  } else if (size != 4) {
    TNThrow(TN_ATTR_LENGTH);
  }
  std::int32_t number = 0;
  if (!text) std::memcpy(&number, value, 4);
  switch (item) {
    case 0:
      record_.inputFormat = number;
      break;
    case 1:
      record_.outputFormat = number;
      break;
    case 2:
      std::strcpy(record_.inputPath, static_cast<const char*>(value));
      break;
    case 3:
      std::strcpy(record_.outputPath, static_cast<const char*>(value));
      break;
    case 4:
      record_.inputInMemory = number;
      // The tree switches its input node at once; the record copy reaches node 0 at the next
      // SetUp.
      tree_->SetInputNode(number != 0);
      break;
    case 5:
      record_.outputInMemory = number;
      tree_->SetOutputNode(number != 0);
      // A new output side can change the writer or pass node found, so the output node and the
      // swap-cache choice are found again.
      SetUpTileCaches();
      break;
  }
  return true;
}

// ---- the shift descriptor ----------------------------------------------------------

void TNTask::GetShift(float (&shift)[9]) {
  ThrowIfFailed226();
  TNSetTaskControlWord();
  if (tree_ == nullptr) TNThrow(TN_NULL_ARGUMENT);
  std::uint16_t index = 0;
  // Only the first balance node is read.
  if (!tree_->FindNode(&index, TN_NODE_BALANCE, 0)) TNThrow(TN_MISSING);
  TNNode* node = tree_->NodeAt(index);
  // Before set-up the node has no link yet: the descriptor is not made.
  if (!node->prepared) TNThrow(TN_EXISTS_OR_MISSING);
  TNObject* object = nullptr;
  TNThrowIfError(node->GetLink(TN_TAG_SHIFT_DESCRIPTOR, &object));
  TNLink* link = TNObjectCast<TNLink>(object);
  // An owner-computed link means the node has not produced the descriptor.
  if (link->Kind() == TN_LINK_OWNER_COMPUTED) TNThrow(TN_EXISTS_OR_MISSING);
  TNShiftDescriptor d{};
  TNThrowIfError(TNReadShift(link, &d));
  const float pairs[8] = {d.averageShift[0],   d.averageShift[1],   d.highlightShift[0], d.highlightShift[1],
                          d.brightestShift[0], d.brightestShift[1], d.neutralShift[0],   d.neutralShift[1]};
  // For example, an exposure shift of 150 gives 0.5, and a colour value of 1024 gives 0.5.
  shift[0] = static_cast<float>(d.exposureShift / 300.0);
  for (int i = 0; i < 8; ++i) shift[i + 1] = static_cast<float>(pairs[i] / 2048.0);
}
