/*
 * Implements the base tree node: the constructor builds the attribute list, the link array and the
 * pool-backed port and binding arrays, and ReleaseAll tears them down for both the destructor and
 * Dispose. Reads of parameters and links pass through Validate and then ParameterIndex. A bound
 * index redirects the read to another node of the same tree through FollowBinding; otherwise the
 * node's own attributes or link slot answer. ConnectPort installs, connects and publishes the
 * elements a Prepare makes, and the private snapshot helpers let PrepareWith undo ports and the
 * output link after a failure.
 */
#include "engine/tn_node.h"

#include <cstring>

#include "engine/tn_tree.h"
#include "foundation/tn_image.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"

namespace {

// Class identifiers by kind; 0 where the kind has none a tree can find.
constexpr std::uint16_t kNodeClassIds[TN_NODE_KIND_LAST + 1] = {
    TN_CLASS_READER_NODE, TN_CLASS_WRITER_NODE, TN_CLASS_RESIZE_NODE, 0x500d,
    TN_CLASS_NOISE_NODE,  TN_CLASS_DCT8_NODE,   TN_CLASS_IDCT8_NODE,  TN_CLASS_AVG8X8_NODE,
    TN_CLASS_SHM_NODE,    TN_CLASS_BALANCE_NODE, TN_CLASS_TYPCON_NODE, TN_CLASS_SPECK_NODE,
    TN_CLASS_BLOCK_TONE_NODE, TN_CLASS_ORIENT_NODE, TN_CLASS_LAYOUT_NODE, TN_CLASS_INSTRUCTION_NODE,
    TN_CLASS_PASS_NODE,   0,                     TN_CLASS_COLMAP_NODE, TN_CLASS_CONVOLVE_NODE,
    TN_CLASS_MORPH_NODE,  TN_CLASS_SCALE_NODE,   TN_CLASS_RED_EYE_NODE, 0,
    0,
};

// Frees one element a node made: a tree node is released, an object
// destroyed (its cleanup failure passed on), anything else deleted.
void FreeElement(TNElement* element) {
  // A TNNode is also a TNObject through TNRefObject, so it must be tested first; otherwise it
  // would be destroyed instead of released by reference.
  if (auto* node = dynamic_cast<TNNode*>(element)) {
    TNRefObject::Release(node);
  } else if (auto* object = dynamic_cast<TNObject*>(element)) {
    TNObject::Destroy(object);
  } else {
    delete element;
  }
}

}  // namespace

// The same tree pointer goes to the TNElement base and to `tree`.
TNNode::TNNode(std::uint16_t portCount, std::uint16_t bindingCount, TNTree* owner, TNTileCache* treeCache,
               TNTileCache* ownCache)
    : TNElement(owner), ownTileCache(ownCache), treeTileCache(treeCache), tree(owner) {
  rowMode = TN_ROW_MODE_ROWS;
  try {
    attributes = new TNAttributeList;
    links = new TNObjectArray;
    if (portCount != 0) {
      // The arrays are zero-filled, so ReleaseAll and PortsInUse see every unused port as null.
      ports_ = static_cast<TNElement**>(TNPoolAlloc(TNMainPool, sizeof(TNElement*) * portCount, TN_ZERO));
      // Each count is set only after its allocation succeeded, so ReleaseAll never walks an array
      // that does not exist.
      portCount_ = portCount;
    }
    if (bindingCount != 0) {
      bindings_ = static_cast<TNBinding*>(TNPoolAlloc(TNMainPool, sizeof(TNBinding) * bindingCount, TN_ZERO));
      bindingCount_ = bindingCount;
    }
  } catch (...) {
    // A constructor that throws runs no destructor, so whatever was already allocated is released
    // here before rethrowing.
    ReleaseAll();
    throw;
  }
}

TNNode::~TNNode() { ReleaseAll(); }

void TNNode::Dispose() {
  // Only Dispose reports a release failure; the destructor calls ReleaseAll and drops its status.
  std::uint16_t failure = ReleaseAll();
  if (failure != 0) TNThrow(failure);
}

// Every resource is attempted even after a failure, and the status of the last failing port wins.
// Pointers and counts are nulled as they go, so a second call (the destructor after Dispose) finds
// nothing left to free.
std::uint16_t TNNode::ReleaseAll() noexcept {
  std::uint16_t failure = 0;
  try {
    TNObject::Destroy(links);
  } catch (const TNException& e) {
    failure = e.Code();
  }
  links = nullptr;
  TNObject::DestroyQuietly(attributes);
  attributes = nullptr;
  for (std::uint16_t i = 0; i < portCount_; ++i) {
    if (ports_[i] == nullptr) continue;
    try {
      TNElement* element = ports_[i];
      // The port is emptied before the free, so a throwing free leaves no pointer to a half-freed
      // element.
      ports_[i] = nullptr;
      FreeElement(element);
    } catch (const TNException& e) {
      failure = e.Code();
    }
  }
  TNFreeAndNull(ports_);
  TNFreeAndNull(bindings_);
  portCount_ = 0;
  bindingCount_ = 0;
  return failure;
}

