/*
 * Implements the processing tree: a slot array of nodes addressed by 16-bit index, three tile
 * caches and up to four retained profiles, all freed by ReleaseAll from both the destructor and
 * Dispose. Nodes are created with a cache type and wired by Connect, which records on the target
 * node which source node and tag feed one of its parameters. RemoveNode empties a slot without
 * renumbering. SetInputNode and SetOutputNode swap slot 1 and the last slot for pass or file nodes
 * and rewire them. Prepare works in passes until every occupied node is prepared, Execute
 * evaluates the head node, and AdvanceProgress turns reported points into tracker calls.
 */
#include "engine/tn_tree.h"

#include <cstring>

#include "colour/tn_profile.h"
#include "foundation/tn_image.h"
#include "foundation/tn_objectarray.h"
#include "foundation/tn_swapnames.h"
#include "foundation/tn_tilecache.h"

namespace {

// This page size is shared by all three caches. The caches differ only in their second argument
// and in whether they get a swap-file name.
constexpr std::uint16_t kCachePageSize = 65535;
constexpr std::uint32_t kDropEviction = 1000000;
constexpr std::uint32_t kSwapEviction = 1000;

// Tags by which the input and output nodes are wired to the instruction
// node (0), the layout node and their neighbours.
constexpr TNLinkRecord kInputLinks[] = {
    {0, 0x8061, 1, 0x801d}, {0, 0x8063, 1, 0x801e}, {0, 0x8078, 1, 0x8078},
    {0, 0x8035, 1, 0x8002}, {1, 0x805c, 3, 0x805c},
};
// Each pair is a tag on instruction node 0 and the writer-node tag it feeds. SetOutputNode uses
// them when output goes to a file.
constexpr std::uint16_t kOutputTags[][2] = {
    {0x8062, 0x801d}, {0x8064, 0x801e}, {0x8037, 0x8037}, {0x8036, 0x8002}, {0x8077, 0x8077},
};
constexpr std::uint32_t kTagLayoutGeometry = 0x807d;

void ReleaseProfile(TNProfileObject*& profile) {
  TNProfileObject* old = profile;
  profile = nullptr;
  TNRefObject::Release(old);
}

}  // namespace

TNTree::TNTree(TNProfileObject* source, TNProfileObject* destination, TNProfileObject* secondSource,
               TNProfileObject* secondDestination) {
  // Every given profile is retained before any is validated, so the catch's ReleaseAll releases
  // exactly what was retained. For example, with a valid source and an invalid destination, both
  // are retained, TN_PROFILE_INVALID is thrown, and both are released again.
  try {
    TNProfileObject* given[4] = {source, destination, secondSource, secondDestination};
    TNProfileObject** slots[4] = {&sourceProfile_, &destinationProfile_, &secondSourceProfile_,
                                  &secondDestinationProfile_};
    for (int i = 0; i < 4; ++i) {
      if (given[i]) *slots[i] = static_cast<TNProfileObject*>(given[i]->Retain());
    }
    for (TNProfileObject* p : given) {
      if (p && !p->IsValid()) TNThrow(TN_PROFILE_INVALID);
    }
    nodes_ = new TNObjectArray;
    tileCaches_[0] = new TNTileCache(kCachePageSize, 0, nullptr);
    tileCaches_[1] = new TNTileCache(kCachePageSize, kDropEviction, nullptr);
  } catch (...) {
    ReleaseAll();
    throw;
  }
}

TNTree::~TNTree() { ReleaseAll(); }

void TNTree::Dispose() {
  std::uint16_t failure = ReleaseAll();
  if (failure != 0) TNThrow(failure);
}

std::uint16_t TNTree::ReleaseAll() noexcept {
  std::uint16_t failure = 0;
  // Bands evicted while the nodes' images go are not worth writing out.
  if (tileCaches_[2]) tileCaches_[2]->SetClosing(true);
  try {
    // Nodes go before the caches, because NewNode hands each node raw cache pointers.
    TNObject::Destroy(nodes_);
  } catch (const TNException& e) {
    // A later failure overwrites an earlier one, so only the last code is returned, and cleanup
    // carries on.
    failure = e.Code();
  }
  nodes_ = nullptr;
  nodeCount_ = 0;
  for (TNTileCache*& cache : tileCaches_) {
    try {
      TNObject::Destroy(cache);
    } catch (const TNException& e) {
      failure = e.Code();
    }
    cache = nullptr;
  }
  cacheList_.clear();
  for (TNProfileObject** p : {&sourceProfile_, &destinationProfile_, &secondSourceProfile_,
                              &secondDestinationProfile_}) {
    try {
      ReleaseProfile(*p);
    } catch (...) {
    }
  }
  return failure;
}

