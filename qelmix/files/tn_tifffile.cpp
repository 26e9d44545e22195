/*
 * Reads and writes TIFF images through libtiff one scanline at a time, converting between the
 * file's interleaved samples and one row array per channel. For reading, Open sets up the handle
 * and a raw buffer sized from the largest strip or tile. ReadDescription then records the size,
 * sample type and strip layout and builds a description link, and CheckDescription decides whether
 * those rows can be unpacked. ReadRows serves rows either straight from a memory map of
 * uncompressed strips or through TIFFReadScanline into rowBuffer_, decoding forward from a strip's
 * start when compressed rows come out of order. For writing, WriteDescription sets the tags and
 * sizes rowBuffer_, WriteRows interleaves and writes rows, and Dispose flushes before Release
 * frees everything.
 */
#include "files/tn_tifffile.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>

#include "colour/tn_resolution.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_rowcopy.h"
#include "foundation/tn_samples.h"
#include "platform/platform.h"

namespace {

// Statuses of this format, either returned or thrown. kSetField also covers a raw buffer that
// cannot be sized or set up.
enum : std::uint16_t {
  kColourCompression = 82,
  kCompression = 83,
  kPrecision = 84,
  kPlanar = 85,
  kTiled = 86,
  kNoResolution = 88,
  kNoColourSpace = 89,
  kNoChannels = 90,
  kWritePlanar = 91,
  kWriteCompression = 92,
  kWriteColourSpace = 93,
  kWriteChannels = 94,
  kSetField = 68,
};

// Colour spaces of the description.
enum : std::int32_t {
  kRgb = 0,
  kDensity = 2,
  kLab = 4,
  kCmyk = 6,
  kGrey = 7,
  kBilevel = 8,
  kPalette = 9,
  kUnspecified = 10,
  kYcc = 11,
  kOther = 15,
};

// Compression codes of the description.
enum : std::int32_t { kNone = 0, kJpeg = 1, kPackBits = 4, kOtherCodec = 5 };

// No single libtiff allocation beyond this; a header asking for more is
// refused instead of taking the memory.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t{256} << 20;

// Drops every libtiff error and warning message; failures still reach callers through return
// values.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Names are Windows paths as for the other formats (a Linux path stays as
// it is).
TIFF* OpenQuietly(const char* name, const char* mode) {
  // A path that cannot be resolved, or a failed options allocation, returns nullptr, which Open
  // reports as TN_DATA_FILE.
  const std::optional<std::string> path = platform::resolvePath(name);
  if (!path) return nullptr;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  // Handlers set through the options apply to this handle only, not to libtiff's global handlers.
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  // This caps each libtiff allocation at 256 MiB (256 << 20 bytes).
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAlloc);
  TIFF* tif = TIFFOpenExt(path->c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

// Interleaved row -> channel rows, and back, for 1, 2 or 4 bytes a sample.
template <class T>
void Deinterleave(const std::uint8_t* in, TNRow* const* rows, std::int64_t k, std::uint32_t channels,
                  std::uint32_t stride, std::size_t n) {
  const T* src = reinterpret_cast<const T*>(in);
  // Three 8-bit channels packed exactly three per pixel go through the library's split routine
  // instead of the loop.
  if (sizeof(T) == 1 && channels == 3 && stride == 3) {
    TNSplitInterleaved8(in, 0, rows[0] + k, rows[1] + k, rows[2] + k, 1, n);
    return;
  }
  // Sample c of pixel j sits at src[c + j*stride]. For example, stride 4 with 3 channels takes
  // offsets 0,1,2 then 4,5,6, skipping every fourth sample.
  for (std::uint32_t c = 0; c < channels; ++c) {
    T* out = reinterpret_cast<T*>(rows[c][k]);
    for (std::size_t j = 0; j < n; ++j) out[j] = src[c + j * stride];
  }
}

// Writes `channels` samples per pixel with no gaps, so out must hold n*channels samples of T.
template <class T>
void Interleave(TNRow* const* rows, std::int64_t k, std::uint32_t channels, std::uint8_t* out, std::size_t n) {
  T* dst = reinterpret_cast<T*>(out);
  if (sizeof(T) == 1 && channels == 3) {
    TNJoinInterleaved8(out, 0, rows[0] + k, rows[1] + k, rows[2] + k, 1, n);
    return;
  }
  for (std::uint32_t c = 0; c < channels; ++c) {
    const T* in = reinterpret_cast<const T*>(rows[c][k]);
    for (std::size_t j = 0; j < n; ++j) dst[c + j * channels] = in[j];
  }
}

}  // namespace

TNTiffFile::TNTiffFile(const char* name, std::int32_t mode, std::uint8_t option)
    : TNImageFile(name, mode), option_(option) {
  format_ = TN_FORMAT_TIFF;
}

TNTiffFile::~TNTiffFile() { Release(); }

void TNTiffFile::Release() noexcept {
  // The map is released through the handle's own unmap procedure, so this must happen before
  // TIFFClose. Resetting direct_ to 0 makes the next description decide about mapping afresh.
  if (map_ != nullptr) {
    TIFFGetUnmapFileProc(handle_)(TIFFClientdata(handle_), map_, static_cast<toff_t>(mapSize_));
    map_ = nullptr;
  }
  direct_ = 0;
  if (handle_ != nullptr) {
    TIFFClose(handle_);
    handle_ = nullptr;
  }
  TNFreeAndNull(rowBuffer_);
  TNFreeAndNull(rawBuffer_);
}

void TNTiffFile::Dispose() {
  bool ok = true;
  // Only a write handle that has been described is flushed. The flush result is kept, so Release
  // frees everything before TN_SHORT_WRITE is thrown.
  if (handle_ != nullptr && mode_ == TN_FILE_WRITE && described_) ok = TIFFFlush(handle_) == 1;
  Release();
  if (!ok) Fail(TN_SHORT_WRITE, TN_DETAIL_IMAGE_FILE, true);
}

void TNTiffFile::Fail(std::uint16_t status, std::int32_t detail, bool withName) const {
  TNThrowStatus(status, detail, withName ? name_ : nullptr);
}

bool TNTiffFile::Open() {
  if (handle_ != nullptr) Fail(TN_ALREADY_OPEN, TN_DETAIL_IMAGE_FILE, true);
  // An empty name fails without naming the file.
  if (name_[0] == '\0') Fail(TN_NO_FILE_NAME, TN_DETAIL_IMAGE_FILE, false);
  if (mode_ == TN_FILE_WRITE) {
    handle_ = OpenQuietly(name_, "w");
    if (handle_ == nullptr) Fail(TN_DATA_FILE, TN_DETAIL_IMAGE_FILE, true);
    return true;
  }
  // Any mode other than read or write throws TN_NOT_SUPPORTED; the write case has already returned
  // above.
  if (mode_ != TN_FILE_READ) TNThrow(TN_NOT_SUPPORTED);
  handle_ = OpenQuietly(name_, "r");
  if (handle_ == nullptr) Fail(TN_DATA_FILE, TN_DETAIL_IMAGE_FILE, true);
  try {
    struct stat info {};
    // The file size is needed to cap the raw buffer below, and failing to get it counts as an
    // unopenable file.
    if (fstat(TIFFFileno(handle_), &info) != 0) Fail(TN_DATA_FILE, TN_DETAIL_IMAGE_FILE, true);
    tiled_ = TIFFIsTiled(handle_) != 0;
    // Old-style JPEG never reads its strips raw (libtiff asserts when given
    // a raw buffer for it); the description refuses its compression.
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(handle_, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_OJPEG) return true;
    // Room for the largest strip or tile as stored; a stored size is never
    // more than the file holds, whatever the header claims.
    std::uint64_t raw = tiled_ ? TIFFTileSize64(handle_) : TIFFStripSize64(handle_);
    // Byte counts come from the header, so the largest of them and the computed size is taken. For
    // example, a 40000-byte strip size with a stored count of 52000 gives 52000, which the file
    // size then caps.
    const std::uint32_t pieces = tiled_ ? TIFFNumberOfTiles(handle_) : TIFFNumberOfStrips(handle_);
    for (std::uint32_t s = 0; s < pieces; ++s) raw = std::max(raw, TIFFGetStrileByteCount(handle_, s));
    raw = std::min<std::uint64_t>(raw, static_cast<std::uint64_t>(info.st_size));
    // A zero size, such as from an empty file, throws kSetField. The catch releases the handle, so
    // a later Open does not see the file as open already.
    if (raw == 0) TNThrow(kSetField);
    rawBuffer_ = static_cast<std::uint8_t*>(TNPoolAlloc(TNMainPool, static_cast<std::size_t>(raw)));
    // libtiff reads strips into this object's rawBuffer_, which Release frees after TIFFClose.
    if (TIFFReadBufferSetup(handle_, rawBuffer_, static_cast<tmsize_t>(raw)) != 1) TNThrow(kSetField);
  } catch (...) {
    Release();
    throw;
  }
  return true;
}

TNLink* TNTiffFile::ReadDescription() {
  if (handle_ == nullptr || mode_ != TN_FILE_READ) Fail(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, true);
  TIFF* tif = handle_;
  // These defaults cover tags a file may lack. 0xFFFF marks a missing photometric, which maps to
  // kOther.
  std::uint16_t photometric = 0xFFFF, bits = 1, samples = 1, compression = 1, planar = 1, unit = 2, orientation = 1;
  std::uint32_t width = 0, height = 0;
  float xRes = 0, yRes = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) photometric = 0xFFFF;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xRes) != 1) xRes = 0;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yRes) != 1) yRes = 0;

  std::int32_t sense = 1;
  std::int32_t space;
  switch (photometric) {
    // sense 0 marks min-is-white data. The samples are not inverted here; only the flag is
    // reported under TN_TAG_PHOTOMETRIC.
    case PHOTOMETRIC_MINISWHITE:
      sense = 0;
      space = bits == 1 ? kBilevel : kGrey;
      break;
    case PHOTOMETRIC_MINISBLACK: space = bits == 1 ? kBilevel : kGrey; break;
    case PHOTOMETRIC_RGB: space = kRgb; break;
    case PHOTOMETRIC_PALETTE: space = kPalette; break;
    case PHOTOMETRIC_SEPARATED: space = kCmyk; break;
    case PHOTOMETRIC_YCBCR: space = kYcc; break;
    case PHOTOMETRIC_CIELAB: space = kLab; break;
    // The density photometric counts as density only at 16 bits; any other depth is kOther.
    case kPhotometricDensity: space = bits == 16 ? kDensity : kOther; break;
    default: space = kOther; break;
  }
  std::int32_t codec;
  switch (compression) {
    case COMPRESSION_NONE: codec = kNone; break;
    case COMPRESSION_JPEG: codec = kJpeg; break;
    case COMPRESSION_PACKBITS: codec = kPackBits; break;
    default: codec = kOtherCodec; break;
  }
  // The JPEG codec turns YCbCr into RGB; other JPEG data keep their space.
  if (codec == kJpeg && space == kYcc) {
    // A refused colour mode fails without the file name. The mode changes what a scanline holds,
    // so it is set before any row is read.
    if (TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1) Fail(kSetField, TN_DETAIL_NONE, false);
    space = kRgb;
  }

  // The sample type rounds the stored bits up to whole units. For example, 12 bits give 16-bit
  // samples, and anything over 16 gives 32-bit samples.
  if (bits <= 8) sampleType_ = TN_SAMPLE_UINT8;
  else if (bits <= 16) sampleType_ = TN_SAMPLE_UINT16;
  else sampleType_ = TN_SAMPLE_UINT32;
  // precision keeps the stored bit count, capped at 255. Density always reports 12 bits in signed
  // 16-bit samples.
  std::uint8_t precision = static_cast<std::uint8_t>(std::min<std::uint16_t>(bits, 255));
  if (space == kDensity) {
    sampleType_ = TN_SAMPLE_INT16;
    precision = 12;
  }
  width_ = width;
  height_ = height;
  samplesPerPixel_ = samples;
  compressed_ = compression != COMPRESSION_NONE;
  std::uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // Clamped to the range 1..height. For example, a strip count larger than a 100-row image gives
  // 100. At least 1 keeps the strip arithmetic in ReadRows and MappedRow from dividing by zero.
  rowsPerStrip_ = std::max<std::uint32_t>(1, std::min(rowsPerStrip, height));
  nextRow_ = 0;
  std::uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  // The row length assumes whole-byte samples, so 1-bit data give bits/8 = 0, which rules out
  // direct reading below.
  rowBytes_ = std::uint64_t{width} * samples * (bits / 8);
  // Rows are served straight from the file only for uncompressed, contiguous, stripped 8-bit or
  // native-order 16-bit data whose libtiff scanline size equals the computed row length.
  const bool asStored = compression == COMPRESSION_NONE && planar == PLANARCONFIG_CONTIG && !tiled_ &&
                        fillOrder == FILLORDER_MSB2LSB && (bits == 8 || (bits == 16 && !TIFFIsByteSwapped(tif))) &&
                        rowBytes_ != 0 && static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) == rowBytes_;
  // direct_ 1 means mapping is tried on the first read. A map that already exists keeps its state.
  if (map_ == nullptr) direct_ = asStored ? 1 : 0;

  auto* link = new TNLink(TN_LINK_FIXED);
  std::uint8_t v[8];
  const auto put = [&](std::uint32_t tag, std::int32_t value, bool replaceable = false) {
    TNPutAttrInt32(v, value);
    SetDescriptionAttribute(link, tag, 4, v, replaceable);
  };
  put(TN_TAG_PHOTOMETRIC, sense);
  put(TN_TAG_FILE_PROPERTY, codec);
  // The colour space is marked replaceable, while a second copy keeps the space as found, which
  // CheckDescription tests.
  put(TN_TAG_COLOUR_SPACE, space, true);
  put(TN_TAG_STORED_COLOUR_SPACE, space);
  // Marker 1 means contiguous samples and 0 means separate planes; CheckDescription refuses
  // anything but 1.
  put(TN_TAG_DESC_MARKER, planar == PLANARCONFIG_SEPARATE ? 0 : 1);
  // Unit codes are 0 for none, 2 for centimetres and 1 otherwise. With no unit, or with either
  // resolution zero, both axes report 72.
  const std::int32_t unitCode = unit == RESUNIT_NONE ? 0 : unit == RESUNIT_CENTIMETER ? 2 : 1;
  put(TN_TAG_RESOLUTION_UNIT, unitCode);
  if (unitCode == 0 || xRes == 0 || yRes == 0) xRes = yRes = 72.0f;
  TNPutAttrFloat(v, xRes);
  TNPutAttrFloat(v + 4, yRes);
  SetDescriptionAttribute(link, TN_TAG_RESOLUTION, 8, v, false);
  // Orientations outside 2..8 are reported as 1.
  put(TN_TAG_ORIENTATION, orientation >= 2 && orientation <= 8 ? orientation : 1);
  const auto count = static_cast<std::uint8_t>(std::min<std::uint16_t>(samples, 255));
  SetDescriptionAttribute(link, TN_TAG_CHANNEL_COUNT, 1, &count, false);

  SetChannelDescriptors(link, count, width, height, sampleType_, precision);
  return link;
}

