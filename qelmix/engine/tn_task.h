// Tasks: what a caller of the library holds. A task owns one processing tree
// built for an instructions record (or loaded from a saved task file), and
// the state of the strip-by-strip pixel exchange with the caller.
//
// API: CreateTask(record) / LoadTask(path) -> TNTask*, destroyed with
// TNObject::Destroy; CreateInputImage, SetUp, GetInputImageRowsPerTile,
// GetOutputImageDescription, then CopyInPixels / GetNextStrip /
// CopyOutPixels; failures are thrown as TNException.
#pragma once

#include <cstdint>

#include "qelmix.h"
#include "engine/tn_instructions.h"
#include "engine/tn_tree.h"
#include "foundation/tn_object.h"

class TNStripBuffer;

enum : std::uint16_t {
  TN_TASK_NOT_SET_UP = 222,    // save before set-up
  TN_TASK_FILE = 203,          // a saved task file that cannot be opened
  TN_TASK_FROM_RECORD = 204,   // quick edit of a task made from a record
};

// The caller's progress callback: kind (1 start, 2 progress, 3 done),
// percent, the caller's data.
using TNTaskTracker = TNTrackerFn;

class TNTaskBase : public TNObject {
 public:
  TNTaskBase() = default;
  ~TNTaskBase() override;
  TNTaskBase(const TNTaskBase&) = delete;
  TNTaskBase& operator=(const TNTaskBase&) = delete;

  // Copying would share the tree and the strip buffers: refused (22).
  TNObject* Clone() const override;

  virtual void SetUp() = 0;
  // Byte 0 and the magnitude become 0; with an SHM node its quality
  // record fills the rest (31 while that node is not prepared).
  virtual void GetOutputImageQuality(TNOutputQuality* quality);
  virtual void CreateInputImage(const TNImageDesc& description) = 0;
  virtual std::uint16_t GetInputImageRowsPerTile() = 0;
  virtual void GetOutputImageDescription(TNImageDesc* description) = 0;
  virtual void CopyInPixels(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) = 0;
  virtual std::uint16_t GetNextStrip(TNRowRange* range) = 0;
  virtual void CopyOutPixels(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) = 0;
  // The base answers IsReady; a sticky status is thrown as it is.
  virtual bool Save(const char* path);
  virtual bool QuickEdit(std::int32_t item, std::uint32_t size, const void* value);
  virtual bool IsReady();

  // Runs the whole tree from its head node (file input and output).
  virtual void Execute();
  void RegisterTracker(TNTaskTracker tracker, std::uint16_t step, std::int32_t data);

  std::int32_t StickyStatus() const noexcept { return stickyStatus_; }
  // Nothing clears it: the caller can only remove the task.
  void SetStickyStatus(std::int32_t status) noexcept { stickyStatus_ = status; }
  TNTree* Tree() const noexcept { return tree_; }

 protected:
  // Throws the stored status itself (the base's operations) or 226.
  void ThrowIfFailed() const;
  void ThrowIfFailed226() const;
  void Dispose() override;
  void DestroyTree();

  std::uint8_t ready_ = 0;
  TNTree* tree_ = nullptr;

 private:
  std::int32_t stickyStatus_ = 0;
};

class TNTask : public TNTaskBase {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_TASK;

  explicit TNTask(const TNInstructionRecord& record);
  // From a saved task file (at most 255 characters: 203, detail 202).
  explicit TNTask(const char* path);
  ~TNTask() override;

  std::uint16_t ClassId() const override { return kClassId; }

  void SetUp() override;
  void GetOutputImageQuality(TNOutputQuality* quality) override;
  void CreateInputImage(const TNImageDesc& description) override;
  std::uint16_t GetInputImageRowsPerTile() override;
  void GetOutputImageDescription(TNImageDesc* description) override;
  void CopyInPixels(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) override;
  std::uint16_t GetNextStrip(TNRowRange* range) override;
  void CopyOutPixels(std::uint32_t first, std::uint32_t end, const TNPixelBlock* block) override;
  bool Save(const char* path) override;
  bool QuickEdit(std::int32_t item, std::uint32_t size, const void* value) override;
  bool IsSetUp() const noexcept { return setUpDone_ != 0; }