// ---- nodes ----------------------------------------------------------------------

TNNode* TNTree::NodeOrNull(std::uint16_t index) const noexcept {
  if (index >= nodeCount_ || nodes_ == nullptr) return nullptr;
  return static_cast<TNNode*>(nodes_->GetAt(index));
}

TNNode* TNTree::NodeAt(std::uint16_t index) const {
  TNNode* node = NodeOrNull(index);
  if (node == nullptr) TNThrow(TN_MISSING);
  return node;
}

TNNode* TNTree::NewNode(std::int32_t kind, std::int32_t cacheType) {
  TNTileCache* own = GetTileCache(cacheType);
  // Every node shares cache type 1 and also gets its own cache of the requested type. A bad type
  // throws before any node exists.
  TNNode* node = CreateNode(this, kind, tileCaches_[1], own);
  node->cacheType = cacheType;
  return node;
}

std::uint16_t TNTree::AddNode(std::int32_t kind, std::int32_t cacheType) {
  // Indices are 16-bit and the count must fit, so at most 65535 slots exist, numbered 0 to 65534.
  // The new node's index is the count before the increment.
  if (nodeCount_ == UINT16_MAX) TNThrow(TN_VALUE_RANGE);
  TNRef<TNNode> node = TNRef<TNNode>::Adopt(NewNode(kind, cacheType));
  nodes_->SetAt(node.Get(), nodeCount_);
  return nodeCount_++;
}

void TNTree::AddNodes(std::uint32_t count, const TNNodeRecord* records) {
  // This stops at the first failing record, and nodes added before it stay.
  for (std::uint32_t i = 0; i < count; ++i) AddNode(records[i].kind, records[i].cacheType);
}

void TNTree::RemoveNode(std::uint16_t index) {
  NodeAt(index);
  std::uint16_t failure = 0;
  try {
    nodes_->ReleaseAt(index);
  } catch (const TNException& e) {
    failure = e.Code();
  }
  // Bindings to the removed index are cleared even when the release failed. The slot stays empty
  // with nodeCount_ unchanged, so other nodes keep their indices.
  for (std::uint16_t i = 0; i < nodeCount_; ++i) {
    if (TNNode* node = NodeOrNull(i)) node->UnbindSource(index);
  }
  if (failure != 0) TNThrow(failure);
}

void TNTree::ReplaceNode(std::uint16_t index, std::int32_t kind, std::int32_t cacheType) {
  // The slot must be occupied, and other nodes' bindings to it are already gone, so callers wire
  // the new node afresh.
  RemoveNode(index);
  TNRef<TNNode> node = TNRef<TNNode>::Adopt(NewNode(kind, cacheType));
  nodes_->SetAt(node.Get(), index);
}

void TNTree::Connect(std::uint16_t sourceNode, std::uint32_t sourceTag, std::uint16_t targetNode,
                     std::uint32_t targetTag) {
  // The binding lives on the target: its targetTag will read sourceTag of sourceNode. Only the
  // target slot is looked up.
  TNThrowIfError(NodeAt(targetNode)->BindParameter(targetTag, sourceTag, sourceNode));
}

void TNTree::ConnectAll(std::uint32_t count, const TNLinkRecord* records) {
  for (std::uint32_t i = 0; i < count; ++i)
    Connect(records[i].sourceNode, records[i].sourceTag, records[i].targetNode, records[i].targetTag);
}

void TNTree::SetParameter(std::uint16_t index, std::uint32_t tag, std::uint32_t size, const void* data) {
  TNThrowIfError(NodeAt(index)->SetParameter(tag, size, data));
}

void TNTree::GetParameter(std::uint16_t index, std::uint32_t tag, void* buffer, std::uint32_t size) {
  TNThrowIfError(NodeAt(index)->GetParameter(tag, size, buffer));
}

void TNTree::SetLinkObject(std::uint16_t index, std::uint32_t tag, TNObject* object) {
  TNThrowIfError(NodeAt(index)->SetLink(tag, object));
}

