/*
 * Wraps a FlashPix-style image library, loaded from a DLL and bound by name, as a TNImageFile that
 * reads and writes three 8-bit channels. A process-wide record (g_fpx) holds the module, its entry
 * points and a count of live TNFpxFile users: the first user loads and initialises the library,
 * each Release or Dispose drops the count, and ShutDownFpx unloads it only once the count is zero.
 * Reading runs Open, ReadDescription (which picks a resolution level and its size), then ReadRows,
 * which reads a rectangle into a reused scratch buffer of 4-byte pixels and splits it into channel
 * rows. Writing skips the open, creates the image in WriteDescription, packs rows in WriteRows,
 * and Dispose closes the image, which writes it.
 */
#include "files/tn_fpxfile.h"

#include <cstring>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace {

// The entry points, bound by name in kQelfpxEntryNames order.
struct FpxEntries {
  // Slot order must match kQelfpxEntryNames, since LoadFpxLibrary fills the struct as a flat array
  // of 22 function pointers in that order.
  uint32_t (*InitSystem)();
  uint32_t (*SetToolkitMemoryLimit)(uint32_t*);
  uint32_t (*ClearSystem)();
  uint32_t (*CloseImage)(QelfpxImage*);
  uint32_t (*PurgeToolkitMemory)(uint32_t, uint32_t*);
  uint32_t (*OpenImageReadOnly)(const char*, void*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, QelfpxColorSpace*,
                                QelfpxImage**);
  uint32_t (*GetResolutionInfo)(QelfpxImage*, QelfpxResolutionInfo*);
  uint32_t (*ReadImageRectangle)(QelfpxImage*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 const QelfpxImageDesc*);
  uint32_t (*WriteImageRectangle)(QelfpxImage*, uint32_t, uint32_t, uint32_t, uint32_t, const QelfpxImageDesc*);
  uint32_t (*CreateImageByFilename)(const char*, uint32_t, uint32_t, uint32_t, uint32_t, QelfpxColorSpace, uint32_t,
                                    uint32_t, uint32_t, uint32_t, uint32_t, QelfpxImage**);
  uint32_t (*SetJPEGCompression)(QelfpxImage*, uint32_t);
  uint32_t (*GenerateHierarchy)(QelfpxImage*);
  uint32_t (*DoNotComputeHierarchy)(QelfpxImage*);
  uint32_t (*GetAlphaType)(QelfpxImage*, uint32_t*);
  // Six viewing queries, each called in turn by FillFpxInfo.
  uint32_t (*Viewing[6])(QelfpxImage*, QelfpxViewingRecord*);
  uint32_t (*CreateFPXColorSpace)(uint32_t, QelfpxColorSpace*);
  uint32_t (*AnalyseFPXColorSpace)(const QelfpxColorSpace*);
};
// Guards the flat-array fill in LoadFpxLibrary: any added, removed or resized member breaks this
// equality.
static_assert(sizeof(FpxEntries) == 22 * sizeof(void*), "one slot per entry point");

struct FpxLibrary {
  HMODULE handle = nullptr;
  bool loaded = false;
  // Number of TNFpxFile objects holding the library; ShutDownFpx leaves it loaded while this is
  // above zero.
  std::uint32_t users = 0;
  FpxEntries entry{};
};

FpxLibrary g_fpx;

constexpr const char* kLibraryName = "qelfpx.dll";
constexpr std::uint32_t kMemoryLimit = 2000000;
constexpr std::uint32_t kPurgeBytes = 30000;
constexpr std::uint32_t kNotSet = 1001;

// Throws rather than let the count wrap to zero, which would let ShutDownFpx unload a library
// still in use.
void AddFpxUser() {
  if (g_fpx.users == UINT32_MAX) TNThrowStatus(TN_FPX_USE_COUNT, TN_DETAIL_NONE, nullptr);
  ++g_fpx.users;
}

// Throws rather than wrap below zero.
void RemoveFpxUser() {
  if (g_fpx.users == 0) TNThrowStatus(TN_FPX_USE_COUNT, TN_DETAIL_NONE, nullptr);
  --g_fpx.users;
}