void TNNode::WriteState(std::FILE*, std::uint16_t) {}

void TNNode::ReadState(std::FILE*) {}

// The base accepts every tag and size.
std::int32_t TNNode::Validate(std::uint32_t, std::uint32_t) { return 0; }

std::uint32_t TNNode::LinkPort(std::uint32_t) { TNThrow(TN_NOT_SUPPORTED); }

// Returning bindingCount_ means "not bindable"; every caller tests i < bindingCount_ before
// indexing bindings_.
std::uint16_t TNNode::ParameterIndex(std::uint32_t) { return bindingCount_; }

// Throws if the output link is empty, then forces the whole output image to load.
void TNNode::Evaluate() {
  TNObject* output = nullptr;
  ReadLink(TN_TAG_NODE_OUTPUT, &output);
  TNObjectCast<TNImage>(output)->LoadAll();
}

std::int32_t TNNode::SetParameter(std::uint32_t tag, std::uint32_t size, const void* data) {
  std::int32_t status = Validate(tag, size);
  if (status != 0) return status;
  return attributes->Set(tag, size, data, true);
}

// LinkPort throws for tags the class does not link; the try turns that into a returned status. A
// null object only empties the slot.
std::int32_t TNNode::SetLink(std::uint32_t tag, TNObject* object) {
  try {
    std::int32_t status = Validate(tag, 0);
    if (status != 0) return status;
    std::uint32_t slot = LinkPort(tag);
    TNRefObject* ref = nullptr;
    if (object != nullptr) {
      ref = dynamic_cast<TNRefObject*>(object);
      // Only reference-counted objects can sit in the link array.
      if (ref == nullptr) return TN_WRONG_CLASS;
    }
    // Held across the release so that linking the object already there
    // does not free it.
    TNRef<TNRefObject> hold(ref);
    links->ReleaseAt(slot);
    if (ref) links->SetAt(ref, slot);
    return 0;
  } catch (const TNException& e) {
    return e.Code();
  }
}

std::int32_t TNNode::FollowBinding(const TNBinding& b, std::uint32_t size, void* buffer, TNObject** object) {
  // Reading from a source node that is not yet prepared answers TN_NOT_READY instead of reading
  // stale values.
  if (!tree->IsNodePrepared(b.sourceNode)) return TN_NOT_READY;
  TNNode* source = tree->NodeAt(b.sourceNode);
  std::int32_t status = object ? source->GetLink(b.sourceTag, object) : source->GetParameter(b.sourceTag, size, buffer);
  // The "not there" status of each read kind (TN_MISSING for links, TN_ATTR_ABSENT for parameters)
  // is returned to the caller; any other failure is thrown.
  const std::int32_t passed = object ? TN_MISSING : TN_ATTR_ABSENT;
  if (status != 0 && status != passed) TNThrow(static_cast<std::uint32_t>(status));
  return status;
}

std::int32_t TNNode::GetParameter(std::uint32_t tag, std::uint32_t size, void* buffer) {
  std::int32_t status = Validate(tag, size);
  if (status != 0) return status;
  try {
    std::uint16_t i = ParameterIndex(tag);
    if (i < bindingCount_ && bindings_[i].bound == 1) return FollowBinding(bindings_[i], size, buffer, nullptr);
    return attributes->Get(tag, size, buffer);
  } catch (const TNException& e) {
    // An absent attribute becomes a status; other failures, such as those FollowBinding throws,
    // propagate.
    if (e.Code() == TN_ATTR_ABSENT) return TN_ATTR_ABSENT;
    throw;
  }
}

std::int32_t TNNode::GetLink(std::uint32_t tag, TNObject** object) {
  if (object == nullptr) return TN_NULL_ARGUMENT;
  std::int32_t status = Validate(tag, 0);
  if (status != 0) return status;
  *object = nullptr;
  // A bound link is served from the source node, never from this node's own slot.
  std::uint16_t i = ParameterIndex(tag);
  if (i < bindingCount_ && bindings_[i].bound == 1) return FollowBinding(bindings_[i], 0, nullptr, object);
  std::uint32_t slot;
  try {
    slot = LinkPort(tag);
  } catch (const TNException& e) {
    return e.Code();
  }
  *object = links->GetAt(slot);
  // An empty slot answers TN_MISSING with *object left null.
  return *object ? 0 : TN_MISSING;
}

void TNNode::ReadParameter(std::uint32_t tag, std::uint32_t size, void* buffer) {
  std::int32_t status = GetParameter(tag, size, buffer);
  if (status != 0) TNThrow(static_cast<std::uint32_t>(status));
}

