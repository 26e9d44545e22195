// The base of every processing-tree node and the node factory. A node is a
// reference-counted graph element: when the tree prepares it, it reads its
// parameters (its own or, through a binding, another node's), makes the
// operators it wraps and publishes their output image on its output link.
//
// API: TNNode(portCount, bindingCount, tree, treeTileCache, ownTileCache);
// the element operations SetParameter / SetLink / GetParameter / GetLink
// answer statuses, ReadParameter / ReadLink throw them; BindParameter;
// CreateNode(tree, kind, treeCache, ownCache); NodeClassId(kind).
// Classes override Validate, LinkPort, ParameterIndex, Prepare and, when they
// keep state, Reset / WriteState / ReadState.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/tn_attributes.h"
#include "foundation/tn_element.h"
#include "foundation/tn_object.h"
#include "foundation/tn_objectarray.h"

class TNTree;
class TNTileCache;

// Node kinds as tree files store them.
enum : std::int32_t {
  TN_NODE_READER = 0,
  TN_NODE_WRITER = 1,
  TN_NODE_RESIZE = 2,
  TN_NODE_NOISE = 4,
  TN_NODE_DCT8 = 5,
  TN_NODE_IDCT8 = 6,
  TN_NODE_AVG8X8 = 7,
  TN_NODE_SHM = 8,
  TN_NODE_BALANCE = 9,
  TN_NODE_TYPCON = 10,
  TN_NODE_SPECK = 11,
  TN_NODE_BLOCK_TONE = 12,
  TN_NODE_ORIENT = 13,
  TN_NODE_LAYOUT = 14,
  TN_NODE_INSTRUCTION = 15,
  TN_NODE_PASS = 16,
  TN_NODE_UNSET = 17,  // the kind of a node the factory has not stamped
  TN_NODE_COLMAP = 18,
  TN_NODE_CONVOLVE = 19,
  TN_NODE_MORPH = 20,
  TN_NODE_SCALE = 21,
  TN_NODE_RED_EYE = 22,
  TN_NODE_UNSHARP = 23,
  TN_NODE_MEDIAN_LUM = 24,
  TN_NODE_KIND_LAST = 24,
};

// Link and parameter tags every node family shares.
enum : std::uint32_t {
  TN_TAG_NODE_INPUT = 0x803d,
  TN_TAG_NODE_INPUT2 = 0x803e,
  TN_TAG_NODE_OUTPUT = 0x8041,
};

enum : std::uint16_t {
  TN_UNKNOWN_NODE_KIND = 76,
};

// One bindable parameter: the node's own `tag` is read from `sourceTag` of
// node `sourceNode` while `bound` is 1.
struct TNBinding {
  std::uint32_t sourceTag;
  std::uint16_t sourceNode;
  std::uint32_t tag;
  std::uint32_t bound;
};

class TNNode : public TNRefObject, public TNElement {
 public:
  // Ports and bindings come from the main pool; failures pass on with
  // nothing left behind.
  TNNode(std::uint16_t portCount, std::uint16_t bindingCount, TNTree* tree, TNTileCache* treeTileCache,
         TNTileCache* ownTileCache);
  ~TNNode() override;
  TNNode(const TNNode&) = delete;
  TNNode& operator=(const TNNode&) = delete;

  std::uint16_t ClassId() const override { return TN_CLASS_REF_OBJECT; }

  // Drops computed state (a calculator cache that failed to load).
  virtual void Reset() {}
  // State worth keeping: the 16-bit node index, then the state. The base
  // has none and writes nothing.
  virtual void WriteState(std::FILE* file, std::uint16_t nodeIndex);
  // Every length read from the file is bounded before it is used.
  virtual void ReadState(std::FILE* file);
  // 0 for a link tag (any size) or a parameter of that size, 27 for a
  // parameter of another size, 29 for a tag the class does not know.
  virtual std::int32_t Validate(std::uint32_t tag, std::uint32_t size);
  // Slot of a link tag in the link array; 22 in the base, 23 for a tag the
  // class does not link.
  virtual std::uint32_t LinkPort(std::uint32_t tag);
  // Binding index of a bindable tag; bindingCount for any other.
  virtual std::uint16_t ParameterIndex(std::uint32_t tag);

  // Element operations.
  void Evaluate() override;
  bool IsTreeNode() const override { return true; }
  std::int32_t SetParameter(std::uint32_t tag, std::uint32_t size, const void* data) override;
  std::int32_t SetLink(std::uint32_t tag, TNObject* object) override;
  std::int32_t GetParameter(std::uint32_t tag, std::uint32_t size, void* buffer) override;
  // The object is not retained for the caller.
  std::int32_t GetLink(std::uint32_t tag, TNObject** object) override;