TNObject* TNTree::GetLinkObject(std::uint16_t index, std::uint32_t tag) {
  TNObject* object = nullptr;
  TNThrowIfError(NodeAt(index)->GetLink(tag, &object));
  return object;
}

void TNTree::CreateNodeImage(std::uint16_t index, const TNImageDesc& desc, std::int32_t cacheType,
                             std::uint32_t tag) {
  // The slot is checked first, so an empty slot fails before an image, and possibly the swap
  // cache, is made.
  NodeAt(index);
  TNRef<TNImage> image = TNRef<TNImage>::Adopt(CreateImageFromDesc(desc, GetTileCache(cacheType)));
  SetLinkObject(index, tag, image.Get());
}

void TNTree::DescribeNodeImage(std::uint16_t index, TNImageDesc* desc, std::uint32_t tag) {
  TNObjectCast<TNImage>(GetLinkObject(index, tag))->Describe(desc);
}

std::uint16_t TNTree::NextNodeStrip(std::uint16_t index, std::uint32_t* range, std::uint32_t previousStart,
                                    std::uint32_t start, std::uint8_t load, std::uint32_t tag) {
  return TNObjectCast<TNImage>(GetLinkObject(index, tag))->NextStrip(range, previousStart, start, load);
}

bool TNTree::FindNode(std::uint16_t* index, std::int32_t kind, std::uint16_t start) {
  const std::uint16_t classId = NodeClassId(kind);
  // Empty slots are skipped, and the first match at or after `start` wins. `index` is untouched
  // when none matches.
  for (std::uint32_t i = start; i < nodeCount_; ++i) {
    TNNode* node = NodeOrNull(static_cast<std::uint16_t>(i));
    if (node && node->ClassId() == classId) {
      *index = static_cast<std::uint16_t>(i);
      return true;
    }
  }
  return false;
}

std::uint16_t TNTree::LastNode() const {
  if (nodeCount_ == 0) TNThrow(TN_VALUE_RANGE);
  return static_cast<std::uint16_t>(nodeCount_ - 1);
}

bool TNTree::IsNodePrepared(std::uint16_t index) const noexcept {
  TNNode* node = NodeOrNull(index);
  return node != nullptr && node->prepared != 0;
}

void TNTree::SetNodeTileCache(std::uint16_t index, std::int32_t cacheType) {
  TNNode* node = NodeAt(index);
  node->ownTileCache = GetTileCache(cacheType);
}

TNTileCache* TNTree::GetTileCache(std::int32_t type) {
  // A type-2 request creates the swap-file cache once, under a fresh name, and later requests
  // share it.
  if (type < 0 || type > 2) TNThrow(TN_VALUE_RANGE);
  if (type == 2 && tileCaches_[2] == nullptr) {
    char name[kTNSwapNameSize];
    NextSwapFileName(name, sizeof name);
    tileCaches_[2] = new TNTileCache(kCachePageSize, kSwapEviction, name);
  }
  return tileCaches_[type];
}

// ---- profiles ---------------------------------------------------------------------

void TNTree::ReplaceProfile(TNProfileObject*& slot, const char* name, bool& invalid) {
  if (name == nullptr || name[0] == '\0') return;
  ReleaseProfile(slot);
  slot = new TNProfileObject(name);
  // An invalid profile is still stored, and the throw waits until both slots are handled. So an
  // invalid source name still lets the destination load.
  if (!slot->IsValid()) invalid = true;
}

void TNTree::SetProfiles(const char* sourceName, const char* destinationName) {
  bool invalid = false;
  ReplaceProfile(sourceProfile_, sourceName, invalid);
  ReplaceProfile(destinationProfile_, destinationName, invalid);
  if (invalid) TNThrow(TN_PROFILE_INVALID);
}

void TNTree::SetAltProfiles(const char* secondSourceName, const char* secondDestinationName) {
  bool invalid = false;
  ReplaceProfile(secondSourceProfile_, secondSourceName, invalid);
  ReplaceProfile(secondDestinationProfile_, secondDestinationName, invalid);
  if (invalid) TNThrow(TN_PROFILE_INVALID);
}

