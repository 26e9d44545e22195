// The call frame every status-returning export shares: clear the last-error
// record, refuse before initialisation (183), refuse a null handle (182) or a
// null argument (181), then run the operation and turn its exception into
// the status the caller gets. No exception ever leaves an export.
//
//   return TNExportFrame(TN_FRAME_DEFAULT, {TNHandleCheck(task), TNArgCheck(desc)},
//                        [&] { ... });
// The checks run in the order given, so an export that tests its argument
// before its handle lists them that way.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>

#include "qelmix.h"
#include "foundation/tn_export.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_status.h"

enum : unsigned {
  TN_FRAME_CLEAR = 1,       // clear the last-error record on entry
  TN_FRAME_INIT = 2,        // 183 while the library pools do not exist
  TN_FRAME_INIT_FIRST = 4,  // test initialisation before clearing the record
  TN_FRAME_DEFAULT = TN_FRAME_CLEAR | TN_FRAME_INIT,
};

// A required pointer and the status its absence answers.
struct TNPointerCheck {
  const void* pointer;
  std::int32_t status;
};
inline TNPointerCheck TNHandleCheck(const void* p) { return {p, TN_NULL_HANDLE}; }
inline TNPointerCheck TNArgCheck(const void* p) { return {p, TN_NULL_ARGUMENT}; }

// Runs `body` and answers 0, or the status of what it threw. A failure that
// is not the library's own is answered as out of memory (std::bad_alloc) or
// as a general failure (1).
template <class Body>
std::int32_t TNRunGuarded(Body&& body) noexcept {
  try {
    body();
    return 0;
  } catch (const TNException& e) {
    return e.Code();
  } catch (const std::bad_alloc&) {
    return TN_OUT_OF_MEMORY;
  } catch (...) {
    return 1;
  }
}

// The guards: 0 when the call may go on, else the status to answer.
inline std::int32_t TNFrameGuards(unsigned flags, std::initializer_list<TNPointerCheck> checks) noexcept {
  if ((flags & TN_FRAME_INIT_FIRST) && !TNIsInitialized()) return TN_NOT_INITIALISED;
  if (flags & TN_FRAME_CLEAR) TNLastError::Clear();
  if ((flags & TN_FRAME_INIT) && !TNIsInitialized()) return TN_NOT_INITIALISED;
  for (const TNPointerCheck& c : checks)
    if (!c.pointer) return c.status;
  return 0;
}

template <class Body>
std::int32_t TNExportFrame(unsigned flags, std::initializer_list<TNPointerCheck> checks, Body&& body) noexcept {
  if (std::int32_t refused = TNFrameGuards(flags, checks)) return refused;
  return TNRunGuarded(body);
}

// The same, with `onFailure(status)` run after a failed operation (a task
// keeps its sticky status there). It must not throw.
template <class Body, class OnFailure>
std::int32_t TNExportFrame(unsigned flags, std::initializer_list<TNPointerCheck> checks, Body&& body,
                           OnFailure&& onFailure) noexcept {
  if (std::int32_t refused = TNFrameGuards(flags, checks)) return refused;
  const std::int32_t status = TNRunGuarded(body);
  if (status != 0) onFailure(status);
  return status;
}