std::int32_t TNTiffFile::CheckDescription(TNLink* description) {
  if (description == nullptr) return TN_MISSING;
  // Tiled files are refused before the description is looked at, since ReadRows does not read
  // tiles.
  if (tiled_) return kTiled;
  std::uint8_t v[4];
  std::int32_t status = description->GetAttribute(TN_TAG_STORED_COLOUR_SPACE, 4, v);
  if (status != 0) return status;
  const std::int32_t space = TNAttrInt32(v);
  if (space != kRgb && space != kDensity && space != kCmyk && space != kGrey && space != kUnspecified &&
      space != kYcc)
    return kColourCompression;
  status = description->GetAttribute(TN_TAG_FILE_PROPERTY, 4, v);
  if (status != 0) return status;
  const std::int32_t codec = TNAttrInt32(v);
  if (codec != kNone && codec != kJpeg && codec != kPackBits) return kCompression;
  // YCbCr is accepted only through the JPEG codec, which turns it into RGB; CMYK is never accepted
  // with JPEG.
  if ((space == kYcc && codec != kJpeg) || (space == kCmyk && codec == kJpeg)) return kColourCompression;
  status = description->GetAttribute(TN_TAG_DESC_MARKER, 4, v);
  if (status != 0) return status;
  if (TNAttrInt32(v) != 1) return kPlanar;
  // Rows are unpacked as whole bytes: 12 bits only as the density format's
  // 16-bit samples.
  return CheckChannelDescriptors(description, [space](const TNChannelDesc& desc) {
    const std::uint8_t precision = desc.precision;
    const bool ok = precision == 8 || precision == 16 || (precision == 12 && space == kDensity);
    return ok ? std::int32_t{TN_OK} : std::int32_t{kPrecision};
  });
}

