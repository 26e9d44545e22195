// TNV: image-quality settings for one image and the conversion of the
// bitmap's preview rectangle into printer lines.
#include "printer/tnv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printer/dib.h"
#include "printer/log.h"
#include "printer/output_image.h"
#include "printer/tnvapi.h"

namespace {

// Registry key under HKEY_LOCAL_MACHINE whose "CommonFilesDir" value GetCommonFilesDir reads.
constexpr const char* kSetupKey = "Software\\Microsoft\\Windows\\CurrentVersion";
// Fallback used when the key or the value cannot be read. It ends in a backslash, so the data
// subfolder is appended straight after it.
constexpr const char* kDefaultCommonFilesDir = "c:\\Program Files\\Common Files\\";
// Key whose default value names the profiles folder. GetPreferences reads it, and writes the
// built-in default there when the value cannot be read.
constexpr const char* kProfilesKey = "Software\\Kestrin Imaging\\ProfilesDir";
// The library's status for a width or height a stage cannot take (its
// resizing wants 2 pixels each way, its quality stages more).
constexpr int kLibrarySizeTooSmall = 150;

// Our own texts for the string resources, used when the program carries none.
const char* defaultMessage(unsigned id) {
  // Any id not listed gets the generic failure text. Id 1005 keeps a "%1" placeholder, which
  // HandleTNVError replaces with the library status.
  switch (id) {
    case 1001: return "The image is too small or too large for image-quality processing.";
    case 1002: return "Image-quality processing could not read the image.";
    case 1003: return "Image-quality processing could not write the image.";
    case 1004: return "Image-quality processing was cancelled.";
    case 1005: return "Image-quality processing failed with status%1.";
    case 1006: return "Image-quality processing has no image to work on.";
    case 1007: return "The image-quality data files are damaged or do not match the library.";
    case 1010: return "Not enough memory for image-quality processing.";
    case 1011: return "Image-quality processing was handed more rows than the image has.";
    case 1012: return "Image-quality processing was given no place for its result.";
    case 1013: return "Image-quality processing could not be set up.";
    case 1014: return "Image-quality processing cannot handle this image or setting.";
    default: return "Image-quality processing failed.";
  }
}

// Ranges are inclusive. For example, status 66 matches {65, 67} and status 68 does not. An empty
// list gives false.
bool inRanges(int status, std::initializer_list<std::pair<int, int>> ranges) {
  for (const auto& r : ranges)
    if (status >= r.first && status <= r.second) return true;
  return false;
}

// Appends `tail` when the whole fits; false (and the buffer unchanged) else.
bool append(char* buffer, size_t size, const char* tail) {
  // Example: size 10 and buffer "abc" (3 chars). A 6-char tail gives 9 < 10 and fits; a 7-char
  // tail gives 10 >= 10 and is refused. The >= keeps one byte for the terminator, which the add +
  // 1 copy brings along.
  const size_t have = std::strlen(buffer);
  const size_t add = std::strlen(tail);
  if (have + add >= size) return false;
  std::memcpy(buffer + have, tail, add + 1);
  return true;
}

} // namespace

// Returns TRUE with a terminated path, taken from the registry or from the default. Returns FALSE
// with an empty buffer when neither fits. A null buffer or zero size returns FALSE without writing
// anything.
BOOL GetCommonFilesDir(char* buffer, size_t size) {
  if (!buffer || size == 0) return FALSE;
  // Cleared first, so every later FALSE return leaves an empty string behind.
  buffer[0] = '\0';
  HKEY key = nullptr;
  bool useDefault = true;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kSetupKey, &key) == ERROR_SUCCESS) {
    // The query takes a DWORD length, so a size_t size above 32 bits is clamped instead of
    // wrapping to a small number.
    DWORD length = static_cast<DWORD>(std::min<size_t>(size, 0xFFFFFFFF));
    DWORD type = 0;
    const LONG rc = RegQueryValueExA(key, "CommonFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length);
    RegCloseKey(key);
    // The stored path is longer than the buffer. The default is not used in its place, so the
    // caller sees FALSE.
    if (rc == ERROR_MORE_DATA) {
      buffer[0] = '\0';
      return FALSE;
    }
    // Any other error, such as a missing value, falls through to the default.
    if (rc == ERROR_SUCCESS) {
      // A value stored without its terminator must still end inside the buffer.
      if (length == 0 || std::memchr(buffer, '\0', length) == nullptr) {
        // Example: with size 260, a 259-byte value that has no terminator gets one at buffer[259].
        // A 260-byte value has no room for one and is refused.
        if (length >= size) {
          buffer[0] = '\0';
          return FALSE;
        }
        buffer[length] = '\0';
      }
      useDefault = false;
    }
  }
  if (useDefault) {
    // The default also needs room for its terminator.
    if (std::strlen(kDefaultCommonFilesDir) >= size) return FALSE;
    std::strcpy(buffer, kDefaultCommonFilesDir);
  }
  return TRUE;
}