  // Cache mode 2 (calculator caches) or 1 (the saved task file) when the
  // flag is set and the Toolbox folder resolves, else 3 (nothing saved);
  // 226 once the task failed.
  void CacheCalculatorData(bool flag);

  // The shift descriptor of the tree's first balance node as nine numbers:
  // the exposure shift / 300, then its four colour pairs / 2048. 23 without
  // a balance node, 189 while the descriptor has not been produced.
  void GetShift(float (&shift)[9]);

  const TNInstructionRecord& Record() const noexcept { return record_; }
  std::int32_t CacheMode() const noexcept { return cacheMode_; }
  bool UsesSwapCache() const noexcept { return usesSwapCache_ != 0; }
  bool QualityFallback() const noexcept { return qualityFallback_ != 0; }
  std::uint16_t OutputNode() const noexcept { return outputNode_; }
  const char* TreePath() const noexcept { return treePath_; }

 protected:
  // An empty task (default record, no tree) for a derived task to build.
  TNTask();
  void Dispose() override;

  template <class MakeTree>
  void Build(MakeTree&& makeTree);
  void ResetStripCounters() noexcept { stripFirst_ = stripEnd_ = 0; }
  void SetUpTileCaches();
  void PrepareWithFallback();
  void RebuildTree(const TNImageDesc* input, TNTaskTracker tracker, std::uint16_t step, std::int32_t data);
  void SaveTreeData();
  void WriteReadyRows();
  void WriteStrip(std::uint32_t first, std::uint32_t end);
  // The strip range advances by a strip (from {0, 0} to the first one).
  void AdvanceStrip() noexcept;
  bool InputInMemory() const noexcept { return record_.inputInMemory != 0; }
  bool OutputInMemory() const noexcept { return record_.outputInMemory != 0; }
  void ReleaseStripBuffers();

  TNInstructionRecord record_;
  char treePath_[256] = {};
  std::uint32_t stripFirst_ = 0;
  std::uint32_t stripEnd_ = 0;
  std::int32_t loadedFromFile_ = 0;
  std::uint8_t qualityFallback_ = 0;
  std::uint16_t inputNode_ = 1;
  std::uint8_t inputComplete_ = 0;
  std::uint32_t outputHeight_ = 0;
  std::uint16_t outputStripRows_ = 0;
  std::uint32_t inputHeight_ = 0;
  std::uint16_t inputTileRows_ = 0;
  std::uint8_t setUpDone_ = 0;
  std::int32_t cacheMode_ = 3;
  std::uint8_t hasAvg8x8Node_ = 0;
  std::uint8_t usesSwapCache_ = 0;
  std::uint8_t hasScaleNode_ = 0;
  std::uint16_t outputNode_ = 0;
  std::uint16_t avg8x8Node_ = 0;
  std::uint16_t scaleNode_ = 0;

 private:
  TNStripBuffer* inputStrip_ = nullptr;
  TNStripBuffer* outputStrip_ = nullptr;
};

// Both set the thread's floating-point control word first. A record of
// another class is 24.
TNTask* CreateTask(const TNInstructionRecord& record);
TNTask* LoadTask(const char* path);

// Tree building for tasks (a failure deletes what was built).
TNTree* LoadTreeWithProfiles(char* path, std::size_t size, const char* source, const char* destination,
                             const char* secondSource, const char* secondDestination);
TNTree* CreateTaskTree(const TNInstructionRecord& record);
TNTree* LoadTaskTree(char* path, std::size_t size, TNInstructionRecord* record);

// 53-bit precision, round to nearest, every exception masked; it stays so.
void TNSetTaskControlWord() noexcept;

// Parameter tags the task exchanges with its tree's nodes.
enum : std::uint32_t {
  TN_TAG_INSTRUCTION_RECORD = 0x8060,
  TN_TAG_INPUT_RESOLUTION = 0x805c,
  TN_TAG_LAYOUT_RESOLUTION = 0x807d,
  TN_TAG_QUALITY = 0x806d,
};