void UnloadFpxLibrary() {
  if (!g_fpx.loaded) return;
  // The state is cleared before the status is thrown, so a failed FreeLibrary still leaves g_fpx
  // marked unloaded and with empty entry points.
  const bool freed = FreeLibrary(g_fpx.handle) != 0;
  g_fpx.handle = nullptr;
  g_fpx.loaded = false;
  g_fpx.entry = FpxEntries{};
  if (!freed) TNThrowStatus(TN_FPX_UNLOAD, TN_DETAIL_IO, nullptr);
}

// Binds each of the 22 entry points into a local copy first; g_fpx changes only after every name
// resolves, so a missing entry leaves it untouched.
void LoadFpxLibrary() {
  if (g_fpx.loaded) return;
  HMODULE module = LoadLibraryA(kLibraryName);
  if (module == nullptr) TNThrowStatus(TN_FPX_NO_LIBRARY, TN_DETAIL_IO, kLibraryName);
  FpxEntries entries{};
  auto* slots = reinterpret_cast<FARPROC*>(&entries);
  for (std::size_t i = 0; i < 22; ++i) {
    slots[i] = GetProcAddress(module, kQelfpxEntryNames[i]);
    if (slots[i] == nullptr) {
      // Never marked loaded, so it is let go here.
      FreeLibrary(module);
      TNThrow(TN_FPX_NO_ENTRY);
    }
  }
  g_fpx.handle = module;
  g_fpx.entry = entries;
  g_fpx.loaded = true;
}

// Sets the memory limit only after InitSystem succeeds; the first non-zero library code is mapped
// by FpxStatus and thrown.
void InitFpxSystem() {
  std::uint32_t error = g_fpx.entry.InitSystem();
  if (error == 0) {
    std::uint32_t limit = kMemoryLimit;
    error = g_fpx.entry.SetToolkitMemoryLimit(&limit);
  }
  if (error != 0) TNThrowStatus(static_cast<std::uint32_t>(FpxStatus(error)), TN_DETAIL_IMAGE_FILE, nullptr);
}

void ThrowFpx(std::uint32_t error) {
  if (error != 0) TNThrow(static_cast<std::uint32_t>(FpxStatus(error)));
}

// Rounds an odd size up: 5 gives 3, 4 gives 2.
std::uint32_t HalfUp(std::uint32_t n) { return (n + 1) / 2; }

}  // namespace

// Maps a library error code to a status: 0 stays 0, 21, 22 and 23 share one status, and any code
// not listed gives TN_FPX_ERROR.
std::int32_t FpxStatus(std::uint32_t error) noexcept {
  switch (error) {
    case 0: return 0;
    case 3: return 206;
    case 4: return 21;
    case 7: return 217;
    case 11: return 205;
    case 14: return 216;
    case 21:
    case 22:
    case 23: return 212;
    case 24: return 14;
    case 25: return 209;
    case 26: return 211;
    default: return TN_FPX_ERROR;
  }
}

// With the library unloaded the baseline is taken as 9, so the result is 10; a baseline of 4 with
// isUncalibrated 0 gives 17, and a baseline of 1 with it set gives 0.
std::int32_t FpxColorSpace(const QelfpxColorSpace& colorSpace) {
  const std::uint32_t baseline = g_fpx.loaded ? g_fpx.entry.AnalyseFPXColorSpace(&colorSpace) : 9;
  if (baseline <= 2) return colorSpace.isUncalibrated == 0 ? 19 : 0;
  if (baseline <= 5) return colorSpace.isUncalibrated == 0 ? 17 : 18;
  return 10;
}

std::uint32_t FpxUserCount() noexcept { return g_fpx.users; }
bool IsFpxLoaded() noexcept { return g_fpx.loaded; }

// Does nothing while any TNFpxFile holds a user count, so calling it early is harmless.
void ShutDownFpx() {
  if (!g_fpx.loaded || g_fpx.users != 0) return;
  g_fpx.entry.ClearSystem();
  UnloadFpxLibrary();
}

// Byte layout: mode as little-endian 32 bits at offset 0, level as 16 bits at offset 4.
TNFpxReadChoice TNFpxReadChoice::Decode(const std::uint8_t* b) noexcept {
  TNFpxReadChoice c;
  c.mode = TNGetLE32(b);
  c.level = TNGetLE16(b + 4);
  return c;
}

