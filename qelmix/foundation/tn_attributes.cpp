/*
 * Keeps a list's attributes in an unbalanced binary search tree ordered by tag, each node one
 * main-pool block with its data right after the header. Slot finds the link that holds a tag, or
 * where it would be inserted, so Find, Set, Remove and MakeReadOnly share one descent. Set builds
 * a fresh node and swaps it into that link, and the copy constructor rebuilds a list by listing
 * the source's tags and setting each again. FreeAll and ListTags walk the tree without recursion.
 */
#include "foundation/tn_attributes.h"

#include <cstring>

#include "foundation/tn_pool.h"

namespace {

struct TagLength {
  std::uint32_t first;
  std::uint32_t last;
  std::int32_t length;
};

// The library's tag table. Tags 0x803a has a second, 8-byte use by the layout
// node and its calculator; the table gives the SHM calculator's 16.
constexpr TagLength kTagTable[] = {
    {0x8001, 0x8001, 4},   {0x8002, 0x8002, 4},    {0x8003, 0x8003, 1},   {0x8004, 0x8004, 4},
    {0x8005, 0x8005, 4},   {0x8006, 0x8006, 8},    {0x800e, 0x800e, 16},  {0x800f, 0x800f, 28},
    {0x8012, 0x8012, 4},   {0x8013, 0x8013, 4},    {0x801c, 0x801c, 1},   {0x801d, 0x801d, 256},
    {0x801e, 0x801e, 4},   {0x801f, 0x801f, 1},    {0x8020, 0x8020, 4},
    {0x8021, 0x8021, static_cast<std::int32_t>(kTNBalanceParamsLength)},
    {0x8022, 0x8022, 80},  {0x8023, 0x8023, 8},    {0x8024, 0x8024, 8},   {0x8025, 0x8025, 12},
    {0x8026, 0x8026, 36},  {0x8028, 0x8028, 40},   {0x8034, 0x8037, 4},   {0x8038, 0x8038, 20},
    {0x8039, 0x8039, 28},  {0x803a, 0x803a, 16},   {0x803c, 0x803c, 1},   {0x803d, 0x803e, kTNObjectTag},
    {0x8041, 0x8041, kTNObjectTag},                {0x8050, 0x8052, kTNObjectTag},
    {0x8053, 0x8053, 12},  {0x8054, 0x8055, 1},    {0x8056, 0x8057, 4},   {0x8058, 0x8058, 12},
    {0x8059, 0x8059, 28},  {0x805a, 0x805a, 4},    {0x805b, 0x805b, 8},   {0x805c, 0x805c, kTNObjectTag},
    {0x805d, 0x805f, 40},  {0x8060, 0x8060, 2144}, {0x8061, 0x8062, 256}, {0x8063, 0x8065, 4},
    {0x8066, 0x8066, 4},   {0x8067, 0x8069, 4},    {0x806a, 0x806b, 8},   {0x806c, 0x806c, kTNObjectTag},
    {0x806d, 0x806d, 40},  {0x806e, 0x806e, 4},    {0x806f, 0x8070, 1},   {0x8071, 0x8071, 14},
    {0x8072, 0x8072, 4},   {0x8073, 0x8073, 24},   {0x8074, 0x8074, 8},   {0x8075, 0x8075, 1},
    {0x8076, 0x8076, 100}, {0x8077, 0x8077, 12},   {0x8078, 0x8078, 8},   {0x8079, 0x8079, 1},
    {0x807a, 0x807a, 28},  {0x807b, 0x807b, 28},   {0x807d, 0x807d, 12},  {0x807e, 0x807e, 4},
    {0x8080, 0x8080, 12},
    {0x8086, 0x8086, 12},  {0x9388, 0x938f, 52},
};

}  // namespace

// A linear scan over ranges where the first range holding the tag answers: 0x8035 lies in
// 0x8034..0x8037 and gets 4.
std::int32_t TNAttributeTagLength(std::uint32_t tag) {
  for (const TagLength& entry : kTagTable)
    if (tag >= entry.first && tag <= entry.last) return entry.length;
  return kTNUnknownTag;
}

TNAttributeList::TNAttributeList(const TNAttributeList& source) : TNObject(source) {
  if (source.count_ == 0) return;
  // Sized for all of the source's tags, so ListTags below returns every one of them.
  TNPoolBlock tags(TNScratchPool, std::size_t{source.count_} * sizeof(std::uint32_t), TN_ZERO);
  std::uint32_t n = source.ListTags(tags.As<std::uint32_t>(), source.count_);
  try {
    for (std::uint32_t i = 0; i < n; ++i) {
      const TNAttribute* node = source.Find(tags.As<std::uint32_t>()[i]);
      // Passed as replaceable, so fixed attributes of the source become replaceable in the copy.
      Set(node->tag, node->length, node->Data(), true);
    }
  } catch (...) {
    // The failure keeps its own status (a heap status); the partial copy goes.
    FreeAll();
    throw;
  }
}

TNAttributeList::~TNAttributeList() { FreeAll(); }

