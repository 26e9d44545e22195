// Attribute lists: 32-bit tags mapped to blocks of a fixed length, each
// replaceable or fixed. Readers name the exact length they expect; the tag
// table (TNAttributeTagLength) is the definition of each tag's length.
//
// API: Get(tag, length, buffer) -> 0 / 25 absent / 27 other length (buffer
// untouched); Set(tag, length, data, replaceable) -> 0 / 28 fixed; Has, Find,
// Remove, MakeReadOnly, ListTags (post-order), Count, TotalLength.
// Heap failures are thrown and leave the list unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/tn_object.h"

// Tags used across the library.
enum : std::uint32_t {
  TN_TAG_DESC_MARKER = 0x8001,
  TN_TAG_COLOUR_SPACE = 0x8002,
  TN_TAG_CHANNEL_COUNT = 0x8003,
  TN_TAG_FILE_PROPERTY = 0x8004,
  TN_TAG_RESOLUTION_UNIT = 0x8005,
  TN_TAG_RESOLUTION = 0x8006,
  TN_TAG_FILE_NAME = 0x801d,
  TN_TAG_FILE_FORMAT = 0x801e,
  TN_TAG_FILE_OPTION = 0x801f,
  TN_TAG_BALANCE_PARAMS = 0x8021,
  TN_TAG_SHIFT_DESCRIPTOR = 0x8022,
  TN_TAG_TONE_THRESHOLDS = 0x8025,
  TN_TAG_INSTRUCTIONS = 0x8060,
  TN_TAG_CHANNEL_DESC = 0x9388,  // + channel 0..7
};

// Length of the balance parameter record (0x8021) in this 64-bit build: ten
// 16-bit fields, the table pointer at 24, strength at 32, the file-name
// pointer at 40, then colourSelect, colourChoice, fixedShift, useFixedShift;
// 64 bytes with natural alignment. The record's own header must
// static_assert its size against this.
constexpr std::uint32_t kTNBalanceParamsLength = 64;

constexpr std::int32_t kTNObjectTag = 0;    // tag names a link carrying an object
constexpr std::int32_t kTNUnknownTag = -1;  // tag not in the table
// Length of a tag in the library's table, kTNObjectTag or kTNUnknownTag.
std::int32_t TNAttributeTagLength(std::uint32_t tag);

// One attribute: a node of the list's search tree, header and data in one
// pool block.
struct TNAttribute {
  TNAttribute* left;
  TNAttribute* right;
  std::uint32_t length;
  std::uint32_t tag;
  std::uint8_t replaceable;

  unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
  const unsigned char* Data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
};

class TNAttributeList : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_ATTRIBUTE_LIST;

  TNAttributeList() noexcept = default;
  // Deep copy; every attribute of the copy is replaceable.
  TNAttributeList(const TNAttributeList& source);
  TNAttributeList& operator=(const TNAttributeList&) = delete;
  ~TNAttributeList() override;

  TNObject* Clone() const override { return new TNAttributeList(*this); }
  std::uint16_t ClassId() const override { return kClassId; }

  std::int32_t Get(std::uint32_t tag, std::uint32_t length, void* buffer) const;
  std::int32_t Set(std::uint32_t tag, std::uint32_t length, const void* data, bool replaceable = true);
  bool Has(std::uint32_t tag) const noexcept { return Find(tag) != nullptr; }
  const TNAttribute* Find(std::uint32_t tag) const noexcept;
  void Remove(std::uint32_t tag) noexcept;
  void MakeReadOnly(std::uint32_t tag) noexcept;
  // Writes at most n tags in post-order (left, right, node); answers how many.
  std::uint32_t ListTags(std::uint32_t* tags, std::uint32_t n) const;

  std::uint16_t Count() const noexcept { return count_; }
  std::uint32_t TotalLength() const noexcept { return total_; }

 private:
  // Finds the node and the link that points at it (the root link or a child
  // link of its parent).
  TNAttribute** Slot(std::uint32_t tag) const noexcept;
  void FreeAll() noexcept;

  TNAttribute* root_ = nullptr;
  std::uint16_t count_ = 0;
  std::uint32_t total_ = 0;
};