// Byte layout: JPEG flag at byte 0 (any non-zero byte sets it), quality as 16 bits at offset 2,
// the no-hierarchy flag at 4 and the row layout at 8, all little-endian.
TNFpxWriteChoice TNFpxWriteChoice::Decode(const std::uint8_t* b) noexcept {
  TNFpxWriteChoice c;
  c.jpeg = b[0] != 0;
  c.quality = TNGetLE16(b + 2);
  c.noHierarchy = TNGetLE32(b + 4);
  c.layout = TNGetLE32(b + 8);
  return c;
}

TNFpxFile::TNFpxFile(const char* name, std::int32_t mode) : TNImageFile(name, mode) { Init(); }

TNFpxFile::TNFpxFile(const char* name, std::int32_t mode, const TNFpxReadChoice& read) : TNImageFile(name, mode) {
  Init();
  read_ = read;
}

TNFpxFile::TNFpxFile(const char* name, std::int32_t mode, const TNFpxWriteChoice& write)
    : TNImageFile(name, mode) {
  Init();
  write_ = write;
}

// The user count goes up before loading, so each failure path below takes it down again before
// rethrowing.
void TNFpxFile::Init() {
  format_ = TN_FORMAT_FPX;
  AddFpxUser();
  if (!g_fpx.loaded) {
    try {
      LoadFpxLibrary();
    } catch (...) {
      --g_fpx.users;
      throw;
    }
    try {
      InitFpxSystem();
    } catch (...) {
      // The library is cleared and unloaded with any unload error swallowed, so the initialisation
      // error is what reaches the caller.
      g_fpx.entry.ClearSystem();
      try {
        UnloadFpxLibrary();
      } catch (...) {
      }
      --g_fpx.users;
      throw;
    }
  }
  // Set only after the library is ready, so Release and Dispose drop the count only for a
  // constructor that finished its part.
  user_ = true;
  // The default colour space, replaced by the file's in Open or by the chosen one in
  // WriteDescription.
  g_fpx.entry.CreateFPXColorSpace(QELFPX_BASELINE_RGB, &colorSpace_);
  colorSpace_.componentCount = 3;
  colorSpace_.isUncalibrated = 0;
}

TNFpxFile::~TNFpxFile() {
  Release();
  TNFreeAndNull(scratch_);
}

// Grows only: a smaller request returns the existing block.
std::uint8_t* TNFpxFile::Scratch(std::size_t bytes) {
  if (bytes > scratchBytes_) {
    TNFreeAndNull(scratch_);
    // Cleared before allocating, so a failed allocation leaves no size recorded for the freed
    // block.
    scratchBytes_ = 0;
    scratch_ = static_cast<std::uint8_t*>(TNPoolAlloc(TNMainPool, bytes));
    scratchBytes_ = bytes;
  }
  return scratch_;
}

// Used by the destructor, so it never throws: library close and purge results are ignored and the
// count is only taken down while above zero.
void TNFpxFile::Release() noexcept {
  if (!user_) return;
  if (handle_ != nullptr && g_fpx.loaded) {
    std::uint32_t freed = 0;
    g_fpx.entry.CloseImage(handle_);
    g_fpx.entry.PurgeToolkitMemory(kPurgeBytes, &freed);
  }
  handle_ = nullptr;
  user_ = false;
  if (g_fpx.users > 0) --g_fpx.users;
}

void TNFpxFile::Check(std::uint32_t error) const {
  if (error != 0) TNThrowStatus(static_cast<std::uint32_t>(Named(error)), 0, name_);
}

std::int32_t TNFpxFile::Named(std::uint32_t error) const {
  const std::int32_t status = FpxStatus(error);
  if (status != 0) TNLastError::Set(status, 0, name_);
  return status;
}

void TNFpxFile::CloseImage() {
  if (handle_ == nullptr) return;
  QelfpxImage* handle = handle_;
  // Cleared before the close, so a throwing close leaves no handle to close again.
  handle_ = nullptr;
  // Closing a file being written is what writes it.
  Check(g_fpx.entry.CloseImage(handle));
  std::uint32_t freed = 0;
  ThrowFpx(g_fpx.entry.PurgeToolkitMemory(kPurgeBytes, &freed));
}