void TNAttributeList::FreeAll() noexcept {
  // Rotates left children up so the walk needs no stack, however deep the
  // unbalanced tree is.
  TNAttribute* node = root_;
  // A rotation lifts a left child above its parent: with root A and left child B, A takes B's
  // right subtree as its left and becomes B's right child. A node with no left child is freed and
  // the walk goes on to its right, so nodes go in tag order, each once.
  while (node) {
    if (node->left) {
      TNAttribute* left = node->left;
      node->left = left->right;
      left->right = node;
      node = left;
    } else {
      TNAttribute* right = node->right;
      TNPoolFree(node);
      node = right;
    }
  }
  root_ = nullptr;
  count_ = 0;
  total_ = 0;
}

TNAttribute** TNAttributeList::Slot(std::uint32_t tag) const noexcept {
  auto** link = const_cast<TNAttribute**>(&root_);
  while (*link && (*link)->tag != tag) link = tag < (*link)->tag ? &(*link)->left : &(*link)->right;
  return link;
}

const TNAttribute* TNAttributeList::Find(std::uint32_t tag) const noexcept { return *Slot(tag); }

std::int32_t TNAttributeList::Get(std::uint32_t tag, std::uint32_t length, void* buffer) const {
  const TNAttribute* node = Find(tag);
  if (node == nullptr) return TN_ATTR_ABSENT;
  // A different stored length is refused without copying; a length-0 attribute is found without
  // any buffer.
  if (node->length != length) return TN_ATTR_LENGTH;
  if (length != 0) {
    if (buffer == nullptr) TNThrow(TN_NULL_ARGUMENT);
    std::memcpy(buffer, node->Data(), length);
  }
  return 0;
}

std::int32_t TNAttributeList::Set(std::uint32_t tag, std::uint32_t length, const void* data, bool replaceable) {
  if (length != 0 && data == nullptr) TNThrow(TN_NULL_ARGUMENT);
  TNAttribute** link = Slot(tag);
  TNAttribute* old = *link;
  // Checked before anything is allocated, so a refusal changes nothing.
  if (old && !old->replaceable) return TN_ATTR_READONLY;
  // count_ is 16-bit, so 65535 attributes is the limit; replacing an existing tag is still allowed
  // there.
  if (old == nullptr && count_ == UINT16_MAX) TNThrow(TN_INDEX_RANGE);
  // In 64 bits: a total of 100 with a 40-byte attribute replaced by 10 bytes gives 70; a sum above
  // UINT32_MAX throws before any change.
  std::uint64_t newTotal = std::uint64_t{total_} + length - (old ? old->length : 0);
  if (newTotal > UINT32_MAX) TNThrow(TN_INDEX_RANGE);

  // Allocated before the old node is freed, so a failing allocation leaves the list as it was.
  auto* node = static_cast<TNAttribute*>(TNPoolAlloc(TNMainPool, sizeof(TNAttribute) + length, TN_ZERO));
  node->length = length;
  node->tag = tag;
  node->replaceable = replaceable ? 1 : 0;
  if (length != 0) std::memcpy(node->Data(), data, length);
  if (old) {
    // The new node inherits the old one's children, so the tree keeps its shape and order.
    node->left = old->left;
    node->right = old->right;
    TNPoolFree(old);
  } else {
    ++count_;
  }
  *link = node;
  total_ = static_cast<std::uint32_t>(newTotal);
  return 0;
}

void TNAttributeList::Remove(std::uint32_t tag) noexcept {
  TNAttribute** link = Slot(tag);
  TNAttribute* node = *link;
  if (node == nullptr) return;
  --count_;
  total_ -= node->length;
  TNAttribute* replacement;
  if (node->right && node->right->left) {
    // The leftmost node of the right subtree takes the node's place.
    TNAttribute* parent = node->right;
    replacement = parent->left;
    while (replacement->left) {
      parent = replacement;
      replacement = replacement->left;
    }
    // The leftmost node has no left child; its right subtree takes its place under its parent
    // before it moves up.
    parent->left = replacement->right;
    replacement->left = node->left;
    replacement->right = node->right;
  } else if (node->right) {
    // A right child with no left child is the successor itself and only needs the node's left
    // subtree.
    replacement = node->right;
    replacement->left = node->left;
  } else {
    // Without a right subtree the left one, possibly null, moves up.
    replacement = node->left;
  }
  *link = replacement;
  TNPoolFree(node);
}

void TNAttributeList::MakeReadOnly(std::uint32_t tag) noexcept {
  // Once fixed, Set refuses the tag until Remove deletes it.
  if (TNAttribute* node = *Slot(tag)) node->replaceable = 0;
}

std::uint32_t TNAttributeList::ListTags(std::uint32_t* tags, std::uint32_t n) const {
  if (root_ == nullptr || n == 0) return 0;
  // Iterative post-order; the stack never holds more than the node count.
  TNPoolBlock stackBlock(TNScratchPool, std::size_t{count_} * sizeof(TNAttribute*));
  auto** stack = stackBlock.As<const TNAttribute*>();
  std::size_t depth = 0;
  std::uint32_t written = 0;
  const TNAttribute* node = root_;
  const TNAttribute* lastVisited = nullptr;
  // Stops as soon as n tags are written, leaving the rest unlisted.
  while ((node || depth) && written < n) {
    if (node) {
      stack[depth++] = node;
      node = node->left;
      continue;
    }
    const TNAttribute* top = stack[depth - 1];
    // lastVisited tells a return from the right subtree apart from a first visit, so the right
    // side is not entered twice.
    if (top->right && top->right != lastVisited) {
      node = top->right;
    } else {
      tags[written++] = top->tag;
      lastVisited = top;
      --depth;
    }
  }
  return written;
}