TNProfileObject* TNTree::GetSourceProfile(std::int32_t stage) const noexcept {
  if (stage == 0) return sourceProfile_;
  // Stage 1 falls back to the first profile when no second is set, and any other stage gives null.
  if (stage == 1) return secondSourceProfile_ ? secondSourceProfile_ : sourceProfile_;
  return nullptr;
}

TNProfileObject* TNTree::GetDestinationProfile(std::int32_t stage) const noexcept {
  if (stage == 0) return destinationProfile_;
  if (stage == 1) return secondDestinationProfile_ ? secondDestinationProfile_ : destinationProfile_;
  return nullptr;
}

bool TNTree::IsSourceProfile(const TNProfileObject* profile, std::int32_t stage) const {
  return SameProfile(profile, GetSourceProfile(stage));
}

bool TNTree::IsDestinationProfile(const TNProfileObject* profile, std::int32_t stage) const {
  return SameProfile(profile, GetDestinationProfile(stage));
}

bool SameProfile(const TNProfileObject* a, const TNProfileObject* b) {
  // A profile compared with itself is false when invalid. Valid profiles match by file name, not
  // by identity.
  if (a == nullptr || b == nullptr || !a->IsValid() || !b->IsValid()) return false;
  char nameA[256], nameB[256];
  a->Profile()->GetFileName(nameA, sizeof nameA);
  b->Profile()->GetFileName(nameB, sizeof nameB);
  return std::strcmp(nameA, nameB) == 0;
}

// ---- input and output nodes ---------------------------------------------------------

void TNTree::SetInputNode(bool inMemory) {
  if (inMemory) {
    // Slot 1 becomes a pass node for in-memory input, or a reader wired by kInputLinks. Either way
    // node 2 reads node 1's output, so slots 1 and 2 must be occupied.
    ReplaceNode(1, TN_NODE_PASS, 1);
  } else {
    ReplaceNode(1, TN_NODE_READER, 1);
    ConnectAll(sizeof kInputLinks / sizeof kInputLinks[0], kInputLinks);
  }
  Connect(1, TN_TAG_NODE_OUTPUT, 2, TN_TAG_NODE_INPUT);
}

void TNTree::SetOutputNode(bool inMemory) {
  const std::uint16_t last = LastNode();
  if (inMemory) {
    ReplaceNode(last, TN_NODE_PASS, 1);
  } else {
    ReplaceNode(last, TN_NODE_WRITER, 1);
    for (const auto& tags : kOutputTags) Connect(0, tags[0], last, tags[1]);
    std::uint16_t layout = 0;
    // The writer takes kTagLayoutGeometry from a layout node. If no layout node is found, this
    // throws TN_NULL_ARGUMENT.
    if (!FindNode(&layout, TN_NODE_LAYOUT, 0)) TNThrowStatus(TN_NULL_ARGUMENT, TN_DETAIL_NONE, nullptr);
    Connect(layout, kTagLayoutGeometry, last, kTagLayoutGeometry);
  }
  Connect(static_cast<std::uint16_t>(last - 1), TN_TAG_NODE_OUTPUT, last, TN_TAG_NODE_INPUT);
}

// ---- running ----------------------------------------------------------------------------

void TNTree::Prepare() {
  reportingCount_ = 0;
  headNode_ = 0;
  std::uint32_t total = 0;
  for (std::uint16_t i = 0; i < nodeCount_; ++i)
    if (NodeOrNull(i)) ++total;

  // Each pass tries every unprepared node. TN_NOT_READY retries the node next pass, and any other
  // non-zero status aborts. headNode_ ends as the last node whose Prepare succeeded in this call.
  std::uint32_t passes = 0;
  for (;;) {
    std::uint32_t done = 0;
    for (std::uint16_t i = 0; i < nodeCount_; ++i) {
      TNNode* node = NodeOrNull(i);
      if (node == nullptr) continue;
      if (node->prepared) {
        ++done;
        continue;
      }
      std::int32_t status = node->Prepare();
      if (status == 0) {
        ++done;
        headNode_ = i;
      } else if (status != TN_NOT_READY) {
        TNThrow(static_cast<std::uint32_t>(status));
      }
    }
    // With 3 nodes, an unfinished tree throws after the fifth pass: at most total + 2 passes run.
    if (done >= total) break;
    // A node that never gets its inputs would keep the passes going.
    if (passes > total) TNThrow(TN_NOT_SETTLED);
    ++passes;
  }
  percentDone_ = 0;
  lastReported_ = 0;
  prepared_ = 1;
}