// Unlike Release, this close is checked, so a failed write surfaces as a thrown status.
void TNFpxFile::Dispose() {
  TNFreeAndNull(scratch_);
  scratchBytes_ = 0;
  if (!user_) return;
  // A failed close still lets the library go: the count goes down first.
  user_ = false;
  RemoveFpxUser();
  // RemoveFpxUser and user_ are settled before this may throw, so a later Release finds user_
  // false and does not count down again.
  if (g_fpx.loaded) CloseImage();
  handle_ = nullptr;
}

// The library opens Linux paths; names are Windows paths as for the other
// formats (a Linux path stays as it is).
std::string TNFpxFile::LocalPath() const {
  // An empty result falls back to the name as given.
  const std::optional<std::string> path = platform::resolvePath(name_);
  return path ? *path : std::string(name_);
}

bool TNFpxFile::Open() {
  if (handle_ != nullptr) TNThrowStatus(TN_ALREADY_OPEN, TN_DETAIL_IMAGE_FILE, name_);
  if (name_[0] == '\0') TNThrowStatus(TN_NO_FILE_NAME, TN_DETAIL_IMAGE_FILE, nullptr);
  // In write mode nothing is opened here: the image is created in WriteDescription once its size
  // and colour space are known.
  if (mode_ == TN_FILE_WRITE) return true;
  if (mode_ != TN_FILE_READ) TNThrowStatus(TN_FILE_MODE, TN_DETAIL_IMAGE_FILE, name_);
  QelfpxImage* handle = nullptr;
  // The library fills the full size, tile size and colour space directly into the members.
  const std::uint32_t error = g_fpx.entry.OpenImageReadOnly(LocalPath().c_str(), nullptr, &fullWidth_, &fullHeight_,
                                                            &tileWidth_, &tileHeight_, &colorSpace_, &handle);
  if (error != 0) {
    handle_ = nullptr;
    TNThrowStatus(static_cast<std::uint32_t>(FpxStatus(error)), TN_DETAIL_IMAGE_FILE, name_);
  }
  if (handle == nullptr) TNThrowStatus(TN_DATA_FILE, TN_DETAIL_IMAGE_FILE, name_);
  handle_ = handle;
  width_ = fullWidth_;
  height_ = fullHeight_;
  // Descriptions of rectangles have room for four components.
  if (colorSpace_.componentCount > QELFPX_MAX_COMPONENTS)
    TNThrowStatus(TN_FPX_ERROR, TN_DETAIL_IMAGE_FILE, name_);
  return true;
}

void TNFpxFile::ResolutionInfo(QelfpxResolutionInfo* info, bool withName) {
  const std::uint32_t error = g_fpx.entry.GetResolutionInfo(handle_, info);
  if (error != 0) {
    if (withName) TNThrowStatus(static_cast<std::uint32_t>(FpxStatus(error)), TN_DETAIL_IMAGE_FILE, nullptr);
    ThrowFpx(error);
  }
  // More entries than the record has room for would be read past its end.
  if (info->count < 0 || info->count > QELFPX_MAX_RESOLUTIONS)
    TNThrowStatus(TN_FPX_ERROR, TN_DETAIL_IMAGE_FILE, name_);
}