// With a null instance, LoadStringA looks in the program's own module. A zero result means there
// is no such resource, so the built-in text is used. Longer resource strings are cut to 511
// characters.
std::string TNV::messageText(unsigned id) {
  char text[512];
  if (LoadStringA(nullptr, id, text, sizeof text) > 0) return text;
  return defaultMessage(id);
}

// Setting m_failed makes dibToImageBuffer refuse all later work for this object.
void TNV::fatal(const std::string& text, int category) {
  theLog.write(LOG_FATAL, text, category, this);
  m_failed = true;
}

// The steps run in a fixed order: find the common files folder, append the data subfolder, start
// the library with that folder, then create the instruction record. Any failure skips the rest and
// leaves m_failed set. m_instructions then stays null, so GetPreferences returns FALSE.
TNV::TNV(CDib* dib) : CColorMatch(dib), m_bindingLock(TNVAPI_BindingLock()) {
  theLog.write(LOG_SEQUENCE, "TNV:TNVAPI_Init", 0, this);
  if (!GetCommonFilesDir(m_dataFolder, sizeof m_dataFolder)) {
    fatal("CommonFilesDir does not fit a path", ERR_SOFTWARE);
    return;
  }
  theLog.write(LOG_SEQUENCE, formatString("CommonFilesDir= \"%s\"", m_dataFolder), 0, this);
  if (!append(m_dataFolder, sizeof m_dataFolder, kDataSubfolder)) {
    fatal(formatString("TNV data folder under \"%s\" does not fit a path", m_dataFolder), ERR_SOFTWARE);
    return;
  }
  theLog.write(LOG_SEQUENCE, formatString("TNVDATAFilesDir= \"%s\"", m_dataFolder), 0, this);
  // The binding keeps this pointer rather than a copy and passes it back when deinitialising.
  // m_dataFolder must therefore stay unchanged while the library is bound.
  if (const int code = TNVAPI_Init(m_dataFolder); code != TNVAPI_OK) {
    HandleTNVError(code);
    m_failed = true;
    return;
  }
  theLog.write(LOG_SEQUENCE, "TNV:TNVAPI_CreateNewTree", 0, this);
  // The record comes from calloc, and only TNVAPI_DeleteTree in the destructor frees it.
  m_instructions = TNVAPI_CreateNewTree();
  if (!m_instructions) {
    // CreateNewTree clears the missing name first. A name set now means an entry point was not
    // found; otherwise the allocation failed.
    HandleTNVError(TNVAPI_GetMissing() ? TNVAPI_LIBRARY_FAILED : TNVAPI_NO_MEMORY);
    m_failed = true;
  }
}

// Also runs after a failed constructor: a null record is skipped, and TNVAPI_Deinit returns at
// once when nothing is bound.
TNV::~TNV() {
  if (m_instructions) {
    theLog.write(LOG_SEQUENCE, "TNVAPI_DeleteTree", 0, this);
    TNVAPI_DeleteTree(m_instructions);
    m_instructions = nullptr;
  }
  theLog.write(LOG_SEQUENCE, "TNV:TNVAPI_Deinit", 0, this);
  TNVAPI_Deinit();
}