  // As GetParameter / GetLink, a non-zero status thrown.
  void ReadParameter(std::uint32_t tag, std::uint32_t size, void* buffer);
  void ReadLink(std::uint32_t tag, TNObject** object);
  // 0, 29 for a tag that is not bindable, or Validate's refusal.
  std::int32_t BindParameter(std::uint32_t tag, std::uint32_t sourceTag, std::uint16_t sourceNode);
  // Clears every binding that reads from node `sourceNode`.
  void UnbindSource(std::uint16_t sourceNode) noexcept;
  void TraceRows(std::int32_t, std::int32_t, std::int32_t) noexcept {}

  std::uint16_t PortCount() const noexcept { return portCount_; }
  TNElement* Port(std::uint16_t i) const noexcept { return i < portCount_ ? ports_[i] : nullptr; }
  // Stores an element the node made (the node frees it when it goes).
  void SetPort(std::uint16_t i, TNElement* element);
  // Frees the element in port i now (a failed Prepare drops what it made).
  void FreePort(std::uint16_t i);
  // Steps of a node's Prepare: the element goes into port i (the node frees
  // it from then on), is connected with `inputs` and the node's own tile
  // cache (a non-zero status thrown), and its output 0 becomes the node's
  // output link 0x8041 unless `publish` is false. Answers the element's
  // outputs, which the element owns.
  TNObjectArray* ConnectPort(std::uint16_t i, TNElement* element, TNObjectArray* inputs, bool publish = true);
  // Runs `body` (reading parameters, making and connecting elements) unless
  // the node is prepared; then counts `reporting` progress-reporting
  // elements and marks the node prepared. A failure frees the ports filled
  // meanwhile and comes back as its status, not thrown, so that 31 makes the
  // tree try again in its next pass. An output published meanwhile is
  // taken back.
  template <class Body>
  std::int32_t PrepareWith(std::uint16_t reporting, Body&& body);
  std::uint16_t BindingCount() const noexcept { return bindingCount_; }
  const TNBinding* Bindings() const noexcept { return bindings_; }

  TNTileCache* ownTileCache = nullptr;   // output images keep their bands here
  TNTileCache* treeTileCache = nullptr;  // the tree's type-1 cache, for work images
  TNTree* tree = nullptr;
  TNAttributeList* attributes = nullptr;  // own parameter values
  TNObjectArray* links = nullptr;         // linked objects at LinkPort(tag)
  std::uint8_t prepared = 0;
  std::int32_t kind = TN_NODE_UNSET;
  std::int32_t cacheType = 0;

 protected:
  // Releases links, attributes and ports; the last failure of a port is
  // passed on after every port was tried.
  void Dispose() override;

 private:
  std::uint16_t ReleaseAll() noexcept;
  std::vector<bool> PortsInUse() const;
  // The object on the output link, or null (also for a class without one).
  TNRefObject* OutputLink() noexcept;
  void RestoreOutputLink(TNRefObject* previous) noexcept;
  void FreePortsFilledSince(const std::vector<bool>& before) noexcept;
  void CountReporting(std::uint16_t reporting) noexcept;
  std::int32_t FollowBinding(const TNBinding& b, std::uint32_t size, void* buffer, TNObject** object);

  std::uint16_t portCount_ = 0;
  TNElement** ports_ = nullptr;
  std::uint16_t bindingCount_ = 0;
  TNBinding* bindings_ = nullptr;
};

template <class Body>
std::int32_t TNNode::PrepareWith(std::uint16_t reporting, Body&& body) {
  if (prepared) return 0;
  const std::vector<bool> before = PortsInUse();
  TNRefObject* output = OutputLink();
  TNRef<TNRefObject> hold(output);
  try {
    body();
  } catch (const TNException& e) {
    // The output goes first: its image must not outlive its producer.
    RestoreOutputLink(output);
    FreePortsFilledSince(before);
    return e.Code();
  }
  CountReporting(reporting);
  prepared = 1;
  return 0;
}

// Makes the node of a kind with (tree, treeCache, ownCache); kind 15 with the
// tree alone. Kinds without a node class are 76. The kind is recorded.
// Defined with the node classes (nodes/node_factory.cpp).
TNNode* CreateNode(TNTree* tree, std::int32_t kind, TNTileCache* treeCache, TNTileCache* ownCache);
// Class identifier of a kind's nodes; 32 for a kind above 24 or one whose
// class answers no tree identifier.
std::uint16_t NodeClassId(std::int32_t kind);

// Test seam: a maker asked before the built-in table; null falls through.
using TNNodeMaker = TNNode* (*)(TNTree* tree, std::int32_t kind, TNTileCache* treeCache, TNTileCache* ownCache);
void TNSetNodeMakerForTesting(TNNodeMaker maker) noexcept;