void TNTree::Unprepare(std::uint16_t index) {
  NodeAt(index);
  // Staleness spreads through repeated sweeps until one adds nothing, counting only bound bindings
  // with an in-range source. With bindings 2→5 and 5→7, Unprepare(2) marks 5 and 7 in one sweep,
  // and a second sweep finds nothing new.
  std::vector<bool> stale(nodeCount_, false);
  stale[index] = true;
  for (bool grew = true; grew;) {
    grew = false;
    for (std::uint16_t i = 0; i < nodeCount_; ++i) {
      TNNode* node = NodeOrNull(i);
      if (node == nullptr || stale[i]) continue;
      for (std::uint16_t b = 0; b < node->BindingCount(); ++b) {
        const TNBinding& binding = node->Bindings()[b];
        if (binding.bound == 1 && binding.sourceNode < nodeCount_ && stale[binding.sourceNode]) {
          stale[i] = true;
          grew = true;
          break;
        }
      }
    }
  }
  for (std::uint16_t i = 0; i < nodeCount_; ++i)
    if (TNNode* node = NodeOrNull(i); node && stale[i]) node->prepared = 0;
  prepared_ = 0;
}

void TNTree::Execute() {
  // prepared_ is cleared, so SaveData needs another Prepare after a run.
  prepared_ = 0;
  RunNode(headNode_);
}

std::int32_t TNTree::CallTracker(std::int32_t kind, std::int32_t percent) const {
  return tracker_ ? tracker_(kind, percent, trackerData_) : 0;
}

void TNTree::RunNode(std::uint16_t index) {
  prepared_ = 0;
  TNNode* node = NodeAt(index);
  // A non-zero answer to the start call aborts before evaluation, with that answer as the error.
  if (std::int32_t status = CallTracker(TN_PROGRESS_START, 0)) TNThrow(static_cast<std::uint32_t>(status));
  node->Evaluate();
  // The done call is made only if 100 was not already reported, so a run finished through
  // AdvanceProgress is not told twice.
  if (tracker_ && lastReported_ < 100) {
    percentDone_ = lastReported_ = 100;
    if (std::int32_t status = CallTracker(TN_PROGRESS_DONE, 100)) TNThrow(static_cast<std::uint32_t>(status));
  }
}

// ---- progress ---------------------------------------------------------------------------

void TNTree::SetTracker(TNTrackerFn tracker, std::uint16_t step, std::int32_t data) noexcept {
  tracker_ = tracker;
  trackerStep_ = step;
  trackerData_ = data;
}

void TNTree::GetTracker(TNTrackerFn* tracker, std::uint16_t* step, std::int32_t* data) const noexcept {
  if (tracker) *tracker = tracker_;
  if (step) *step = static_cast<std::uint16_t>(trackerStep_);
  if (data) *data = trackerData_;
}

void TNTree::BeginProgress() {
  prepared_ = 0;
  if (std::int32_t status = CallTracker(TN_PROGRESS_START, 0)) TNThrow(static_cast<std::uint32_t>(status));
}

// Each call adds points / reportingCount_ percent, clamped to 100, and reports only once progress
// passes lastReported_ + step. With step 5, four elements and 10 points per call, each call adds
// 2.5: the second call reaches 5 and stays silent, and the third reaches 7.5 and reports 7.
std::int32_t TNTree::AdvanceProgress(std::uint16_t points, std::uint16_t) {
  if (reportingCount_ == 0) {
    percentDone_ = 100;
  } else {
    percentDone_ += static_cast<float>(points) / static_cast<float>(reportingCount_);
    if (percentDone_ > 100) percentDone_ = 100;
  }
  if (!(lastReported_ + trackerStep_ < percentDone_)) return 0;
  // lastReported_ moves even without a tracker, so later steps are measured from here.
  lastReported_ = percentDone_;
  if (tracker_ == nullptr) return 0;
  const std::int32_t p = static_cast<std::int32_t>(percentDone_);
  return p >= 100 ? CallTracker(TN_PROGRESS_DONE, 100) : CallTracker(TN_PROGRESS_STEP, p);
}

void TNTree::EndProgress() noexcept {
  if (lastReported_ >= 100) return;
  percentDone_ = lastReported_ = 100;
  CallTracker(TN_PROGRESS_DONE, 100);
}