const std::uint8_t* TNTiffFile::MappedRow(std::uint32_t row) {
  // direct_ goes from 1 (untried) to either 2 (mapped) or 0 (never mapped), so the map is tried
  // once, on the first row asked for.
  if (direct_ == 1) {
    void* base = nullptr;
    toff_t size = 0;
    direct_ = TIFFGetMapFileProc(handle_)(TIFFClientdata(handle_), &base, &size) == 1 && base != nullptr ? 2 : 0;
    if (direct_ == 2) map_ = base, mapSize_ = size;
  }
  if (direct_ != 2) return nullptr;
  // For example, at 16 rows per strip, row 37 lies in strip 2, five rows in, at byte 5*rowBytes_
  // of that strip.
  const std::uint32_t strip = row / rowsPerStrip_;
  const std::uint64_t offset = TIFFGetStrileOffset(handle_, strip);
  const std::uint64_t count = TIFFGetStrileByteCount(handle_, strip);
  const std::uint64_t within = std::uint64_t{row % rowsPerStrip_} * rowBytes_;
  // A strip that overruns the file or is short of the row is libtiff's to
  // report.
  if (offset > mapSize_ || count > mapSize_ - offset || within > count || rowBytes_ > count - within) return nullptr;
  // 16-bit samples are read in place: an odd strip start goes through the
  // row buffer.
  if (offset % (rowBytes_ / (std::uint64_t{width_} * samplesPerPixel_)) != 0) return nullptr;
  // rowBytes_/(width_*samplesPerPixel_) is the bytes per sample, so 8-bit strips always pass the
  // alignment test above, while 16-bit strips need an even offset.
  return static_cast<const std::uint8_t*>(map_) + offset + within;
}

