// Exported start and stop of the library, version texts, data locations and
// removal of the library's data files, status texts, MMX switch, colour
// cache and look-up-table precision.
#include "engine/tn_library.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "qelmix.h"
#include "colour/tn_colour_settings.h"
#include "files/tn_fpxfile.h"
#include "engine/tn_engine_status.h"
#include "engine/tn_exportframe.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_statusdesc.h"
#include "foundation/tn_swapnames.h"

namespace {

// Callers balance every initialise with a terminate; only the outermost
// pair does the work.
std::uint32_t gInitCount = 0;
// Only the first override of a nesting takes effect.
std::uint32_t gOverrideCount = 0;

// Each call rewrites these buffers, so a pointer returned earlier stays valid but shows the latest
// text.
char gVersionText[32];
char gBuildText[32];

// These names are deleted by TNRemoveTNVData from the Common and Imaging folders.
constexpr const char* kCommonDataFiles[] = {"tnv_stat.txt", "cs_ycc_r6.icc"};
constexpr const char* kImagingDataFiles[] = {"nswtab.dat", "redeye.dat"};
// Cache files deleted from the Toolbox folder only, and never checked for at start-up.
constexpr const char* kCalculatorCacheFiles[] = {"ClrAtom.dat", "QualCalc.dat", "ClrMapIn.dat",
                                                  "ClrMapOut.dat", "QualCalcNs.dat"};

// Reads a registered folder; false (nothing thrown) when it is not set.
bool ReadFolderQuietly(const char* location, char* folder, std::size_t size) {
  // TNRunGuarded turns any failure into a nonzero status, so an unset location becomes false
  // instead of an exception.
  return TNRunGuarded([&] { TNReadDataLocation(location, folder, size); }) == 0;
}

// The caller's folder as a prefix: callers name a folder with or without
// its closing separator, and a name must land inside it, never beside it.
std::string FolderPrefix(const char* folder) {
  // Example: "C:\data" becomes "C:\data\", "C:\data\" and "C:/data/" stay as they are, and an
  // empty folder stays empty.
  std::string prefix(folder);
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
  return prefix;
}

// The thrown status carries the caller's detail and the missing file's name.
void RequireFile(const char* folder, const char* name, std::int32_t detail) {
  if (!TNFileExistsIn(folder, name)) TNThrowStatus(TN_DATA_FILE, detail, name);
}

}  // namespace

void TNTreeFileName(int index, char* name, std::size_t size) {
  // Index 7 gives "t0000007.tre" and index 12 gives "t0000012.tre"; snprintf truncates when size
  // is too small.
  std::snprintf(name, size, "t00000%02d.tre", index);
}

void TNDeltaTreeFileName(int index, char* name, std::size_t size) {
  TNTreeFileName(index, name, size);
  // The second character becomes 'd', so "t0000003.tre" becomes "td000003.tre"; size > 2 ensures
  // that character was written.
  if (size > 2) name[1] = 'd';
}

// Folder reads sit outside the try, so a missing location still throws; inside it, only
// TN_DATA_FILE becomes false and any other status is rethrown.
bool TNCheckDataFiles() {
  char common[kTNFolderSize], imaging[kTNFolderSize], toolbox[kTNFolderSize];
  TNReadDataLocation(kTNCommonFilesLocation, common, sizeof common);
  TNReadDataLocation(kTNImagingFilesLocation, imaging, sizeof imaging);
  TNReadDataLocation(kTNToolboxFilesLocation, toolbox, sizeof toolbox);
  try {
    char name[16];
    for (int i = 0; i < kTNTreeFileCount; ++i) {
      TNTreeFileName(i, name, sizeof name);
      RequireFile(toolbox, name, TN_DETAIL_DATA_FILE);
    }
    RequireFile(common, "tnv_stat.txt", TN_DETAIL_IO);
    RequireFile(imaging, "nswtab.dat", TN_DETAIL_IO);
    RequireFile(imaging, "redeye.dat", TN_DETAIL_IO);
    RequireFile(common, "cs_ycc_r6.icc", TN_DETAIL_IO);
  } catch (const TNException& e) {
    if (e.Code() != TN_DATA_FILE) throw;
    return false;
  }
  return true;
}

TN_EXPORT int32_t TNVInitialize(void) {
  TNLastError::Clear();
  // The count rises before anything else, so even a failed initialise must be balanced by a
  // terminate.
  if (++gInitCount > 1) return 0;
  if (TNIsInitialized()) return 0;
  std::int32_t result = TNRunGuarded([] {
    TNCreateLibraryPools();
    if (!TNCheckDataFiles()) throw TNException(TNStatus(TN_DATA_FILE));
  });
  // Setup can succeed yet load a status table of the wrong size; that is reported as uninitialised
  // data.
  if (result == 0 && TNLastError::StatusCount() != kTNStatusCount) result = TN_NOT_INITIALISED_DATA;
  return result;
}

