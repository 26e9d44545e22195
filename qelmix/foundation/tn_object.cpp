/*
 * Out-of-line parts of the object root: the live count, generic clone, two-step destroy, release,
 * and region size truncation.
 */
#include "foundation/tn_object.h"

#include <cmath>
#include <limits>
#include <typeinfo>

// Both TNObject constructors raise it and the destructor lowers it, so copies are counted too.
std::int32_t TNObject::LiveCount = 0;

TNObject* TNObject::Clone() const {
  // Only a plain TNObject can be copied generically; subclasses override.
  if (ClassId() == TN_CLASS_OBJECT && typeid(*this) == typeid(TNObject)) return new TNObject(*this);
  // A subclass without its own Clone lands here, even one that kept the base ClassId, since typeid
  // tells it apart.
  TNThrow(TN_NOT_SUPPORTED);
}

void TNObject::Destroy(TNObject* object) {
  if (object == nullptr) return;
  try {
    object->Dispose();
  } catch (...) {
    delete object;
    throw;
  }
  delete object;
}

void TNObject::DestroyQuietly(TNObject* object) noexcept {
  try {
    Destroy(object);
  } catch (...) {
  }
}

void TNRefObject::Release(TNRefObject* object) {
  if (object == nullptr) return;
  if (--object->refCount_ == 0) TNObject::Destroy(object);
}

namespace {
// Float to integer by truncation, kept inside the 32-bit range.
std::int32_t Truncate(float v) {
  // NaN maps to 0 and values at or past the 32-bit limits clamp: 3e9f gives 2147483647, while
  // -7.9f truncates to -7.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
}  // namespace

void TNRegion::SetWidth(float w) noexcept {
  width = w;
  intWidth = Truncate(w);
}

void TNRegion::SetHeight(float h) noexcept {
  height = h;
  intHeight = Truncate(h);
}