void TNTiffFile::ReadRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) {
  if (handle_ == nullptr || mode_ != TN_FILE_READ) Fail(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, true);
  // Tiled files leave the rows untouched.
  if (tiled_) return;
  const auto first = static_cast<std::int64_t>(region.origin.y);
  const std::int64_t count = region.intHeight;
  const std::int64_t pixels = region.intWidth;
  // Only the low 16 bits of channelCount count. Asking for fewer channels than the file holds
  // reads the first ones.
  const std::uint32_t channels = channelCount & 0xFFFFu;
  if (first < 0 || count < 0 || pixels < 0 || first + count > std::int64_t{height_} ||
      pixels > std::int64_t{width_})
    TNThrow(TN_OUTSIDE_PLANE);
  if (channels > samplesPerPixel_) TNThrow(TN_CHANNELS);
  if (count == 0) return;
  const std::uint16_t bytes = BytesPerSample(sampleType_);
  if (rowBuffer_ == nullptr) {
    // Sized now, after the JPEG colour mode has changed what a scanline holds.
    const std::uint64_t need = std::max<std::uint64_t>(static_cast<std::uint64_t>(TIFFScanlineSize64(handle_)),
                                                       std::uint64_t{width_} * samplesPerPixel_ * bytes);
    rowBuffer_ = static_cast<std::uint8_t*>(TNPoolAlloc(TNMainPool, static_cast<std::size_t>(need)));
  }
  const auto n = static_cast<std::size_t>(pixels);
  for (std::int64_t k = 0; k < count; ++k) {
    const auto row = static_cast<std::uint32_t>(first + k);
    // Most codecs cannot seek inside a strip: another row than the next is
    // reached by decoding from the start of its strip.
    if (row != nextRow_ && compressed_) {
      // For example, at 16 rows per strip, with next row 3 and row 40 wanted, rows 32 to 39 are
      // first decoded into rowBuffer_ and discarded.
      for (std::uint32_t r = row - row % rowsPerStrip_; r < row; ++r) {
        if (TIFFReadScanline(handle_, rowBuffer_, r, 0) != 1) Fail(TN_SHORT_READ, TN_DETAIL_IMAGE_FILE, true);
      }
    }
    const std::uint8_t* in = MappedRow(row);
    if (in == nullptr) {
      // nextRow_ is invalid while the read runs, so a throw makes the next call decode again from
      // the strip's start.
      nextRow_ = UINT32_MAX;
      if (TIFFReadScanline(handle_, rowBuffer_, row, 0) != 1) Fail(TN_SHORT_READ, TN_DETAIL_IMAGE_FILE, true);
      nextRow_ = row + 1;
      in = rowBuffer_;
    }
    if (bytes == 1) Deinterleave<std::uint8_t>(in, rows, k, channels, samplesPerPixel_, n);
    else if (bytes == 2) Deinterleave<std::uint16_t>(in, rows, k, channels, samplesPerPixel_, n);
    else Deinterleave<std::uint32_t>(in, rows, k, channels, samplesPerPixel_, n);
  }
}

