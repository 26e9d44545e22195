// The processing tree: an ordered array of nodes with the bindings between
// them, three tile caches for the nodes' images, up to four profiles, and
// the progress tracker a run reports to. Trees are built from tree files
// (OpenTreeFile); the task adjusts the input and output nodes, prepares the
// tree in passes and runs it by pulling the head node's output image.
//
// Destroy with TNObject::Destroy: the swap-file cache is put in closing mode
// before the nodes go, and the last cleanup failure is passed on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "qelmix.h"
#include "engine/tn_node.h"
#include "foundation/tn_element.h"
#include "foundation/tn_object.h"

class TNProfileObject;
class TNTileCache;
class TNObjectArray;

enum : std::uint16_t {
  TN_BAD_TREE_MAGIC = 162,
  TN_BAD_TREE_VERSION = 163,
  TN_TREE_FILE = 161,
  TN_TOOLBOX_FOLDER = 202,
  TN_CACHE_CLEANUP = 224,
  TN_CALT_TYPE = 50,
};

// Tracker kinds: a run starts (0), progress (0..99), the run is complete (100).
enum : std::int32_t {
  TN_PROGRESS_START = 1,
  TN_PROGRESS_STEP = 2,
  TN_PROGRESS_DONE = 3,
};
using TNTrackerFn = std::int32_t (*)(std::int32_t kind, std::int32_t percent, std::int32_t data);

// One entry of a tree file's calculator cache list.
struct TNCacheEntry {
  std::uint16_t node;
  char name[256];  // NUL-terminated
};
constexpr std::uint32_t kTNCacheEntrySize = 258;

struct TNNodeRecord {
  std::uint16_t kind;
  std::uint16_t cacheType;
};

struct TNLinkRecord {
  std::uint16_t sourceNode;
  std::uint16_t sourceTag;
  std::uint16_t targetNode;
  std::uint16_t targetTag;
};

class TNTree : public TNObject, public TNProgressSink {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_TREE;

  // Each present profile is retained; an invalid one is 140. Makes the node
  // array and the tile caches of types 0 and 1.
  TNTree(TNProfileObject* source, TNProfileObject* destination, TNProfileObject* secondSource,
         TNProfileObject* secondDestination);
  ~TNTree() override;
  TNTree(const TNTree&) = delete;
  TNTree& operator=(const TNTree&) = delete;

  std::uint16_t ClassId() const override { return kClassId; }

  // ---- nodes (an empty slot is 23) ----
  std::uint16_t AddNode(std::int32_t kind, std::int32_t cacheType);
  TNNode* NewNode(std::int32_t kind, std::int32_t cacheType);
  void AddNodes(std::uint32_t count, const TNNodeRecord* records);
  void RemoveNode(std::uint16_t index);
  void ReplaceNode(std::uint16_t index, std::int32_t kind, std::int32_t cacheType);
  void Connect(std::uint16_t sourceNode, std::uint32_t sourceTag, std::uint16_t targetNode, std::uint32_t targetTag);
  void ConnectAll(std::uint32_t count, const TNLinkRecord* records);
  void SetParameter(std::uint16_t index, std::uint32_t tag, std::uint32_t size, const void* data);
  void GetParameter(std::uint16_t index, std::uint32_t tag, void* buffer, std::uint32_t size);
  void SetLinkObject(std::uint16_t index, std::uint32_t tag, TNObject* object);
  TNObject* GetLinkObject(std::uint16_t index, std::uint32_t tag);
  void CreateNodeImage(std::uint16_t index, const TNImageDesc& desc, std::int32_t cacheType, std::uint32_t tag);
  void DescribeNodeImage(std::uint16_t index, TNImageDesc* desc, std::uint32_t tag);
  std::uint16_t NextNodeStrip(std::uint16_t index, std::uint32_t* range, std::uint32_t previousStart,
                              std::uint32_t start, std::uint8_t load, std::uint32_t tag);
  bool FindNode(std::uint16_t* index, std::int32_t kind, std::uint16_t start);
  std::uint16_t LastNode() const;
  bool IsNodePrepared(std::uint16_t index) const noexcept;
  void SetNodeTileCache(std::uint16_t index, std::int32_t cacheType);
  TNTileCache* GetTileCache(std::int32_t type);
  // The node in a slot (23 when empty); not retained for the caller.
  TNNode* NodeAt(std::uint16_t index) const;
  TNNode* NodeOrNull(std::uint16_t index) const noexcept;
  std::uint16_t NodeCount() const noexcept { return nodeCount_; }