TN_EXPORT int32_t TNVTerminate(void) {
  TNLastError::Clear();
  // An unbalanced terminate is ignored and does not drive the count below zero.
  if (gInitCount == 0) return 0;
  if (--gInitCount != 0) return 0;
  if (!TNIsInitialized()) return 0;
  std::int32_t result = 0;
  // FlashPix shuts down and swap files go before the pools are destroyed.
  const std::int32_t failed = TNRunGuarded([&] {
    ShutDownFpx();
    RemoveSwapFiles();
    if (TNDestroyLibraryPools() != 0) result = TN_POOL_IN_USE;
    // When pools are in use and objects are still alive, the live-object status replaces the pool
    // status.
    if (TNObject::LiveCount != 0) result = TN_OBJECTS_ALIVE;
  });
  // A failure thrown inside the guarded steps takes precedence over both statuses.
  return failed ? failed : result;
}

namespace {

// "%d.%d" of a 32-bit version word's halves; "%d" of the low half when the
// high half is 0 and `shortForm` allows it.
void FormatVersionWord(char* text, std::size_t size, std::uint32_t word, bool shortForm) {
  // Example: 0x00030005 gives "3.5"; with shortForm, 0x0000002A gives "42".
  const unsigned high = word >> 16, low = word & 0xFFFFu;
  if (shortForm && high == 0)
    std::snprintf(text, size, "%u", low);
  else
    std::snprintf(text, size, "%u.%u", high, low);
}

}  // namespace

TN_EXPORT const char* TNVGetVersionNumber(void) {
  TNLastError::Clear();
  FormatVersionWord(gVersionText, sizeof gVersionText, kTNFileVersionHigh, false);
  return gVersionText;
}

TN_EXPORT const char* TNVGetBuildNumber(void) {
  // Unlike the version text, the build text leaves the last error as it is.
  FormatVersionWord(gBuildText, sizeof gBuildText, kTNFileVersionLow, true);
  return gBuildText;
}

TN_EXPORT int32_t TNVOverrideDataLocation(const char* folder) {
  return TNExportFrame(TN_FRAME_CLEAR, {TNArgCheck(folder)}, [&] {
    // Nested calls only count; the first call's folder stays in force until the count returns to
    // zero.
    if (++gOverrideCount > 1) return;
    try {
      TNSetDataLocationOverride(folder);
    } catch (...) {
      // A refused folder leaves no override, so the next call must not count
      // as nested inside it.
      --gOverrideCount;
      // Rethrown so the export frame reports the refused folder's status.
      throw;
    }
    RemoveSwapFiles();
    // Deletions use the caller's folder as a prefix so names land inside it; the tree loop starts
    // at 1, so tree 0 and cs_ycc_r6.icc are not deleted here.
    const std::string prefix = FolderPrefix(folder);
    const char* in = prefix.c_str();
    char name[16];
    for (int i = 0; i < kTNDeltaTreeFileCount; ++i) {
      TNDeltaTreeFileName(i, name, sizeof name);
      TNDeleteFileIn(in, name);
    }
    for (int i = 1; i < kTNTreeFileCount; ++i) {
      TNTreeFileName(i, name, sizeof name);
      TNDeleteFileIn(in, name);
    }
    TNDeleteFileIn(in, "tnv_stat.txt");
    TNDeleteFileIn(in, "nswtab.dat");
    TNDeleteFileIn(in, "redeye.dat");
  });
}

TN_EXPORT uint32_t TNVRestoreDataLocation(void) {
  if (gOverrideCount == 0) return 0;
  // The override is cleared only when the outermost restore arrives; the answer is the remaining
  // nesting depth, and extra calls answer 0.
  if (--gOverrideCount == 0) TNClearDataLocationOverride();
  return gOverrideCount;
}

TN_EXPORT int32_t TNRemoveTNVData(const char* folder) {
  TNLastError::Clear();
  char registered[3][kTNFolderSize];
  const char* toolbox = registered[0];
  const char* common = registered[1];
  const char* imaging = registered[2];
  bool haveToolbox = true, haveCommon = true, haveImaging = true;
  std::string prefix;
  if (folder) {
    prefix = FolderPrefix(folder);
    // All three sets share one folder; prefix lives to the end of the function, so these pointers
    // stay valid.
    toolbox = common = imaging = prefix.c_str();
  } else {
    // Without a folder, each registered location is used, and an unset one is skipped instead of
    // failing.
    haveToolbox = ReadFolderQuietly(kTNToolboxFilesLocation, registered[0], kTNFolderSize);
    haveCommon = ReadFolderQuietly(kTNCommonFilesLocation, registered[1], kTNFolderSize);
    haveImaging = ReadFolderQuietly(kTNImagingFilesLocation, registered[2], kTNFolderSize);
  }
  int failed = 0;
  char name[kTNSwapNameSize];
  if (haveToolbox) {
    for (int i = 0; i < kTNDeltaTreeFileCount; ++i) {
      TNDeltaTreeFileName(i, name, sizeof name);
      failed += TNDeleteFileIn(toolbox, name);
    }
    for (int i = 0; i < kTNTreeFileCount; ++i) {
      TNTreeFileName(i, name, sizeof name);
      failed += TNDeleteFileIn(toolbox, name);
    }
    for (const char* file : kCalculatorCacheFiles) failed += TNDeleteFileIn(toolbox, file);
  }
  if (haveCommon)
    for (const char* file : kCommonDataFiles) failed += TNDeleteFileIn(common, file);
  if (haveImaging) {
    for (const char* file : kImagingDataFiles) failed += TNDeleteFileIn(imaging, file);
    failed += TNDeleteSwapFilesIn(imaging);
  }
  // The sum of the values returned by the delete calls, added across every file tried.
  return failed;
}