// filmType picks the destination profile file. m_tnvEnabled picks which quality stages are
// switched on.
BOOL TNV::GetPreferences(signed char filmType) {
  if (!m_instructions) return FALSE;
  theLog.write(LOG_SEQUENCE, "TNV:GetPreferences", 0, this);

  // Set first, so a missing key still leaves a usable folder.
  std::strcpy(m_profileFolder, kDefaultProfilesDir);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProfilesKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    char folder[MAX_PATH] = {};
    DWORD length = sizeof folder;
    DWORD type = 0;
    const LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(folder), &length);
    bool logged = false;
    // Refused when the value was larger than the buffer, or filled it exactly with no terminator
    // inside.
    if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && std::memchr(folder, '\0', length) == nullptr &&
                                  length >= sizeof folder)) {
      // A longer setting is the user's: neither cut nor overwritten.
      RegCloseKey(key);
      fatal("ProfilesDir does not fit a path", ERR_SOFTWARE);
      return FALSE;
    }
    if (rc == ERROR_SUCCESS) {
      // Example: a value of length 260 whose terminator lies inside gets its terminator index
      // clamped to 259.
      folder[std::min<size_t>(length, sizeof folder - 1)] = '\0';
      std::strcpy(m_profileFolder, folder);
      logged = true;
    } else if (RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kDefaultProfilesDir),
                              static_cast<DWORD>(std::strlen(kDefaultProfilesDir) + 1)) == ERROR_SUCCESS) {
      logged = true;
    }
    if (logged) theLog.write(LOG_SEQUENCE, formatString("TNVProFilesDir= \"%s\"", m_profileFolder), 0, this);
    RegCloseKey(key);
  }

  // Example: filmType 7 gives "Orv_007.icc".
  std::snprintf(m_destinationProfile, sizeof m_destinationProfile, "Orv_%3.3d.icc", filmType);
  std::strcpy(m_sourceProfile, kSourceProfile);
  // No separator is inserted between folder and file name, so the folder text must end in one.
  const std::string destination = std::string(m_profileFolder) + m_destinationProfile;
  const std::string source = std::string(m_profileFolder) + m_sourceProfile;
  // copyProfile fails only on length, so a FALSE here means the path does not fit the record's
  // field. The log shows the longer of the two paths.
  if (!TNVAPI_SetDestinationProfile(m_instructions, destination.c_str()) ||
      !TNVAPI_SetSourceProfile(m_instructions, source.c_str())) {
    fatal(formatString("Profile path too long: \"%s\"", destination.size() > source.size() ? destination.c_str()
                                                                                          : source.c_str()),
          ERR_SOFTWARE);
    return FALSE;
  }
  theLog.write(LOG_DEBUG, "Destination Profile file:", 0, this);
  theLog.write(LOG_DEBUG, destination, 0, this);
  theLog.write(LOG_DEBUG, "Source Profile file:", 0, this);
  theLog.write(LOG_DEBUG, source, 0, this);

  theLog.write(LOG_SEQUENCE, "TNV:TNVAPI_SetResize ", 0, this);
  // Resizing is always on. TNVAPI_SetResize also turns on the two-stage reduction.
  TNVAPI_SetResize(m_instructions, 1, kResizeTo);
  // Auto exposure is off in both branches. Only the enabled branch turns on manual lightness,
  // colour matching and sharpness, and zeroes the two factors.
  if (m_tnvEnabled) {
    theLog.write(LOG_SEQUENCE, "TNV:TNVAPI_SetAutoExposure FALSE", 0, this);
    TNVAPI_SetAutoExposure(m_instructions, 0);
    theLog.write(LOG_SEQUENCE, "TNV:ManualAdjLightness TRUE", 0, this);
    m_instructions->switches[TN_SWITCH_MANUAL_LIGHTNESS] = 1;
    m_instructions->balanceLevelFactor = 0.0f;
    theLog.write(LOG_SEQUENCE, "TNV:TNVAPI_SetColorMatch TRUE", 0, this);
    TNVAPI_SetColorMatch(m_instructions, 1);
    m_instructions->stageValue = 0.0f;
    theLog.write(LOG_SEQUENCE, "TNVAPI_SetSharpness  TRUE", 0, this);
    TNVAPI_SetSharpness(m_instructions, 1);
  } else {
    theLog.write(LOG_SEQUENCE, "TNV:TNVAPI_SetAutoExposure FALSE", 0, this);
    TNVAPI_SetAutoExposure(m_instructions, 0);
    theLog.write(LOG_SEQUENCE, "TNV:TNVAPI_SetColorMatch FALSE", 0, this);
    TNVAPI_SetColorMatch(m_instructions, 0);
    theLog.write(LOG_SEQUENCE, "TNV:TNVAPI_SetSharpness FALSE", 0, this);
    TNVAPI_SetSharpness(m_instructions, 0);
  }
  return TRUE;
}

