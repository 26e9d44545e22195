// Status codes, the library's exception and the library-wide last-error record.
//
// API:
//   TNStatus s(code);  s.Code();  s.SetLastError(detail, text);
//   TNException e(status);  e.Status();  e.Code();     // thrown by value
//   TNLastError::Set(code, detail, text);  TNLastError::Clear();
//   TNLastError::Code() / Detail() / Text() / StatusCount()
//   TNThrowStatus(code, detail, text)  -> sets the last error, throws code
//   TNThrow(code)                      -> throws without touching the record
//   TNThrowIfError(status)             -> throws when the code is not 0
//   TNBriefClass(code)                 -> 0..18; 17 for codes outside 0..232
//   TN_* status codes and TN_DETAIL_* detail numbers below.
#pragma once

#include <cstdint>

class TNObject;

// Status codes raised by the library (low 16 bits of a TNStatus).
enum : std::uint16_t {
  TN_OK = 0,
  TN_OUT_OF_MEMORY = 14,
  TN_BAD_MAGIC = 19,
  TN_SWAP_HEADER_WRITE = 20,
  TN_FILE_OPEN = 21,
  TN_NOT_SUPPORTED = 22,
  TN_MISSING = 23,          // required input, link, owner, node or image
  TN_WRONG_CLASS = 24,
  TN_ATTR_ABSENT = 25,
  TN_ATTR_LENGTH = 27,
  TN_ATTR_READONLY = 28,
  TN_PARAM_RANGE = 29,
  TN_NOT_READY = 31,
  TN_INDEX_RANGE = 32,
  TN_SAMPLE_TYPE = 33,
  TN_CHANNELS = 34,
  TN_IMAGE_MISMATCH = 35,
  TN_COLOUR_SPACE = 36,
  TN_NOT_INITIALISED_DATA = 37,
  TN_PIXEL_LAYOUT = 48,
  TN_PIXEL_PRECISION = 49,
  TN_DESC_MARKER = 53,
  TN_OUTSIDE_PLANE = 54,
  TN_FIELD_NOT_ZERO = 55,
  TN_BAND_TWICE = 57,
  TN_INSTRUCTION_RULE = 64,
  TN_DATA_FILE = 65,
  TN_SHORT_READ = 66,
  TN_SHORT_WRITE = 67,
  TN_DATA_LOCATION = 79,
  TN_WINDOW_SIZES = 95,
  TN_SIZE_ZERO = 150,
  TN_SIZE_TOO_LARGE = 151,
  TN_NO_PRODUCER = 152,
  TN_STATUS_TEXT = 154,
  TN_NOT_SETTLED = 159,
  TN_NOT_ONE_RECORD = 164,
  TN_NULL_ARGUMENT = 181,
  TN_NULL_HANDLE = 182,
  TN_NOT_INITIALISED = 183,
  TN_VALUE_RANGE = 188,
  TN_EXISTS_OR_MISSING = 189,
  TN_SEEK = 190,
  TN_SWAP_DELETE = 191,
  TN_FILE_CLOSE = 192,
  TN_STRIP_LAYOUT = 196,
  TN_ALREADY_OPEN = 197,
  TN_NO_FILE_NAME = 198,
  TN_POOL_IN_USE = 199,
  TN_OBJECTS_ALIVE = 200,
  TN_TASK_FAILED = 226,
};

// Detail numbers of the last-error record.
enum : std::int32_t {
  TN_DETAIL_NONE = -2,
  TN_DETAIL_TEXT = -1,
  TN_DETAIL_IMAGE_FILE = 200,
  TN_DETAIL_INSTRUCTION = 201,
  TN_DETAIL_DATA_FILE = 202,
  TN_DETAIL_MAGIC = 203,
  TN_DETAIL_IO = 204,
  TN_DETAIL_PROFILE = 206,
  TN_DETAIL_INSTRUCTION_TEXT = 207,
  TN_DETAIL_OUTPUT_FILE = 209,
  TN_DETAIL_PROFILE_TAG = 210,
  TN_DETAIL_SIGNATURE = 211,
  TN_DETAIL_POOL_SETTING = 456,
  TN_DETAIL_POOL_PREALLOC = 608,
};

// One 32-bit status word; the code is its low 16 bits.
class TNStatus {
 public:
  constexpr TNStatus(std::uint32_t code = 0, std::uint32_t a = 0, std::uint32_t b = 0)
      : word_(code | a | b) {}
  constexpr std::uint16_t Code() const { return static_cast<std::uint16_t>(word_ & 0xFFFFu); }
  constexpr std::uint32_t Word() const { return word_; }
  // Writes the last-error record with this status's code.
  void SetLastError(std::int32_t detail, const char* text) const;

 private:
  std::uint32_t word_;
};

// The one exception type of the library. It may own a detail object; copies
// never do (only the status travels).
class TNException {
 public:
  explicit TNException(TNStatus status, TNObject* detail = nullptr) : detail_(detail), status_(status) {}
  TNException(const TNException& other) : detail_(nullptr), status_(other.status_) {}
  TNException& operator=(const TNException& other);
  virtual ~TNException();

  TNStatus Status() const { return status_; }
  std::uint16_t Code() const { return status_.Code(); }
  const TNObject* Detail() const { return detail_; }

 private:
  TNObject* detail_;
  TNStatus status_;
};

// The library-wide record of the last failure. One thread at a time uses the
// library, so it takes no lock.
class TNLastError {
 public:
  static constexpr int kTextSize = 64;  // 63 characters and the NUL

  static void Set(std::int32_t code, std::int32_t detail, const char* text);
  static void Clear();
  static std::int32_t Code();
  static std::int32_t Detail();
  static const char* Text();
  static std::int32_t StatusCount();
};

constexpr int kTNStatusCount = 233;
// Brief class (0..18) of a status code; 17 for any code outside 0..232.
std::int32_t TNBriefClass(std::int64_t code);
// The table itself, kTNStatusCount entries.
const std::int32_t* TNBriefTable();

[[noreturn]] void TNThrowStatus(std::uint32_t code, std::int32_t detail, const char* text);
[[noreturn]] void TNThrow(std::uint32_t code);
inline void TNThrowIfError(TNStatus status) {
  if (status.Code() != 0) throw TNException(status);
}