TN_EXPORT int32_t TNGetStatusDescription(char* buffer, int32_t* length, int32_t status) {
  return TNExportFrame(TN_FRAME_INIT, {TNArgCheck(buffer), TNArgCheck(length)}, [&] {
    // On entry *length is the buffer capacity; it is replaced by the written length only on
    // success.
    const int capacity = *length;
    const int written = TNDescribeStatus(TNStatus(static_cast<std::uint32_t>(status)), buffer, capacity);
    if (written == 0) TNThrow(TN_INDEX_RANGE);
    if (written < 0) {
      // A negative answer still leaves the fallback text in the buffer when there is room.
      if (capacity > 0) std::snprintf(buffer, static_cast<std::size_t>(capacity), "%s", kTNStatusFileError);
      TNThrow(TN_STATUS_TEXT);
    }
    *length = written;
  });
}

TN_EXPORT int32_t TNGetBriefError(int32_t status) { return TNBriefClass(status); }

TN_EXPORT int32_t TNGetLastErrorAdd(int32_t status) {
  // The detail is given only for the status that was last recorded; any other status gets no
  // detail.
  return TNLastError::Code() == status ? TNLastError::Detail() : TN_DETAIL_NONE;
}

TN_EXPORT int32_t TNSetMMX(uint8_t on) {
  TNSetMMX(on != 0);
  return 0;
}

TN_EXPORT uint8_t TNUsingMMX(void) { return TNIsMMXActive() ? 1 : 0; }

namespace {

constexpr std::uint32_t kCacheMasks[] = {0xFFFF, 0xFEFE, 0xFCFC};

}  // namespace

TN_EXPORT int32_t TNSetColorCache(int32_t mode, int32_t sizeBytes, int32_t precision) {
  return TNExportFrame(TN_FRAME_DEFAULT, {}, [&] {
    // The size is applied before the mode and precision checks, so it sticks even when a later
    // argument is refused; the same holds for the mode.
    TNSetColorCacheSize(sizeBytes);
    if (mode < 0 || mode > 2) TNThrow(TN_COLOUR_ARGUMENT);
    TNSetColorCacheMode(mode);
    if (precision < 0 || precision > 2) TNThrow(TN_COLOUR_ARGUMENT);
    // Precision 0, 1 and 2 select masks 0xFFFF, 0xFEFE and 0xFCFC.
    TNSetColorCacheMask(kCacheMasks[precision]);
  });
}

TN_EXPORT int32_t TNGetColorCache(int32_t* mode, int32_t* sizeBytes, int32_t* precision) {
  return TNExportFrame(TN_FRAME_DEFAULT, {TNArgCheck(mode), TNArgCheck(sizeBytes), TNArgCheck(precision)},
                       [&] {
                         *sizeBytes = std::int32_t{1} << TNGetColorCacheSizeExponent();
                         const std::int32_t m = TNGetColorCacheMode();
                         // A mode outside 0..2 leaves *mode unchanged.
                         if (m >= 0 && m <= 2) *mode = m;
                         for (int code = 0; code < 3; ++code) {
                           if (TNGetColorCacheMask() == kCacheMasks[code]) {
                             *precision = code;
                             return;
                           }
                         }
                         // Reached when the mask matches none of the three; size and mode have
                         // already been written.
                         TNThrow(TN_PARAM_RANGE);
                       });
}

TN_EXPORT int32_t TNSetColorLutPrecision(int32_t code) {
  return TNExportFrame(TN_FRAME_DEFAULT, {}, [&] {
    if (code < 0 || code > 2) TNThrow(TN_COLOUR_ARGUMENT);
    // Codes 0, 1 and 2 select 14, 15 and 16 bits.
    TNSetLutPrecision(14 + code);
  });
}

TN_EXPORT int32_t TNGetColorLutPrecision(void) {
  TNLastError::Clear();
  const std::int32_t bits = TNGetLutPrecision();
  // Any precision other than 14 or 16 bits reads back as code 1.
  return bits == 14 ? 0 : bits == 16 ? 2 : 1;
}
