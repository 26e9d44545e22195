/*
 * Keeps an owned link on its owner element's list of links, and hands Update and readiness of
 * owner-computed links to that owner. The destructor unlinks the link from that list before it
 * goes.
 */
#include "foundation/tn_link.h"

#include "foundation/tn_element.h"

TNLink::TNLink(const TNLink& other)
    : TNRefObject(other), attributes_(other.attributes_), kind_(other.kind_), index_(other.index_) {}

TNLink::~TNLink() { Detach(); }

void TNLink::Detach() noexcept {
  if (owner_ == nullptr) return;
  // A pointer to the previous next-field lets the head and any later link be unlinked by the same
  // step.
  for (TNLink** link = &owner_->ownedLinks_; *link; link = &(*link)->nextOwned_) {
    if (*link == this) {
      *link = nextOwned_;
      break;
    }
  }
  owner_ = nullptr;
  nextOwned_ = nullptr;
}

void TNLink::SetOwner(TNElement* owner, std::uint16_t index) noexcept {
  if (owner != owner_) {
    Detach();
    if (owner) {
      nextOwned_ = owner->ownedLinks_;
      owner->ownedLinks_ = this;
      owner_ = owner;
    }
  }
  // The index changes even when the owner stays the same.
  index_ = index;
}

void TNLink::Update() {
  if (kind_ == TN_LINK_FIXED) return;
  if (owner_ == nullptr) TNThrow(TN_MISSING);
  owner_->UpdateLink(index_);
}

bool TNLink::IsReady() {
  if (kind_ == TN_LINK_FIXED) return true;
  if (owner_ == nullptr) TNThrow(TN_MISSING);
  return owner_->CanUpdateLink(index_);
}
