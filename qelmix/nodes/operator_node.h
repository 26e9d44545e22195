// The shared steps of the nodes that wrap one pixel operator: typed reads of
// their links, the fixed-parameter link, and connecting the operator into a
// port with its output published on 0x8041.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "foundation/tn_image.h"
#include "foundation/tn_link.h"
#include "foundation/tn_objectarray.h"
#include "nodes/node_tags.h"

// One attribute of a fixed link.
struct TNFixedValue {
  std::uint32_t tag;
  std::uint32_t size;
  const void* data;
};

class TNOperatorNode : public TNTableNode {
 public:
  using TNTableNode::TNTableNode;

 protected:
  // The image on a link: 23 when missing, 24 for another object, the
  // binding's status (31) when its source is not prepared.
  TNImage* ReadImage(std::uint32_t tag) { return ReadAs<TNImage>(tag); }
  template <class T>
  T* ReadAs(std::uint32_t tag) {
    TNObject* object = nullptr;
    ReadLink(tag, &object);
    return TNObjectCast<T>(object);
  }
  // An optional link: null when it is not given; 31 is still thrown, so the
  // node is tried again once the source is prepared.
  TNObject* OptionalLink(std::uint32_t tag);
  // A new kind-1 link holding the values (not replaceable); the caller owns
  // the reference.
  static TNRef<TNLink> FixedLink(std::initializer_list<TNFixedValue> values);
  // A new inputs array holding the objects in order (a null leaves its slot
  // empty; 24 for an object that is not reference-counted). The element
  // that connects with it takes it over.
  static TNObjectArray* InputArray(std::initializer_list<TNObject*> inputs);
  // Connects `op` (made for this node's tree) in port `port` with the
  // objects as its inputs, in order (a null leaves its slot empty). Answers
  // output 0 of the operator, 23 when it has none.
  TNObject* ConnectOperator(std::uint16_t port, TNElement* op, std::initializer_list<TNObject*> inputs);
  // Publishes an object as the node's output 0x8041.
  void PublishOutput(TNObject* output) { SetLink(TN_TAG_NODE_OUTPUT, output); }
};

// Width and height of an image's channel 0.
void TNChannelSize(const TNImage* image, std::uint32_t* width, std::uint32_t* height);