TNLink* TNFpxFile::ReadDescription() {
  if (handle_ == nullptr || mode_ != TN_FILE_READ) TNThrowStatus(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, name_);
  QelfpxResolutionInfo info;
  ResolutionInfo(&info, false);
  // With resolution count 4 the top level is 3; a count of 0 gives 0.
  const std::uint32_t top = info.count < 1 ? 0 : static_cast<std::uint32_t>(info.count - 1);
  // Modes 0 and 2 take the top level, mode 3 level 0, and any other mode the asked level capped at
  // the top.
  switch (read_.mode) {
    case 0:
    case 2: level_ = top; break;
    case 3: level_ = 0; break;
    default: level_ = read_.level > top ? top : read_.level; break;
  }
  // From the file's own size each time: a description may be read again.
  std::uint32_t w = fullWidth_, h = fullHeight_;
  // Halves once per level below the top: with top 3 and level 1, a 1000 x 751 image becomes 500 x
  // 376, then 250 x 188.
  for (std::uint32_t l = level_; l < top; ++l) {
    w = HalfUp(w);
    h = HalfUp(h);
  }
  width_ = w;
  height_ = h;

  auto* link = new TNLink(TN_LINK_FIXED);
  std::uint8_t v[4];
  const auto put = [&](std::uint32_t tag, std::int32_t value) {
    TNPutAttrInt32(v, value);
    SetDescriptionAttribute(link, tag, 4, v, false);
  };
  put(TN_TAG_PHOTOMETRIC, 1);
  const QelfpxResolution& chosen = info.resolutions[level_];
  // Quality and file property 6 are written only when the chosen level is compressed; otherwise
  // the property is 0.
  if (chosen.compressOption != 0) {
    put(TN_TAG_JPEG_QUALITY, chosen.quality);
    put(TN_TAG_FILE_PROPERTY, 6);
  } else {
    put(TN_TAG_FILE_PROPERTY, 0);
  }
  put(TN_TAG_COLOUR_SPACE, FpxColorSpace(colorSpace_));
  put(TN_TAG_DESC_MARKER, 0);
  put(TN_TAG_ORIENTATION, 1);
  const std::uint8_t count = 3;
  SetDescriptionAttribute(link, TN_TAG_CHANNEL_COUNT, 1, &count, false);
  SetChannelDescriptors(link, count, w, h, TN_SAMPLE_UINT8, 8);
  return link;
}

// Accepts only 3 channels, colour space 0, 17 or 19, photometric 1 and marker 0; the first failed
// lookup returns its status, a wrong value TN_PARAM_RANGE, and the result ends as the status of
// the file-property lookup.
std::int32_t TNFpxFile::CheckDescription(TNLink* description) {
  if (description == nullptr) return TN_MISSING;
  std::uint8_t count = 0;
  std::int32_t status = description->GetAttribute(TN_TAG_CHANNEL_COUNT, 1, &count);
  if (status != 0) return status;
  if (count != 3) return TN_PARAM_RANGE;
  std::uint8_t v[4];
  const struct {
    std::uint32_t tag;
    bool (*ok)(std::int32_t);
  } checks[] = {
      {TN_TAG_COLOUR_SPACE, [](std::int32_t s) { return s == 0 || s == 17 || s == 19; }},
      {TN_TAG_PHOTOMETRIC, [](std::int32_t s) { return s == 1; }},
      {TN_TAG_DESC_MARKER, [](std::int32_t s) { return s == 0; }},
  };
  for (const auto& check : checks) {
    status = description->GetAttribute(check.tag, 4, v);
    if (status != 0) return status;
    if (!check.ok(TNAttrInt32(v))) return TN_PARAM_RANGE;
  }
  return description->GetAttribute(TN_TAG_FILE_PROPERTY, 4, v);
}

namespace {

// First column and row, width and height of a region, inside `width` x `height`.
struct Rect {
  std::uint32_t x, y, w, h;
};

// Checked in 64 bits, so x + w cannot wrap: with width 100, x 90 and w 20 give 110 and throw
// TN_OUTSIDE_PLANE.
Rect RegionRect(const TNRegion& region, std::uint32_t width, std::uint32_t height) {
  const auto x = static_cast<std::int64_t>(region.origin.x);
  const auto y = static_cast<std::int64_t>(region.origin.y);
  const std::int64_t w = region.intWidth, h = region.intHeight;
  if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > width || y + h > height) TNThrow(TN_OUTSIDE_PLANE);
  return {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(w),
          static_cast<std::uint32_t>(h)};
}

// Layout 0 over a w x h buffer of 4-byte pixels: component i at byte i + 1
// (a fourth at byte 0).
QelfpxImageDesc PixelDesc(const QelfpxColorSpace& cs, std::uint8_t* buffer, std::uint32_t w) {
  QelfpxImageDesc desc{};
  desc.componentCount = cs.componentCount;
  for (std::uint32_t i = 0; i < cs.componentCount && i < QELFPX_MAX_COMPONENTS; ++i) {
    QelfpxComponentDesc& c = desc.components[i];
    c.color = cs.components[i].color;
    c.dataType = cs.components[i].dataType;
    c.horizontalSubsampling = c.verticalSubsampling = 1;
    c.columnStride = 4;
    c.lineStride = static_cast<std::int32_t>(4 * w);
    // Components beyond QELFPX_MAX_COMPONENTS are skipped, while componentCount still carries the
    // colour space's count.
    c.data = buffer + (i < 3 ? i + 1 : 0);
  }
  return desc;
}