std::int32_t TNTiffFile::WriteDescription(TNLink* writerLink, const TNAttributeList* description) {
  if (writerLink == nullptr || description == nullptr) return TN_MISSING;
  if (handle_ == nullptr || mode_ != TN_FILE_WRITE || described_) Fail(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, true);
  TIFF* tif = handle_;
  const auto absentAs = [](std::int32_t status, std::int32_t absent) {
    return status == TN_ATTR_ABSENT ? absent : status;
  };
  // Reads an int attribute of the writer link; `fallback` when absent.
  const auto linkInt = [&](std::uint32_t tag, std::int32_t fallback, std::int32_t* value) {
    std::uint8_t v[4];
    const std::int32_t status = writerLink->GetAttribute(tag, 4, v);
    *value = status == 0 ? TNAttrInt32(v) : fallback;
    return status == TN_ATTR_ABSENT ? std::int32_t{0} : status;
  };

  std::uint8_t channels = 0;
  // Only channel 0's descriptor is read; its width, height and sample type stand for every
  // channel.
  std::int32_t status = description->Get(TN_TAG_CHANNEL_COUNT, 1, &channels);
  if (status != 0) return absentAs(status, kNoChannels);
  std::uint8_t bytes[kTNChannelDescLength];
  status = description->Get(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes);
  if (status != 0) return absentAs(status, kNoChannels);
  // More than 4 channels is refused only after the count and the first descriptor have been read.
  if (channels > 4) return kWriteChannels;
  TNChannelDesc desc = TNChannelDesc::Decode(bytes);
  std::uint8_t v[8];
  status = description->Get(TN_TAG_COLOUR_SPACE, 4, v);
  if (status != 0) return absentAs(status, kNoColourSpace);
  const std::int32_t space = TNAttrInt32(v);
  // Density is written as unsigned 16-bit samples, whatever the descriptor says.
  if (space == kDensity) {
    desc.precision = 16;
    desc.sampleType = TN_SAMPLE_UINT16;
  }
  // The rows are written as whole samples of their type.
  std::uint16_t bitsPerSample;
  switch (desc.sampleType) {
    case TN_SAMPLE_UINT8: bitsPerSample = 8; break;
    case TN_SAMPLE_INT16:
    case TN_SAMPLE_UINT16: bitsPerSample = 16; break;
    case TN_SAMPLE_UINT32: bitsPerSample = 32; break;
    default: return TN_SAMPLE_TYPE;
  }
  if (channels == 0 || desc.width == 0 || desc.height == 0) return TN_SIZE_ZERO;
  // These fields are set before any tag. A refused tag leaves them describing this image while
  // described_ stays false, so WriteRows still refuses.
  sampleType_ = desc.sampleType;
  width_ = desc.width;
  height_ = desc.height;
  samplesPerPixel_ = channels;

  // Every tag in turn; the first that libtiff refuses ends the description.
  const auto set = [tif](std::uint32_t tag, auto... args) { return TIFFSetField(tif, tag, args...) == 1; };
  if (!set(TIFFTAG_SAMPLESPERPIXEL, int{channels}) || !set(TIFFTAG_BITSPERSAMPLE, int{bitsPerSample}) ||
      !set(TIFFTAG_IMAGEWIDTH, desc.width) || !set(TIFFTAG_IMAGELENGTH, desc.height))
    return kSetField;

  std::int32_t marker;
  if ((status = linkInt(TN_TAG_DESC_MARKER, 1, &marker)) != 0) return status;
  // A marker of 0 (separate planes) is refused; an absent marker counts as contiguous.
  if (marker == 0) return kWritePlanar;
  if (!set(TIFFTAG_PLANARCONFIG, int{PLANARCONFIG_CONTIG})) return kSetField;

  std::uint8_t unitBytes[4];
  status = writerLink->GetAttribute(TN_TAG_RESOLUTION_UNIT, 4, unitBytes);
  if (status != 0 && status != TN_ATTR_ABSENT) return status;
  // An absent unit means 0, which writes RESUNIT_NONE and no resolution tags.
  const std::int32_t unit = status == 0 ? TNAttrInt32(unitBytes) : 0;
  if (unit == 0) {
    if (!set(TIFFTAG_RESOLUTIONUNIT, int{RESUNIT_NONE})) return kSetField;
  } else {
    status = writerLink->GetAttribute(TN_TAG_RESOLUTION, 8, v);
    if (status != 0) return absentAs(status, kNoResolution);
    float x = TNAttrFloat(v);
    float y = TNAttrFloat(v + 4);
    // Inches as they are; centimetres and millimetres converted to inches. A
    // unit of no known measure keeps its values as an aspect ratio only: a
    // file without the unit tag would claim inches.
    const bool measured = unit >= 1 && unit <= 3;
    if (unit == 2 || unit == 3) {
      TNResolution resolution;
      // For example, 100 per centimetre would come out as 254 per inch.
      resolution.Set(ResolutionUnitCode(unit), x, y);
      resolution.GetFloat(TNResolution::kPerInch, x, y);
    }
    if (!set(TIFFTAG_RESOLUTIONUNIT, int{measured ? RESUNIT_INCH : RESUNIT_NONE}) ||
        !set(TIFFTAG_XRESOLUTION, double{x}) || !set(TIFFTAG_YRESOLUTION, double{y}))
      return kSetField;
  }

  std::int32_t orientation;
  if ((status = linkInt(TN_TAG_ORIENTATION, 1, &orientation)) != 0) return status;
  // An orientation outside 1..8 writes no tag.
  if (orientation >= 1 && orientation <= 8 && !set(TIFFTAG_ORIENTATION, orientation)) return kSetField;

  std::int32_t codec;
  if ((status = linkInt(TN_TAG_FILE_PROPERTY, kNone, &codec)) != 0) return status;
  const bool jpeg = codec == kJpeg;
  if (codec == kNone) {
    if (!set(TIFFTAG_COMPRESSION, int{COMPRESSION_NONE})) return kSetField;
  } else if (jpeg) {
    std::int32_t quality;
    if (!set(TIFFTAG_COMPRESSION, int{COMPRESSION_JPEG})) return kSetField;
    // Quality is 75 when the link has none.
    if ((status = linkInt(TN_TAG_JPEG_QUALITY, 75, &quality)) != 0) return status;
    if (!set(TIFFTAG_JPEGQUALITY, quality)) return kSetField;
  } else if (codec == kPackBits) {
    if (!set(TIFFTAG_COMPRESSION, int{COMPRESSION_PACKBITS})) return kSetField;
  } else {
    // Any other codec code, kOtherCodec included, is refused.
    return kWriteCompression;
  }

  std::int32_t requested, sense = 1;
  // The requested output space only narrows the choice: kUnspecified accepts whatever the image's
  // space maps to.
  if ((status = linkInt(TN_TAG_OUTPUT_COLOUR_SPACE, kUnspecified, &requested)) != 0) return status;
  status = description->Get(TN_TAG_PHOTOMETRIC, 4, v);
  if (status != 0 && status != TN_ATTR_ABSENT) return status;
  if (status == 0) sense = TNAttrInt32(v);

  switch (space) {
    case kRgb:
    case kUnspecified:
      if (jpeg) {
        if (requested != kUnspecified && requested != kYcc) return kColourCompression;
        // JPEG stores RGB rows as YCbCr subsampled 2x2; with the RGB colour mode, the codec
        // converts the rows as they are written.
        if (!set(TIFFTAG_PHOTOMETRIC, int{PHOTOMETRIC_YCBCR}) || !set(TIFFTAG_YCBCRSUBSAMPLING, 2, 2) ||
            !set(TIFFTAG_YCBCRPOSITIONING, int{YCBCRPOSITION_CENTERED}) ||
            !set(TIFFTAG_JPEGCOLORMODE, int{JPEGCOLORMODE_RGB}))
          return kSetField;
      } else {
        if (requested != kUnspecified && requested != kRgb) return kColourCompression;
        if (!set(TIFFTAG_PHOTOMETRIC, int{PHOTOMETRIC_RGB})) return kSetField;
      }
      break;
    case kDensity:
      if (!set(TIFFTAG_PHOTOMETRIC, int{kPhotometricDensity})) return kSetField;
      break;
    case kCmyk:
      if (jpeg) return kWriteCompression;
      if (!set(TIFFTAG_PHOTOMETRIC, int{PHOTOMETRIC_SEPARATED})) return kSetField;
      break;
    case kGrey:
      if (requested != kUnspecified && requested != kGrey) return kColourCompression;
      // sense 0 writes min-is-white; no sense attribute keeps min-is-black.
      if (!set(TIFFTAG_PHOTOMETRIC, sense != 0 ? int{PHOTOMETRIC_MINISBLACK} : int{PHOTOMETRIC_MINISWHITE}))
        return kSetField;
      break;
    default:
      return kWriteColourSpace;
  }

  const std::uint64_t rowSamples = std::uint64_t{channels} * desc.width;
  // JPEG strips are 16 rows, a multiple of the 2x2 subsampling. Other strips hold about 8192
  // samples: 3 channels of 1000 pixels give 2 rows, and a row of 8192 or more samples gives 1 row.
  const std::uint32_t rowsPerStrip =
      jpeg ? 16 : static_cast<std::uint32_t>(std::max<std::uint64_t>(1, 8192 / rowSamples));
  if (!set(TIFFTAG_ROWSPERSTRIP, rowsPerStrip)) return kSetField;

  try {
    // The buffer holds one interleaved row. A failed allocation returns TN_OUT_OF_MEMORY with
    // described_ still false.
    rowBuffer_ = static_cast<std::uint8_t*>(
        TNPoolAlloc(TNMainPool, static_cast<std::size_t>(rowSamples * BytesPerSample(sampleType_)), TN_ZERO));
  } catch (const TNException&) {
    return TN_OUT_OF_MEMORY;
  }
  described_ = true;
  return TN_OK;
}