  // ---- profiles ----
  void SetProfiles(const char* sourceName, const char* destinationName);
  void SetAltProfiles(const char* secondSourceName, const char* secondDestinationName);
  TNProfileObject* GetSourceProfile(std::int32_t stage) const noexcept;
  TNProfileObject* GetDestinationProfile(std::int32_t stage) const noexcept;
  bool IsSourceProfile(const TNProfileObject* profile, std::int32_t stage) const;
  bool IsDestinationProfile(const TNProfileObject* profile, std::int32_t stage) const;

  // ---- input and output nodes ----
  void SetInputNode(bool inMemory);
  void SetOutputNode(bool inMemory);

  // ---- running ----
  void Prepare();
  // Marks node `index` and every node reading from it, directly or through
  // others, as not prepared: the next Prepare builds them again from a new
  // input while the nodes before keep what they made.
  void Unprepare(std::uint16_t index);
  void Execute();
  void RunNode(std::uint16_t index);
  std::uint16_t HeadNode() const noexcept { return headNode_; }
  bool Prepared() const noexcept { return prepared_ != 0; }
  // Nodes add the elements they made that report progress.
  void AddReportingElements(std::uint16_t count) noexcept { reportingCount_ = std::uint16_t(reportingCount_ + count); }
  std::uint16_t ReportingCount() const noexcept { return reportingCount_; }

  // ---- progress ----
  void SetTracker(TNTrackerFn tracker, std::uint16_t step, std::int32_t data) noexcept;
  void GetTracker(TNTrackerFn* tracker, std::uint16_t* step, std::int32_t* data) const noexcept;
  void BeginProgress();
  std::int32_t AdvanceProgress(std::uint16_t points, std::uint16_t elementNumber = 0) override;
  void EndProgress() noexcept;
  float PercentDone() const noexcept { return percentDone_; }

  // ---- files (tn_treefile.cpp) ----
  // 0 tree file, 1 tree file with node data, 2 calculator caches, 3 nothing;
  // only while prepared and with the colour options at their defaults.
  void SaveData(const char* path, std::int32_t mode);
  void ReadFile(const char* path);
  void WriteFile(const char* path, std::int32_t mode);
  void ReadNodeData(std::FILE* file);
  bool ReadCacheList(std::FILE* file);
  void LoadCalculatorCaches();
  void SaveCalculatorCaches();
  const std::vector<TNCacheEntry>& CacheList() const noexcept { return cacheList_; }

 protected:
  void Dispose() override;

 private:
  std::uint16_t ReleaseAll() noexcept;
  std::int32_t CallTracker(std::int32_t kind, std::int32_t percent) const;
  void ReplaceProfile(TNProfileObject*& slot, const char* name, bool& invalid);

  std::uint16_t nodeCount_ = 0;
  TNObjectArray* nodes_ = nullptr;
  TNTileCache* tileCaches_[3] = {nullptr, nullptr, nullptr};
  TNProfileObject* sourceProfile_ = nullptr;
  TNProfileObject* destinationProfile_ = nullptr;
  TNProfileObject* secondSourceProfile_ = nullptr;
  TNProfileObject* secondDestinationProfile_ = nullptr;
  std::uint16_t reportingCount_ = 0;
  std::uint16_t headNode_ = 0;
  float percentDone_ = 0;
  float lastReported_ = 0;
  TNTrackerFn tracker_ = nullptr;
  float trackerStep_ = 5.0f;
  std::int32_t trackerData_ = 0;
  std::vector<TNCacheEntry> cacheList_;
  std::uint8_t prepared_ = 0;
};

// True when both are valid profiles with the same file name.
bool SameProfile(const TNProfileObject* a, const TNProfileObject* b);

// Opens `path` (a buffer of `size` bytes) or its alternative name, which is
// then written into `path`, builds the tree with the four profiles and reads
// the file into it. 161 (detail 202, the altered path) when neither opens.
TNTree* OpenTreeFile(char* path, std::size_t size, TNProfileObject* source, TNProfileObject* destination,
                     TNProfileObject* secondSource, TNProfileObject* secondDestination);
// The alternative tree name: the file name's second and third characters
// become "a8" (t0000003.tre -> ta800003.tre). False when the name is shorter.
bool TNAltTreeFileName(char* path);

// A cache-file name read from a tree file is used only when it is a plain
// file name: not empty, no separator, drive colon or "..".
bool TNIsPlainFileName(const char* name) noexcept;

// The profile identity record tying node state to the profile it was made
// for. Short writes 67 / reads 66 (detail 204); a 'calt' tag of another type
// than 'dtim' is 50.
void WriteProfileIdentity(std::FILE* file, const TNProfileObject* profile);
bool MatchProfileIdentity(std::FILE* file, const TNProfileObject* profile);