// Bytes 1, 2 and 3 of n 4-byte pixels into three rows.
void SplitWords(const std::uint8_t* in, std::uint8_t* c0, std::uint8_t* c1, std::uint8_t* c2, std::uint32_t n) {
  // SplitWords reads byte 1, 2 and 3 of each pixel, the bytes PixelDesc gives components 0 to 2.
  std::uint32_t j = 0;
#if defined(__SSE2__)
  // Sixteen pixels a step: each byte shifted to the bottom of its word, the
  // words narrowed to bytes (no value exceeds 255, so nothing saturates).
  const __m128i low = _mm_set1_epi32(0xFF);
  const auto narrow = [](__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
  };
  for (; j + 16 <= n; j += 16, in += 64) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
    // Shift and mask keep one byte at the bottom of each 32-bit word; byte 3 below needs no mask
    // since a shift by 24 leaves only it.
    const auto byte1 = [&](__m128i p) { return _mm_and_si128(_mm_srli_epi32(p, 8), low); };
    const auto byte2 = [&](__m128i p) { return _mm_and_si128(_mm_srli_epi32(p, 16), low); };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c0 + j), narrow(byte1(p0), byte1(p1), byte1(p2), byte1(p3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c1 + j), narrow(byte2(p0), byte2(p1), byte2(p2), byte2(p3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c2 + j), narrow(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24),
                                                                _mm_srli_epi32(p2, 24), _mm_srli_epi32(p3, 24)));
  }
#endif
  // Finishes the pixels left after whole groups of sixteen, or all of them without SSE2.
  for (; j < n; ++j, in += 4) {
    std::uint32_t p;
    std::memcpy(&p, in, 4);
    // On a little-endian host, p >> 8 is byte 1 of the pixel, matching the SSE2 path.
    c0[j] = static_cast<std::uint8_t>(p >> 8);
    c1[j] = static_cast<std::uint8_t>(p >> 16);
    c2[j] = static_cast<std::uint8_t>(p >> 24);
  }
}

}  // namespace

void TNFpxFile::ReadRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) {
  if (handle_ == nullptr || mode_ != TN_FILE_READ) TNThrowStatus(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, name_);
  // Only the low 16 bits of channelCount are counted; rows[0] to rows[2] are used, so at least
  // three are needed.
  if ((channelCount & 0xFFFFu) < 3) TNThrow(TN_CHANNELS);
  const Rect r = RegionRect(region, width_, height_);
  if (r.w == 0 || r.h == 0) return;
  // Kept from band to band: a fresh block each time costs its page faults.
  auto* pixels = Scratch(std::size_t{r.w} * r.h * 4);
  const QelfpxImageDesc desc = PixelDesc(colorSpace_, pixels, r.w);
  // Corners are inclusive: x 10 and width 5 read columns 10 to 14 at the level chosen in
  // ReadDescription.
  Check(g_fpx.entry.ReadImageRectangle(handle_, r.x, r.y, r.x + r.w - 1, r.y + r.h - 1, level_, &desc));
  // Row k of the region goes to row k of each channel's rows.
  for (std::uint32_t k = 0; k < r.h; ++k)
    SplitWords(pixels + std::size_t{k} * r.w * 4, rows[0][k], rows[1][k], rows[2][k], r.w);
}

