// The library's collection of reference-counted objects: it retains what it
// stores, grows in steps of four slots and checks classes on typed fetches.
//
// API: SetAt(object, index), GetAt(index), GetAtOfClass(index, classId) (24 for
// another class), GetAtAs<T>(index), ReleaseAt(index), Capacity().
// Destroying it through TNObject::Destroy releases every element and rethrows
// the last failure of those releases after the array is gone.
#pragma once

#include <cstdint>

#include "foundation/tn_object.h"

class TNObjectArray : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_OBJECT_ARRAY;

  TNObjectArray() noexcept = default;
  ~TNObjectArray() override;
  // A copy holds its own block and its own references to the same elements.
  TNObjectArray(const TNObjectArray& other);
  TNObjectArray& operator=(const TNObjectArray&) = delete;

  TNObject* Clone() const override { return new TNObjectArray(*this); }
  std::uint16_t ClassId() const override { return kClassId; }

  // Retains the object and stores it at index, growing to the next multiple
  // of 4 above index. A null object stores nothing. An object it replaces is
  // released. A heap failure leaves the array unchanged.
  void SetAt(TNRefObject* object, std::uint32_t index);
  // Null for an empty slot or an index at or beyond the capacity.
  TNRefObject* GetAt(std::uint32_t index) const noexcept {
    return index < capacity_ ? elements_[index] : nullptr;
  }
  // As GetAt, but another class than classId throws 24.
  TNRefObject* GetAtOfClass(std::uint32_t index, std::uint16_t classId) const;
  template <class T>
  T* GetAtAs(std::uint32_t index) const {
    return static_cast<T*>(GetAtOfClass(index, T::kClassId));
  }
  // Releases the element there and empties the slot.
  void ReleaseAt(std::uint32_t index);
  std::uint32_t Capacity() const noexcept { return capacity_; }

 protected:
  void Dispose() override;

 private:
  // Releases every element, frees the block; answers the last failure's
  // status (0 when none).
  std::uint16_t Empty() noexcept;

  std::uint32_t capacity_ = 0;
  TNRefObject** elements_ = nullptr;
};
