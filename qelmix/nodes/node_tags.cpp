/*
 * Answers tag queries from the node's fixed table by linear search, where the first match wins. A
 * missing entry becomes a status in Validate, a throw in LinkPort, or BindingCount() in
 * ParameterIndex.
 */
#include "nodes/node_tags.h"

#include "foundation/tn_status.h"

const TNNodeTag* TNTableNode::Find(std::uint32_t tag) const noexcept {
  for (std::size_t i = 0; i < tagCount_; ++i)
    if (table_[i].tag == tag) return &table_[i];
  return nullptr;
}

std::int32_t TNTableNode::Validate(std::uint32_t tag, std::uint32_t size) {
  const TNNodeTag* entry = Find(tag);
  if (entry == nullptr) return TN_PARAM_RANGE;
  // Example: a 20-byte entry rejects 19 bytes with TN_ATTR_LENGTH.
  return entry->size == 0 || entry->size == size ? 0 : TN_ATTR_LENGTH;
}

std::uint32_t TNTableNode::LinkPort(std::uint32_t tag) {
  const TNNodeTag* entry = Find(tag);
  if (entry == nullptr || entry->linkSlot < 0) TNThrow(TN_MISSING);
  return static_cast<std::uint32_t>(entry->linkSlot);
}

std::uint16_t TNTableNode::ParameterIndex(std::uint32_t tag) {
  const TNNodeTag* entry = Find(tag);
  if (entry == nullptr || entry->binding < 0) return BindingCount();
  return static_cast<std::uint16_t>(entry->binding);
}