// Sends the bitmap's preview rectangle through the library, then copies up to kLines lines of up
// to kSegment pixels per channel into output. Returns FALSE after an earlier failure, on a missing
// bitmap or output, on a bad rectangle, or on a library error.
BOOL TNV::dibToImageBuffer(COutputImage* output) {
  theLog.write(LOG_SEQUENCE, "TNV::dibToImageBuffer", 0, this);
  if (m_failed) return FALSE;
  if (!output || !m_dib || !m_dib->GetBits()) {
    theLog.write(LOG_FATAL, "TNV::dibToImageBuffer: no bitmap or no printer image", ERR_SOFTWARE, this);
    return FALSE;
  }
  // right and bottom hold a width and a height here, not coordinates.
  const RECT r = m_dib->GetPreviewRect(); // left x, top y from the bottom, right cx, bottom cy
  const int width = m_dib->GetWidth();
  const int height = m_dib->GetHeight();
  // Named as the bitmap loader names a size it refuses.
  const auto refuseSize = [&] {
    m_bitmapRefused = true;
    theLog.write(LOG_WARNING, formatString("Bad bitmap size (%d x %d)", width, height), -1, this);
  };
  // A bitmap too narrow or too low for the frame's aspect keeps no rows or
  // columns of it.
  if (r.right == 0 || r.bottom == 0) refuseSize();
  // The rectangle must lie inside the bitmap, and its sizes must fit the library's WORD arguments.
  // The sums are done in 64 bits so they cannot overflow. Example: in a 100-pixel-wide bitmap,
  // left 40 with width 60 passes; width 61 fails.
  if (r.left < 0 || r.top < 0 || r.right <= 0 || r.bottom <= 0 || r.right > 0xFFFF || r.bottom > 0xFFFF ||
      static_cast<long long>(r.left) + r.right > width || static_cast<long long>(r.top) + r.bottom > height) {
    theLog.write(LOG_FATAL,
                 formatString("TNV::dibToImageBuffer: preview rectangle (%d, %d, %d, %d) outside the %d x %d image",
                              static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                              static_cast<int>(r.bottom), width, height),
                 ERR_SOFTWARE, this);
    return FALSE;
  }
  const int stride = m_dib->GetStride();
  // Offsets count 3 bytes per pixel. The row stride lets the library walk down the whole bitmap
  // while reading only the rectangle's width.
  BYTE* first = m_dib->GetBits() + static_cast<size_t>(r.top) * stride + 3 * static_cast<size_t>(r.left);

  WORD outWidth = 0, outHeight = 0;
  BYTE* red = nullptr;
  BYTE* green = nullptr;
  BYTE* blue = nullptr;
  // A 24-bit bitmap stores each pixel as blue, green, red. Passing first + 2 as channel 0
  // therefore hands the library red first.
  const int code = TNVAPI_ProcessImage(m_instructions, static_cast<WORD>(r.right), static_cast<WORD>(r.bottom),
                                       stride, 0x11, first + 2, first + 1, first, &outWidth, &outHeight, 0x12, 1,
                                       &red, &green, &blue);
  if (code != TNVAPI_OK) {
    int status = 0;
    // Only LIBRARY_FAILED carries a library status. Every other code leaves status at 0.
    if (code == TNVAPI_LIBRARY_FAILED) TNVAPI_GetLastTNVStatus(&status);
    // A too-small size also marks the bitmap as refused before the error is logged.
    if (status == kLibrarySizeTooSmall) refuseSize();
    HandleTNVError(code);
    // On failure ProcessImage leaves the outputs null, so this free does nothing.
    std::free(red);
    return FALSE;
  }
  int length = outWidth;
  // Each line is cut to one output segment; the pixels beyond it are dropped.
  if (length > COutputImage::kSegment) {
    theLog.write(LOG_WARNING, formatString("TNV: %d pixel lines cut to %d", length, COutputImage::kSegment), -1, this);
    length = COutputImage::kSegment;
  }
  // Rows beyond what the printer image holds are dropped.
  const int lines = std::min<int>(outHeight, COutputImage::kLines);
  const BYTE* r0 = red;
  const BYTE* g0 = green;
  const BYTE* b0 = blue;
  // Each channel pointer steps by outWidth bytes per line.
  for (int i = 0; i < lines; ++i) {
    output->writeRedLine(r0, length, i, 1);
    output->writeBlueLine(b0, length, i, 1);
    output->writeGreenLine(g0, length, i, 1);
    r0 += outWidth;
    g0 += outWidth;
    b0 += outWidth;
  }
  // red is the start of the single block that holds all three channels, so this one free releases
  // them all.
  std::free(red);
  return TRUE;
}

