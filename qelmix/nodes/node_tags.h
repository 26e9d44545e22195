// The tag table of a node class: what each tag is (an object on a link or a
// parameter of one size), its link slot and its binding index. TNTableNode
// answers Validate, LinkPort and ParameterIndex from such a table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/tn_node.h"

struct TNNodeTag {
  std::uint32_t tag;
  std::uint32_t size;     // 0: an object on a link, any size
  std::int16_t linkSlot;  // -1: none
  std::int16_t binding;   // -1: not bindable
};

class TNTableNode : public TNNode {
 public:
  template <std::size_t N>
  TNTableNode(const TNNodeTag (&table)[N], std::uint16_t portCount, std::uint16_t bindingCount, TNTree* tree,
              TNTileCache* treeCache, TNTileCache* ownCache)
      : TNNode(portCount, bindingCount, tree, treeCache, ownCache), table_(table), tagCount_(N) {}

  // 0 for a listed link tag (any size) or parameter of its size, 27 for a
  // parameter of another size, 29 for a tag not listed.
  std::int32_t Validate(std::uint32_t tag, std::uint32_t size) override;
  // 23 (no detail) for a tag without a link slot.
  std::uint32_t LinkPort(std::uint32_t tag) override;
  std::uint16_t ParameterIndex(std::uint32_t tag) override;

 private:
  const TNNodeTag* Find(std::uint32_t tag) const noexcept;

  const TNNodeTag* table_;
  std::size_t tagCount_;
};
