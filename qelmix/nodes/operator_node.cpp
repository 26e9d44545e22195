/*
 * Helpers for nodes that wrap one operator. They read an optional link, build a fixed link and an
 * inputs array, connect an operator with cleanup when building its inputs fails, and read an
 * image's channel size.
 */
#include "nodes/operator_node.h"

#include "foundation/tn_plane.h"

TNObject* TNOperatorNode::OptionalLink(std::uint32_t tag) {
  TNObject* object = nullptr;
  // Only status 0 yields the object. A not-ready binding is rethrown so the prepare is abandoned
  // and retried, and any other status counts as not given.
  const std::int32_t status = GetLink(tag, &object);
  if (status == TN_NOT_READY) TNThrow(TN_NOT_READY);
  return status == 0 ? object : nullptr;
}

TNRef<TNLink> TNOperatorNode::FixedLink(std::initializer_list<TNFixedValue> values) {
  // Adopt takes the new link's initial reference. If a SetAttribute fails, the throw leaves the
  // TNRef to release the link.
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(new TNLink(TN_LINK_FIXED));
  for (const TNFixedValue& v : values) TNThrowIfError(link->SetAttribute(v.tag, v.size, v.data, false));
  return link;
}

TNObjectArray* TNOperatorNode::InputArray(std::initializer_list<TNObject*> inputs) {
  TNObjectArray* array = new TNObjectArray;
  try {
    std::uint32_t i = 0;
    // The index advances for nulls too, so each object lands at its position in the list and null
    // entries stay empty slots.
    for (TNObject* object : inputs) {
      if (object != nullptr) {
        auto* ref = dynamic_cast<TNRefObject*>(object);
        if (ref == nullptr) TNThrow(TN_WRONG_CLASS);
        array->SetAt(ref, i);
      }
      ++i;
    }
  } catch (...) {
    TNObject::DestroyQuietly(array);
    throw;
  }
  return array;
}

// If InputArray throws, the operator has not been handed over, so it is destroyed here when it is
// a TNObject. Errors from that destruction are swallowed so the original exception propagates.
TNObject* TNOperatorNode::ConnectOperator(std::uint16_t port, TNElement* op, std::initializer_list<TNObject*> inputs) {
  TNObjectArray* array = nullptr;
  try {
    array = InputArray(inputs);
  } catch (...) {
    // The operator has not been handed anything yet.
    try {
      if (auto* object = dynamic_cast<TNObject*>(op)) TNObject::Destroy(object);
    } catch (...) {
    }
    throw;
  }
  // The operator takes the array over when it connects.
  TNObjectArray* outputs = ConnectPort(port, op, array, false);
  TNObject* output = outputs ? outputs->GetAt(0) : nullptr;
  if (output == nullptr) TNThrow(TN_MISSING);
  return output;
}

void TNChannelSize(const TNImage* image, std::uint32_t* width, std::uint32_t* height) {
  std::uint8_t raw[kTNChannelDescLength];
  // The channel description is required, and a failed read throws with its status.
  TNThrowIfError(image->GetAttribute(TN_TAG_CHANNEL_DESC, sizeof raw, raw));
  const TNChannelDesc desc = TNChannelDesc::Decode(raw);
  *width = desc.width;
  *height = desc.height;
}