// Picks a message text and an error category, then logs the error as fatal. An OK code logs
// nothing.
void TNV::HandleTNVError(int code) {
  if (code == TNVAPI_OK) return;
  if (code == TNVAPI_LIBRARY_FAILED) {
    // A recorded name means the library file or one of its entry points was not found.
    if (const char* missing = TNVAPI_GetMissing()) {
      // Nothing the user can retry: the category must stop the print flows.
      theLog.write(LOG_FATAL, formatString("Image-quality library: \"%s\" not found", missing), ERR_FILE_MISSING,
                   this);
      return;
    }
    int status = 0;
    TNVAPI_GetLastTNVStatus(&status);
    // Status 0 means the library reported nothing, so nothing is logged.
    if (status == 0) return;
    // The defaults are message 1005 and ERR_SOFTWARE; each range below changes one of them.
    // Example: status 20 gives ERR_DISK_FULL with message 1005, and status 48 gives message 1007
    // with ERR_SOFTWARE.
    unsigned message = 1005;
    int category = ERR_SOFTWARE;
    if (status == 1 || status == 2) {
      category = ERR_SYSTEM;
    } else if (status >= 3 && status <= 18) {
      category = ERR_OUT_OF_MEMORY;
    } else if (inRanges(status, {{19, 21}, {65, 67}, {172, 174}, {190, 192}})) {
      category = ERR_DISK_FULL;
    } else if (inRanges(status, {{113, 114}, {138, 140}, {157, 158}, {161, 163}})) {
      category = ERR_FILE_MISSING;
    } else if (status == 48 || status == 49) {
      message = 1007;
    } else if (inRanges(status, {{35, 35}, {86, 87}, {105, 105}, {108, 108}, {194, 194}}) || status > 195) {
      message = 1014;
    }
    std::string text = messageText(message);
    if (message == 1005) {
      const size_t at = text.find("%1");
      // Example: status 77 turns "status%1." into "status 77.".
      if (at != std::string::npos) text.replace(at, 2, formatString(" %d", status));
    }
    theLog.write(LOG_FATAL, text, category, this);
    return;
  }
  // Binding codes without a listed message are logged with their number.
  unsigned message = 0;
  switch (code) {
    case 1: message = 1010; break;
    case 2: message = 1011; break;
    case 3: message = 1012; break;
    case 4: message = 1013; break;
    case 5: message = 1001; break;
    case 10: message = 1002; break;
    case 11: message = 1003; break;
    case 12: message = 1004; break;
    case 14: message = 1006; break;
    default: break;
  }
  const std::string text = message ? messageText(message)
                                   : formatString("Image-quality processing failed (binding code %d)", code);
  // Only TNVAPI_NO_MEMORY is logged as out of memory; every other code is logged as a software
  // error.
  theLog.write(LOG_FATAL, text, code == TNVAPI_NO_MEMORY ? ERR_OUT_OF_MEMORY : ERR_SOFTWARE, this);
}