void TNNode::ReadLink(std::uint32_t tag, TNObject** object) {
  std::int32_t status = GetLink(tag, object);
  if (status != 0) TNThrow(static_cast<std::uint32_t>(status));
}

std::int32_t TNNode::BindParameter(std::uint32_t tag, std::uint32_t sourceTag, std::uint16_t sourceNode) {
  std::int32_t status = Validate(tag, 0);
  // Validate is called with size 0, so a parameter tag answers TN_ATTR_LENGTH here; that status is
  // accepted as valid for binding.
  if (status != 0 && status != TN_ATTR_LENGTH) return status;
  std::uint16_t i = ParameterIndex(tag);
  if (i >= bindingCount_) return TN_PARAM_RANGE;
  bindings_[i] = TNBinding{sourceTag, sourceNode, tag, 1};
  return 0;
}

void TNNode::UnbindSource(std::uint16_t sourceNode) noexcept {
  for (std::uint16_t i = 0; i < bindingCount_; ++i) {
    // The whole record is zeroed, so bound drops to 0 and reads fall back to the node's own
    // attributes.
    if (bindings_[i].bound == 1 && bindings_[i].sourceNode == sourceNode) bindings_[i] = TNBinding{0, 0, 0, 0};
  }
}

void TNNode::SetPort(std::uint16_t i, TNElement* element) {
  if (i >= portCount_) TNThrow(TN_INDEX_RANGE);
  ports_[i] = element;
}

void TNNode::FreePort(std::uint16_t i) {
  if (i >= portCount_ || ports_[i] == nullptr) return;
  TNElement* element = ports_[i];
  ports_[i] = nullptr;
  FreeElement(element);
}

TNObjectArray* TNNode::ConnectPort(std::uint16_t i, TNElement* element, TNObjectArray* inputs, bool publish) {
  if (element == nullptr) TNThrow(TN_MISSING);
  try {
    if (i >= portCount_) TNThrow(TN_INDEX_RANGE);
    FreePort(i);
  } catch (...) {
    // If the index is bad or the old element fails to free, the new element is freed instead of
    // leaked. Its own failure is swallowed so that the first failure is the one rethrown.
    try {
      FreeElement(element);
    } catch (...) {
    }
    throw;
  }
  ports_[i] = element;
  TNObjectArray* outputs = nullptr;
  std::int32_t value = 0;
  const std::int32_t status = element->Connect(&outputs, &value, inputs, ownTileCache);
  if (status != 0) TNThrow(static_cast<std::uint32_t>(status));
  if (publish) {
    if (outputs == nullptr) TNThrow(TN_MISSING);
    // Only output 0 is published, and SetLink's status is turned into a throw.
    TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, outputs->GetAt(0)));
  }
  return outputs;
}

// A snapshot that FreePortsFilledSince compares against after a failed Prepare.
std::vector<bool> TNNode::PortsInUse() const {
  std::vector<bool> used(portCount_);
  for (std::uint16_t i = 0; i < portCount_; ++i) used[i] = ports_[i] != nullptr;
  return used;
}

TNRefObject* TNNode::OutputLink() noexcept {
  try {
    // A class without an output link throws from LinkPort; that case answers null.
    return links->GetAt(LinkPort(TN_TAG_NODE_OUTPUT));
  } catch (...) {
    return nullptr;
  }
}

void TNNode::RestoreOutputLink(TNRefObject* previous) noexcept {
  // Skipped when nothing changed, which avoids a release and re-link of the same object.
  if (OutputLink() == previous) return;
  try {
    SetLink(TN_TAG_NODE_OUTPUT, previous);
  } catch (...) {
  }
}

void TNNode::FreePortsFilledSince(const std::vector<bool>& before) noexcept {
  for (std::uint16_t i = 0; i < portCount_ && i < before.size(); ++i) {
    // Ports that were filled before the Prepare started are kept; only those filled during it are
    // freed.
    if (before[i] || ports_[i] == nullptr) continue;
    try {
      FreePort(i);
    } catch (...) {
      // The preparation's own failure is the one the tree hears about.
    }
  }
}

void TNNode::CountReporting(std::uint16_t reporting) noexcept {
  // `tree` can be null, in which case nothing is counted.
  if (tree) tree->AddReportingElements(reporting);
}

std::uint16_t NodeClassId(std::int32_t kind) {
  // Kind 17 and kinds 23 and 24 have 0 in the table and throw, as do negative kinds and kinds
  // above 24. Kind 18, for example, answers TN_CLASS_COLMAP_NODE.
  if (kind < 0 || kind > TN_NODE_KIND_LAST || kNodeClassIds[kind] == 0) TNThrow(TN_INDEX_RANGE);
  return kNodeClassIds[kind];
}
