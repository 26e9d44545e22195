/*
 * Holds retained pointers to reference-counted objects in a zero-filled pool block that grows in
 * steps of four, so unused slots read as null. Copies take their own references, and Empty,
 * reached from both the destructor and the disposing step, clears the array.
 */
#include "foundation/tn_objectarray.h"

#include <cstring>

#include "foundation/tn_pool.h"

TNObjectArray::TNObjectArray(const TNObjectArray& other) : TNObject(other) {
  if (other.capacity_ == 0) return;
  elements_ = static_cast<TNRefObject**>(
      TNPoolAlloc(TNMainPool, std::size_t{other.capacity_} * sizeof(TNRefObject*), TN_ZERO));
  capacity_ = other.capacity_;
  for (std::uint32_t i = 0; i < capacity_; ++i)
    if (other.elements_[i]) elements_[i] = other.elements_[i]->Retain();
}

TNObjectArray::~TNObjectArray() { Empty(); }

void TNObjectArray::Dispose() {
  std::uint16_t status = Empty();
  if (status != 0) TNThrow(status);
}

std::uint16_t TNObjectArray::Empty() noexcept {
  std::uint16_t last = 0;
  // A failed release does not stop the loop; a non-library exception is recorded as 1.
  for (std::uint32_t i = 0; i < capacity_; ++i) {
    try {
      ReleaseAt(i);
    } catch (const TNException& e) {
      last = e.Code();
    } catch (...) {
      last = 1;
    }
  }
  TNPoolFree(elements_);
  elements_ = nullptr;
  capacity_ = 0;
  return last;
}

void TNObjectArray::SetAt(TNRefObject* object, std::uint32_t index) {
  if (index >= capacity_) {
    // Next multiple of 4 above index, in 64 bits so the top indices cannot wrap.
    std::uint64_t grown = (std::uint64_t{index} + 4) & ~std::uint64_t{3};
    // Index 5 grows to (5+4)&~3 = 8 slots and index 8 to 12; only the top four indices, 4294967292
    // and up, exceed the limit and throw 32.
    if (grown > UINT32_MAX) TNThrow(TN_INDEX_RANGE);
    auto** block = static_cast<TNRefObject**>(
        TNPoolAlloc(TNMainPool, static_cast<std::size_t>(grown) * sizeof(TNRefObject*), TN_ZERO));
    if (capacity_ != 0) std::memcpy(block, elements_, std::size_t{capacity_} * sizeof(TNRefObject*));
    TNPoolFree(elements_);
    elements_ = block;
    capacity_ = static_cast<std::uint32_t>(grown);
  }
  // Growth happens even for a null object, so SetAt(nullptr, i) only reserves slots.
  if (object == nullptr) return;
  TNRefObject* previous = elements_[index];
  // Retaining before releasing keeps an object stored again at its own slot from reaching count 0.
  elements_[index] = object->Retain();
  // The slot's reference to what it held is given back, or it would never be.
  if (previous) TNRefObject::Release(previous);
}

TNRefObject* TNObjectArray::GetAtOfClass(std::uint32_t index, std::uint16_t classId) const {
  TNRefObject* object = GetAt(index);
  if (object != nullptr && object->ClassId() != classId) TNThrow(TN_WRONG_CLASS);
  return object;
}

void TNObjectArray::ReleaseAt(std::uint32_t index) {
  if (index >= capacity_ || elements_[index] == nullptr) return;
  TNRefObject* object = elements_[index];
  // Cleared before Release, so a throwing disposal leaves no pointer to freed storage behind.
  elements_[index] = nullptr;
  TNRefObject::Release(object);
}
