// Root of every qelmix class: 16-bit class identifier, clone, the library-wide
// live-object count, and the reference-counted base of shared objects.
//
// Destruction has two steps so that cleanup failures can be reported: a
// disposing step that may throw (Dispose), then the noexcept destructor.
// TNObject::Destroy and TNRefObject::Release run both; when Dispose throws
// the storage is still freed and the exception is passed on.
#pragma once

#include <cstdint>

#include "foundation/tn_status.h"

// Class identifiers of the library (ClassId values).
enum TNClassId : std::uint16_t {
  TN_CLASS_OBJECT = 0x1000,
  TN_CLASS_REF_OBJECT = 0x1001,
  TN_CLASS_OBJECT_ARRAY = 0x1002,
  TN_CLASS_POOL = 0x1004,
  TN_CLASS_BUFFER = 0x1005,
  TN_CLASS_SAMPLE_ARRAY = 0x1006,
  TN_CLASS_RESIZE_OPERATOR = 0x2014,
  TN_CLASS_MTF_CALCULATOR = 0x201a,
  TN_CLASS_PROFILE_OBJECT = 0x201d,
  TN_CLASS_SHM_MODEL = 0x201e,
  TN_CLASS_DCT_CALCULATOR = 0x2020,
  TN_CLASS_SHM_CALCULATOR = 0x2021,
  TN_CLASS_BALANCE_TABLE_READER = 0x2024,
  TN_CLASS_LAYOUT_CALCULATOR = 0x2026,
  TN_CLASS_IMAGE = 0x4002,
  TN_CLASS_PLANE = 0x4004,
  TN_CLASS_ATTRIBUTE_LIST = 0x4005,
  TN_CLASS_LINK = 0x4007,
  TN_CLASS_REGION = 0x4009,
  TN_CLASS_POINT = 0x400a,
  TN_CLASS_ROW_WINDOW = 0x400b,
  TN_CLASS_COLMAP_OPERATOR = 0x400d,
  TN_CLASS_COLOUR_TRANSFORM = 0x400e,
  TN_CLASS_DCT8_OPERATOR = 0x400f,
  TN_CLASS_IDCT8_OPERATOR = 0x4010,
  TN_CLASS_ORIENT_OPERATOR = 0x4011,
  TN_CLASS_DCT_WEIGHTS = 0x4013,
  TN_CLASS_COLOR_MATCH = 0x4014,
  TN_CLASS_NOISE_OPERATOR = 0x4019,
  TN_CLASS_READER = 0x401a,
  TN_CLASS_WRITER = 0x401b,
  TN_CLASS_TIFF_FILE = 0x401c,
  TN_CLASS_BALANCE_OPERATOR = 0x401d,
  TN_CLASS_SHM_MATRIX = 0x4020,
  TN_CLASS_AVG8X8_OPERATOR = 0x4021,
  TN_CLASS_TYPCON_OPERATOR = 0x4022,
  TN_CLASS_TONE_REGION_OPERATOR = 0x4023,
  TN_CLASS_PROFILE_CHAIN = 0x4024,
  TN_CLASS_STRIP_BUFFER = 0x4025,
  TN_CLASS_WARP_OPERATOR = 0x4027,
  TN_CLASS_BLOCK_TONE_OPERATOR = 0x4028,
  TN_CLASS_TRANSFORM_OPTIMIZER = 0x402a,
  TN_CLASS_JPEG_FILE = 0x402b,
  TN_CLASS_CONVOLVE_OPERATOR = 0x402c,
  TN_CLASS_MORPH_OPERATOR = 0x402e,
  TN_CLASS_RED_EYE_OPERATOR = 0x402f,
  TN_CLASS_UNSHARP_NODE = 0x4030,
  TN_CLASS_MEDIAN_LUM_NODE = 0x4031,
  TN_CLASS_TREE = 0x5000,
  TN_CLASS_SHM_NODE = 0x5002,
  TN_CLASS_AVG8X8_NODE = 0x5003,
  TN_CLASS_DCT8_NODE = 0x5007,
  TN_CLASS_IDCT8_NODE = 0x5008,
  TN_CLASS_READER_NODE = 0x5009,
  TN_CLASS_WRITER_NODE = 0x500a,
  TN_CLASS_NOISE_NODE = 0x500b,
  TN_CLASS_RESIZE_NODE = 0x500c,
  TN_CLASS_ORIENT_NODE = 0x500e,
  TN_CLASS_BALANCE_NODE = 0x5010,
  TN_CLASS_TYPCON_NODE = 0x5011,
  TN_CLASS_SPECK_NODE = 0x5012,
  TN_CLASS_BLOCK_TONE_NODE = 0x5013,
  TN_CLASS_LAYOUT_NODE = 0x5014,
  TN_CLASS_INSTRUCTION_NODE = 0x5015,
  TN_CLASS_PASS_NODE = 0x5016,
  TN_CLASS_COLMAP_NODE = 0x5017,
  TN_CLASS_PARAMETER_SET = 0x5018,
  TN_CLASS_TASK = 0x5019,
  TN_CLASS_INSTRUCTION_RECORD = 0x501a,
  TN_CLASS_CONVOLVE_NODE = 0x501b,
  TN_CLASS_BMP_FILE = 0x501c,
  TN_CLASS_MORPH_NODE = 0x501d,
  TN_CLASS_SCALE_NODE = 0x501e,
  TN_CLASS_RED_EYE_NODE = 0x501f,
  TN_CLASS_FPX_FILE = 0x5020,
  TN_CLASS_SHIFT_TASK = 0x5021,
};

class TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_OBJECT;

  TNObject() noexcept { ++LiveCount; }
  TNObject(const TNObject&) noexcept { ++LiveCount; }
  TNObject& operator=(const TNObject&) noexcept { return *this; }
  virtual ~TNObject() { --LiveCount; }

  // A new object of the same class. Classes that cannot be copied answer 22.
  virtual TNObject* Clone() const;
  virtual std::uint16_t ClassId() const { return kClassId; }

  // Disposes and frees an object created with new; null does nothing. A
  // failure of the disposing step is rethrown after the storage is freed.
  static void Destroy(TNObject* object);
  // As Destroy, but failures of the disposing step are dropped (for owners
  // that are themselves being torn down without a way to report).
  static void DestroyQuietly(TNObject* object) noexcept;

  // Live objects of the whole library. One thread at a time uses the library.
  static std::int32_t LiveCount;

 protected:
  // Releases what the object holds; may throw. Runs once, before the
  // destructor, when the object is destroyed through Destroy or Release.
  virtual void Dispose() {}
};

// Fetches an object as class T, checked by class identifier: null is 23,
// another class is 24. T names its identifier as T::kClassId.
template <class T>
T* TNObjectCast(TNObject* object) {
  if (object == nullptr) TNThrow(TN_MISSING);
  if (object->ClassId() != T::kClassId) TNThrow(TN_WRONG_CLASS);
  return static_cast<T*>(object);
}

class TNRefObject : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_REF_OBJECT;

  TNRefObject() noexcept : refCount_(1) {}
  // A copy is a new object with its own count.
  TNRefObject(const TNRefObject& other) noexcept : TNObject(other), refCount_(1) {}
  TNRefObject& operator=(const TNRefObject&) noexcept { return *this; }

  std::uint16_t ClassId() const override { return kClassId; }

  TNRefObject* Retain() noexcept {
    ++refCount_;
    return this;
  }
  std::uint32_t RefCount() const noexcept { return refCount_; }

  // Null does nothing; the release that brings the count to 0 disposes and
  // frees the object (a disposing failure is rethrown after the free).
  static void Release(TNRefObject* object);

 private:
  std::uint32_t refCount_;
};

// Retains on copy, releases on destruction; for holders that want RAII.
template <class T>
class TNRef {
 public:
  TNRef() noexcept = default;
  // Adopts a reference the caller already owns.
  static TNRef Adopt(T* object) noexcept {
    TNRef ref;
    ref.object_ = object;
    return ref;
  }
  explicit TNRef(T* object) noexcept : object_(object) {
    if (object_) object_->Retain();
  }
  TNRef(const TNRef& other) noexcept : TNRef(other.object_) {}
  TNRef(TNRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  TNRef& operator=(TNRef other) noexcept {
    T* old = object_;
    object_ = other.object_;
    other.object_ = old;
    return *this;
  }
  ~TNRef() { Reset(); }
  // Lets go; a disposing failure of the last release is dropped.
  void Reset() noexcept {
    T* old = object_;
    object_ = nullptr;
    if (old) {
      try {
        TNRefObject::Release(old);
      } catch (...) {
      }
    }
  }
  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

class TNPoint : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_POINT;

  TNPoint(float x = 0, float y = 0) noexcept : x(x), y(y) {}
  TNPoint(const TNPoint&) noexcept = default;
  TNPoint& operator=(const TNPoint&) noexcept = default;
  TNObject* Clone() const override { return new TNPoint(*this); }
  std::uint16_t ClassId() const override { return kClassId; }
  void Set(float newX, float newY) noexcept {
    x = newX;
    y = newY;
  }

  float x;
  float y;
};

// A rectangle of an image: origin (first column, first row), float size and
// its integer copy (truncated toward zero), which row loops read.
class TNRegion : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_REGION;

  TNRegion(float x = 0, float y = 0, float w = 0, float h = 0) noexcept : origin(x, y) {
    SetWidth(w);
    SetHeight(h);
  }
  TNRegion(const TNRegion& other) noexcept
      : TNObject(other), origin(other.origin.x, other.origin.y) {
    SetWidth(other.width);
    SetHeight(other.height);
  }
  TNRegion& operator=(const TNRegion& other) noexcept {
    origin.Set(other.origin.x, other.origin.y);
    SetWidth(other.width);
    SetHeight(other.height);
    return *this;
  }
  TNObject* Clone() const override { return new TNRegion(*this); }
  std::uint16_t ClassId() const override { return kClassId; }

  void GetOrigin(float& x, float& y) const noexcept {
    x = origin.x;
    y = origin.y;
  }
  void SetOrigin(float x, float y) noexcept { origin.Set(x, y); }
  void SetWidth(float w) noexcept;
  void SetHeight(float h) noexcept;

  TNPoint origin;
  float width = 0;
  float height = 0;
  std::int32_t intWidth = 0;
  std::int32_t intHeight = 0;
};