std::int32_t TNFpxFile::WriteDescription(TNLink* writerLink, const TNAttributeList* description) {
  // Missing arguments are returned as a status, while a wrong mode or an image already created is
  // thrown.
  if (writerLink == nullptr || description == nullptr) return TN_MISSING;
  if (mode_ != TN_FILE_WRITE || handle_ != nullptr) TNThrowStatus(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, name_);
  std::uint8_t count = 0;
  std::int32_t status = description->Get(TN_TAG_CHANNEL_COUNT, 1, &count);
  if (status != 0) return status;
  std::uint8_t bytes[kTNChannelDescLength];
  status = description->Get(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes);
  if (status != 0) return status;
  const TNChannelDesc desc = TNChannelDesc::Decode(bytes);
  // The rows are taken as three 8-bit channels.
  if (count != 3 || desc.sampleType != TN_SAMPLE_UINT8) TNThrow(TN_FILE_COLOUR_SPACE);
  width_ = desc.width;
  height_ = desc.height;
  tileWidth_ = tileHeight_ = 64;
  std::uint8_t v[4];
  status = description->Get(TN_TAG_COLOUR_SPACE, 4, v);
  if (status != 0) return status;
  const std::int32_t imageSpace = TNAttrInt32(v);
  status = writerLink->GetAttribute(TN_TAG_COLOUR_SPACE, 4, v);
  if (status != 0) return status;
  const std::int32_t fileSpace = TNAttrInt32(v);
  // Colour space pairs: file spaces 0 and 19 need image space 0, file space 17 needs image space
  // 11; the switch below throws for any other file space.
  if (((fileSpace == 0 || fileSpace == 19) && imageSpace != 0) || (fileSpace == 17 && imageSpace != 11))
    TNThrow(TN_FILE_COLOUR_SPACE);
  switch (fileSpace) {
    case 0:
      g_fpx.entry.CreateFPXColorSpace(QELFPX_BASELINE_RGB, &colorSpace_);
      colorSpace_.isUncalibrated = 1;
      break;
    case 19:
      g_fpx.entry.CreateFPXColorSpace(QELFPX_BASELINE_RGB, &colorSpace_);
      colorSpace_.isUncalibrated = 0;
      break;
    case 17:
      g_fpx.entry.CreateFPXColorSpace(QELFPX_BASELINE_YCC, &colorSpace_);
      colorSpace_.isUncalibrated = 0;
      break;
    default:
      TNThrow(TN_FILE_COLOUR_SPACE);
  }
  // Compression 2 when JPEG was chosen, 0 otherwise; the quality is set afterwards with
  // SetJPEGCompression.
  const std::uint32_t compression = write_.jpeg ? 2 : 0;
  QelfpxImage* handle = nullptr;
  // Failures are returned with the file's name in the last-error record, so
  // a caller can tell which of its files failed.
  std::uint32_t error = g_fpx.entry.CreateImageByFilename(LocalPath().c_str(), width_, height_, tileWidth_, tileHeight_,
                                                          colorSpace_, 0, 0, 0, 0, compression, &handle);
  if (error != 0) return Named(error);
  if (handle == nullptr) return TN_NULL_ARGUMENT;
  handle_ = handle;
  // handle_ is already set, so after a failure here Dispose still closes the created image.
  if (write_.jpeg && (error = g_fpx.entry.SetJPEGCompression(handle_, write_.quality)) != 0) return Named(error);
  if (write_.noHierarchy == 1 && (error = g_fpx.entry.DoNotComputeHierarchy(handle_)) != 0) return Named(error);
  return TN_OK;
}

void TNFpxFile::WriteRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) {
  if (handle_ == nullptr || mode_ != TN_FILE_WRITE) TNThrowStatus(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, name_);
  if ((channelCount & 0xFFFFu) < 3) TNThrow(TN_CHANNELS);
  const Rect r = RegionRect(region, width_, height_);
  if (r.w == 0 || r.h == 0) return;
  QelfpxImageDesc desc{};
  std::size_t bytes;
  // Plane rows are padded to 4: a width of 10 gives a stride of 12 and 12 x h x 3 bytes in all.
  const std::uint32_t stride = (r.w + 3) & ~3u;
  if (write_.layout == 1 || write_.layout == 2) {
    bytes = std::size_t{stride} * r.h * 3;
  } else {
    bytes = std::size_t{r.w} * r.h * 4;
  }
  auto* out = Scratch(bytes);
  // Zeroed so plane padding and byte 0 of each packed pixel are written as zero.
  std::memset(out, 0, bytes);
  if (write_.layout == 1 || write_.layout == 2) {
    // One plane per channel at the width rounded up to 4: our rows are
    // padded otherwise and a region may span bands, so they are copied.
    desc.componentCount = colorSpace_.componentCount;
    for (std::uint32_t c = 0; c < 3; ++c) {
      std::uint8_t* plane = out + std::size_t{c} * stride * r.h;
      for (std::uint32_t k = 0; k < r.h; ++k) std::memcpy(plane + std::size_t{k} * stride, rows[c][k], r.w);
      QelfpxComponentDesc& d = desc.components[c];
      d.color = colorSpace_.components[c].color;
      d.dataType = colorSpace_.components[c].dataType;
      d.horizontalSubsampling = d.verticalSubsampling = 1;
      d.columnStride = 1;
      d.lineStride = static_cast<std::int32_t>(stride);
      d.data = plane;
    }
  } else {
    // Packed layout: each channel row goes into byte 1, 2 or 3 of the 4-byte pixels, the reverse
    // of SplitWords.
    desc = PixelDesc(colorSpace_, out, r.w);
    for (std::uint32_t k = 0; k < r.h; ++k) {
      std::uint8_t* p = out + std::size_t{k} * r.w * 4;
      const std::uint8_t* c0 = rows[0][k];
      const std::uint8_t* c1 = rows[1][k];
      const std::uint8_t* c2 = rows[2][k];
      for (std::uint32_t j = 0; j < r.w; ++j, p += 4) {
        p[1] = c0[j];
        p[2] = c1[j];
        p[3] = c2[j];
      }
    }
  }
  Check(g_fpx.entry.WriteImageRectangle(handle_, r.x, r.y, r.x + r.w - 1, r.y + r.h - 1, &desc));
}