void TNTiffFile::WriteRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) {
  if (handle_ == nullptr || !described_ || rowBuffer_ == nullptr) Fail(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, true);
  const auto first = static_cast<std::int64_t>(region.origin.y);
  const std::int64_t count = region.intHeight;
  const std::int64_t pixels = region.intWidth;
  if (first < 0 || count < 0 || pixels < 0 || first + count > std::int64_t{height_} ||
      pixels > std::int64_t{width_})
    TNThrow(TN_OUTSIDE_PLANE);
  // Fewer channels than the file's samples per pixel are refused; extra channels are ignored.
  if ((channelCount & 0xFFFFu) < samplesPerPixel_) TNThrow(TN_CHANNELS);
  const std::uint16_t bytes = BytesPerSample(sampleType_);
  const auto n = static_cast<std::size_t>(pixels);
  for (std::int64_t k = 0; k < count; ++k) {
    if (bytes == 1) Interleave<std::uint8_t>(rows, k, samplesPerPixel_, rowBuffer_, n);
    else if (bytes == 2) Interleave<std::uint16_t>(rows, k, samplesPerPixel_, rowBuffer_, n);
    else Interleave<std::uint32_t>(rows, k, samplesPerPixel_, rowBuffer_, n);
    // Each row is written as soon as it is interleaved, and rowBuffer_ is then reused for the next
    // row.
    if (TIFFWriteScanline(handle_, rowBuffer_, static_cast<std::uint32_t>(first + k), 0) != 1)
      Fail(TN_SHORT_WRITE, TN_DETAIL_IMAGE_FILE, true);
  }
}
