// A link carries parameters between elements: a reference-counted attribute
// list with a kind, an index and an optional owner element. Fixed links
// (kind 1) are filled by their maker; owner-computed links (kind 0) ask their
// owner to produce the attributes on Update.
//
// API: TNLink(kind), Attributes(), GetAttribute/SetAttribute, SetOwner(owner,
// index), Update(), IsReady() (both 23 for kind 0 without a live owner),
// SetKind(TN_LINK_FIXED) once the owner has produced the attributes.
#pragma once

#include <cstdint>

#include "foundation/tn_attributes.h"
#include "foundation/tn_object.h"

class TNElement;

enum : std::uint8_t {
  TN_LINK_OWNER_COMPUTED = 0,
  TN_LINK_FIXED = 1,
};

class TNLink : public TNRefObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_LINK;

  explicit TNLink(std::uint8_t kind = TN_LINK_FIXED) noexcept : kind_(kind) {}
  ~TNLink() override;
  // A copy has a copy of the attributes, the kind and index, and no owner.
  TNLink(const TNLink& other);
  TNLink& operator=(const TNLink&) = delete;

  TNObject* Clone() const override { return new TNLink(*this); }
  std::uint16_t ClassId() const override { return kClassId; }

  TNAttributeList& Attributes() noexcept { return attributes_; }
  const TNAttributeList& Attributes() const noexcept { return attributes_; }
  std::int32_t GetAttribute(std::uint32_t tag, std::uint32_t length, void* buffer) const {
    return attributes_.Get(tag, length, buffer);
  }
  std::int32_t SetAttribute(std::uint32_t tag, std::uint32_t length, const void* data, bool replaceable = true) {
    return attributes_.Set(tag, length, data, replaceable);
  }

  std::uint8_t Kind() const noexcept { return kind_; }
  void SetKind(std::uint8_t kind) noexcept { kind_ = kind; }
  std::uint16_t Index() const noexcept { return index_; }
  TNElement* Owner() const noexcept { return owner_; }
  // The owner is not retained; it clears itself from the link when it goes.
  void SetOwner(TNElement* owner, std::uint16_t index) noexcept;

  void Update();
  bool IsReady();

 private:
  friend class TNElement;
  void Detach() noexcept;

  TNAttributeList attributes_;
  std::uint8_t kind_;
  std::uint16_t index_ = 0;
  TNElement* owner_ = nullptr;
  TNLink* nextOwned_ = nullptr;  // in the owner's list of links
};