// Fills kInfoSize bytes: colour space at 0, adjusted flag at 4, alpha type at 8, level count as 16
// bits at 12, and one 8-byte entry per level from 16 (compressed flag, quality, then 3 as 32 bits
// at offset 4).
void TNFpxFile::FillFpxInfo(std::uint8_t* info) {
  if (mode_ != TN_FILE_READ) TNThrowStatus(TN_FILE_MODE, TN_DETAIL_IMAGE_FILE, nullptr);
  if (handle_ == nullptr) TNThrowStatus(TN_NULL_ARGUMENT, TN_DETAIL_IMAGE_FILE, nullptr);
  std::memset(info, 0, kInfoSize);
  const std::int32_t space = FpxColorSpace(colorSpace_);
  // Stays 2 when no component is alpha; otherwise library type 0 gives 0, 1 gives 1 and any other
  // gives 2.
  std::int32_t alpha = 2;
  for (std::uint32_t i = 0; i < colorSpace_.componentCount && i < QELFPX_MAX_COMPONENTS; ++i) {
    if (colorSpace_.components[i].color != QELFPX_COLOUR_ALPHA) continue;
    std::uint32_t type = 0;
    const std::uint32_t error = g_fpx.entry.GetAlphaType(handle_, &type);
    if (error != 0) TNThrowStatus(static_cast<std::uint32_t>(FpxStatus(error)), TN_DETAIL_IMAGE_FILE, nullptr);
    alpha = type == 0 ? 0 : type == 1 ? 1 : 2;
    break;
  }
  QelfpxResolutionInfo resolutions;
  ResolutionInfo(&resolutions, true);
  TNPutLE32(info, static_cast<std::uint32_t>(space));
  TNPutLE32(info + 8, static_cast<std::uint32_t>(alpha));
  TNPutLE16(info + 12, static_cast<std::uint16_t>(resolutions.count));
  for (std::int32_t l = 0; l < resolutions.count; ++l) {
    const QelfpxResolution& entry = resolutions.resolutions[l];
    // Every level must map to the same colour space as the image, or the fill stops with
    // TN_FPX_COLOUR_SPACES.
    if (FpxColorSpace(entry.colorSpace) != space)
      TNThrowStatus(TN_FPX_COLOUR_SPACES, TN_DETAIL_IMAGE_FILE, nullptr);
    std::uint8_t* e = info + 16 + 8 * l;
    e[0] = entry.compressOption != 0 ? 1 : 0;
    e[1] = entry.quality;
    TNPutLE32(e + 4, 3);
  }
  bool adjusted = false;
  // Any of the six viewing queries returning something other than kNotSet marks the image as
  // adjusted.
  for (auto* query : g_fpx.entry.Viewing) {
    QelfpxViewingRecord record;
    if (query(handle_, &record) != kNotSet) adjusted = true;
  }
  info[4] = adjusted ? 1 : 0;
}
