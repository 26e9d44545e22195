/*
 * Holds the last-error record, the table that maps a status code to its brief class, and the throw
 * helpers. TNThrowStatus writes the record with the code's low 16 bits before it throws, so a
 * later description can match the record to the thrown status by code. TNThrow leaves the record
 * as it was. The brief-class table is computed at compile time from kRanges.
 */
#include "foundation/tn_status.h"

#include <array>
#include <cstring>

#include "foundation/tn_object.h"

namespace {

// One global instance; text always holds a terminated string of at most kTextSize - 1 characters.
struct LastErrorRecord {
  std::int32_t code;
  std::int32_t detail;
  char text[TNLastError::kTextSize];
  std::int32_t statusCount;
};

// Set when the library is loaded: cleared, status count = table size.
LastErrorRecord gLastError = {0, TN_DETAIL_NONE, {0}, kTNStatusCount};

struct ClassRange {
  std::int16_t first;
  std::int16_t last;
  std::int8_t briefClass;
};

// Codes not listed belong to class 1 (general failure).
constexpr ClassRange kRanges[] = {
    {0, 0, 0},       {14, 14, 2},     {19, 19, 3},     {66, 66, 3},     {82, 87, 3},
    {162, 163, 3},   {166, 173, 3},   {20, 20, 4},     {67, 67, 4},     {88, 94, 4},
    {155, 155, 4},   {174, 174, 4},   {21, 21, 5},     {65, 65, 5},     {139, 139, 5},
    {145, 145, 5},   {161, 161, 5},   {197, 198, 5},   {22, 22, 6},     {50, 52, 7},
    {56, 56, 7},     {103, 112, 7},   {140, 140, 7},   {157, 158, 7},   {193, 193, 7},
    {79, 79, 8},     {202, 202, 8},   {146, 151, 9},   {175, 180, 9},   {156, 156, 10},
    {165, 165, 11},  {183, 183, 12},  {190, 190, 13},  {191, 191, 14},  {192, 192, 15},
    {205, 217, 16},  {38, 38, 17},    {64, 64, 18},    {227, 228, 18},
};

// Every entry starts at 1, and each range then overwrites its codes, so a later range wins where
// two overlap. A range reaching kTNStatusCount or beyond would stop the constant evaluation from
// compiling.
constexpr std::array<std::int32_t, kTNStatusCount> MakeBriefTable() {
  std::array<std::int32_t, kTNStatusCount> table{};
  for (auto& entry : table) entry = 1;
  for (const ClassRange& r : kRanges)
    for (int code = r.first; code <= r.last; ++code) table[code] = r.briefClass;
  return table;
}

constexpr std::array<std::int32_t, kTNStatusCount> kBriefTable = MakeBriefTable();

}  // namespace

void TNStatus::SetLastError(std::int32_t detail, const char* text) const {
  TNLastError::Set(Code(), detail, text);
}

// Like the copy constructor, this drops any detail object this exception owned and keeps only the
// status, so no detail object is ever owned twice.
TNException& TNException::operator=(const TNException& other) {
  if (this != &other) {
    TNObject::DestroyQuietly(detail_);
    detail_ = nullptr;
    status_ = other.status_;
  }
  return *this;
}

TNException::~TNException() { TNObject::DestroyQuietly(detail_); }

void TNLastError::Set(std::int32_t code, std::int32_t detail, const char* text) {
  gLastError.code = code;
  gLastError.detail = detail;
  // strnlen caps the copy so that text[n] stays inside the array: 100 characters give n = 63 and a
  // NUL at text[63]. Null or empty text leaves an empty string.
  std::size_t n = text ? strnlen(text, kTextSize - 1) : 0;
  if (n) std::memcpy(gLastError.text, text, n);
  gLastError.text[n] = '\0';
}

void TNLastError::Clear() { Set(0, TN_DETAIL_NONE, nullptr); }
std::int32_t TNLastError::Code() { return gLastError.code; }
std::int32_t TNLastError::Detail() { return gLastError.detail; }
const char* TNLastError::Text() { return gLastError.text; }
std::int32_t TNLastError::StatusCount() { return gLastError.statusCount; }

std::int32_t TNBriefClass(std::int64_t code) {
  // Negative codes and codes past the table, both possible with the 64-bit argument, get class 17.
  if (code < 0 || code >= kTNStatusCount) return 17;
  return kBriefTable[static_cast<std::size_t>(code)];
}

const std::int32_t* TNBriefTable() { return kBriefTable.data(); }

void TNThrowStatus(std::uint32_t code, std::int32_t detail, const char* text) {
  // Only the low 16 bits are stored, as TNStatus::Code returns, so the record's code equals the
  // thrown exception's Code().
  TNLastError::Set(static_cast<std::int32_t>(code & 0xFFFFu), detail, text);
  throw TNException(TNStatus(code));
}

void TNThrow(std::uint32_t code) { throw TNException(TNStatus(code)); }
