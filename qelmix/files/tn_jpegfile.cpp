/*
 * Reads and writes JPEG through libjpeg one scanline at a time, routing libjpeg's error exits
 * through a longjmp back to Protected and from there into thrown statuses. A Codec holds both
 * libjpeg structs, the jump buffer and flags telling which struct exists and whether decoding or
 * encoding has started; each failure path destroys the struct and clears those flags, so Dispose
 * and Release never touch it again. Reading runs Open, ReadDescription (which starts decoding and
 * sizes the row buffer), then ReadRows in any order. Writing runs Open, WriteDescription, then
 * WriteRows strictly top to bottom, with Dispose finishing the file.
 */
#include "files/tn_jpegfile.h"

#include <csetjmp>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "colour/tn_resolution.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_rowcopy.h"
#include "foundation/tn_samples.h"

namespace {

constexpr std::uint16_t kJpegFailed = 169;
constexpr std::uint16_t kJpegDensity = 170;
constexpr std::uint16_t kJpegAbsent = 171;
constexpr std::uint16_t kJpegTooManyChannels = 166;
constexpr std::uint16_t kJpegPlanar = 167;
constexpr std::uint16_t kJpegColourSpace = 168;
// Stdio buffer given to setvbuf in Open, so libjpeg's many small reads and writes are served from
// memory.
constexpr std::size_t kStreamBuffer = 1 << 16;
// libjpeg's working memory (a progressive image keeps its coefficients);
// beyond it the library fails instead of asking the heap for more.
constexpr long kMaxCodecMemory = 512L << 20;
// Real progressive files have a dozen scans; thousands are an attack.
constexpr int kMaxScans = 1000;
// Quality used when the writer link carries no TN_TAG_JPEG_QUALITY.
constexpr std::int32_t kDefaultQuality = 75;

}  // namespace

// Kept on the heap behind codec_, so the address that client_data and the error manager point at
// stays fixed for libjpeg's callbacks.
struct TNJpegFile::Codec {
  jpeg_compress_struct compress{};
  jpeg_decompress_struct decompress{};
  jpeg_error_mgr error{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  bool compressCreated = false;
  bool decompressCreated = false;
  bool started = false;
  // Data that end before the image does are an error (libjpeg would only
  // warn and hand out grey rows, as many as the header declares). A scan
  // whose data stop short of its pixels (libjpeg's premature end of a data
  // segment) always is, except when finishing. While the header and the
  // scans before the first row are read, any end of the file is; while rows
  // are read, only an end that leaves a row short (libjpeg warns again), not
  // one met while reading ahead past the last bits (a file missing only its
  // end marker); when finishing, none.
  enum class End { kStrict, kRows, kLenient } end = End::kStrict;
  // Records that an end of data was tolerated while reading rows; after that, the next warning of
  // any other kind counts as a failure.
  bool sawEnd = false;
};

namespace {

using Codec = TNJpegFile::Codec;

Codec* CodecOf(j_common_ptr cinfo) { return static_cast<Codec*>(cinfo->client_data); }

// Replaces libjpeg's default exit: control goes back to the setjmp in Protected, which then
// reports false.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(CodecOf(cinfo)->jump, 1); }

// Silences libjpeg's printed messages; warnings are judged in JpegEmitMessage instead.
void JpegOutputMessage(j_common_ptr) {}

// Levels 0 and above are trace messages and are ignored; negative levels are warnings, counted as
// libjpeg's own handler counts them before the end rules decide whether to jump.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  Codec* codec = CodecOf(cinfo);
  if (level >= 0) return;
  ++cinfo->err->num_warnings;
  if (codec->end == Codec::End::kLenient) return;
  if (cinfo->err->msg_code == JWRN_HIT_MARKER) std::longjmp(codec->jump, 1);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
    if (codec->end == Codec::End::kStrict) std::longjmp(codec->jump, 1);
    codec->sawEnd = true;
  } else if (codec->sawEnd) {
    std::longjmp(codec->jump, 1);
  }
}

// libjpeg calls this as it works; a decoder fails through the jump as soon as its input scan
// number passes kMaxScans, that is at scan 1001. Compressors are not checked.
void JpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    std::longjmp(CodecOf(cinfo)->jump, 1);
}

// Must run before jpeg_create_*, because libjpeg reports creation failures through cinfo->err, and
// the callbacks find the Codec through client_data.
void InitErrors(Codec& codec, j_common_ptr cinfo) {
  cinfo->err = jpeg_std_error(&codec.error);
  codec.error.error_exit = JpegErrorExit;
  codec.error.output_message = JpegOutputMessage;
  codec.error.emit_message = JpegEmitMessage;
  cinfo->client_data = &codec;
}

// Runs libjpeg calls; false when libjpeg failed (its state is then unusable).
// Nothing with a destructor may live in `call`: a failure jumps over it.
template <class F>
bool Protected(Codec* codec, F call) {
  // setjmp returns 0 on the direct call and nonzero when a callback longjmps back, which abandons
  // the rest of `call`.
  if (setjmp(codec->jump) != 0) return false;
  call();
  return true;
}

std::int32_t AttrInt(const std::uint8_t* v) { return TNAttrInt32(v); }

}  // namespace

TNJpegFile::TNJpegFile(const char* name, std::int32_t mode) : TNImageFile(name, mode), codec_(new Codec) {
  format_ = TN_FORMAT_JPEG;
}

// Release is noexcept: libjpeg state is dropped and the stream closed without finishing or
// reporting anything; an orderly finish and its errors happen only in Dispose.
TNJpegFile::~TNJpegFile() { Release(); }

void TNJpegFile::Release() noexcept {
  if (codec_) {
    if (codec_->compressCreated) jpeg_destroy_compress(&codec_->compress);
    if (codec_->decompressCreated) jpeg_destroy_decompress(&codec_->decompress);
    codec_->compressCreated = codec_->decompressCreated = codec_->started = false;
  }
  TNFreeAndNull(rowBuffer_);
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
}

void TNJpegFile::Fail(std::uint16_t status, std::int32_t detail, bool withName) const {
  TNThrowStatus(status, detail, withName ? name_ : nullptr);
}

// The encoder is finished only once every declared row is written; a partial image is just
// destroyed, so no end marker is written for it.
void TNJpegFile::Dispose() {
  bool ok = true;
  Codec* codec = codec_.get();
  if (codec->compressCreated && codec->started && codec->compress.next_scanline == codec->compress.image_height)
    ok = Protected(codec, [codec] { jpeg_finish_compress(&codec->compress); });
  if (codec->decompressCreated && codec->started &&
      codec->decompress.output_scanline == codec->decompress.output_height) {
    // Every row is in hand: a missing end marker loses nothing.
    codec->end = Codec::End::kLenient;
    ok = Protected(codec, [codec] { jpeg_finish_decompress(&codec->decompress); });
  }
  // Taken before the flags are cleared, so the errors below still know whether this object was
  // writing.
  const bool writing = codec->compressCreated;
  if (codec->compressCreated) jpeg_destroy_compress(&codec->compress);
  if (codec->decompressCreated) jpeg_destroy_decompress(&codec->decompress);
  codec->compressCreated = codec->decompressCreated = codec->started = false;
  TNFreeAndNull(rowBuffer_);
  // fclose's result matters only for a writer, whose buffered output may fail to reach the file; a
  // reader's failed close is ignored.
  bool closed = true;
  if (stream_ != nullptr) {
    closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
  }
  // A failure while writing names the file, so it is not taken for one of
  // the picture being read.
  if (!ok) Fail(kJpegFailed, TN_DETAIL_IMAGE_FILE, writing);
  if (!closed && writing) Fail(TN_SHORT_WRITE, TN_DETAIL_IMAGE_FILE, true);
}

bool TNJpegFile::Open() {
  // Open runs once per object; a second call finds stream_ set and throws.
  if (stream_ != nullptr) Fail(TN_ALREADY_OPEN, TN_DETAIL_IMAGE_FILE, true);
  if (name_[0] == '\0') Fail(TN_NO_FILE_NAME, TN_DETAIL_IMAGE_FILE, false);
  // Checked again because a constructor given no name accepts any mode.
  if (mode_ != TN_FILE_READ && mode_ != TN_FILE_WRITE) TNThrow(TN_NOT_SUPPORTED);
  stream_ = TNOpenFile(name_, mode_ == TN_FILE_READ ? "rb" : "wb");
  if (stream_ == nullptr) Fail(TN_DATA_FILE, TN_DETAIL_IMAGE_FILE, true);
  std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
  return true;
}

// Reads the header from the top of the stream and starts decoding.
void TNJpegFile::StartDecompress() {
  Codec* codec = codec_.get();
  std::FILE* stream = stream_;
  const bool ok = Protected(codec, [codec, stream] {
    j_decompress_ptr d = &codec->decompress;
    // The first call creates the decoder and sets its memory cap and progress hook; later calls
    // abort the existing decoder, which keeps these, so the header can be read again from the
    // rewound stream.
    if (!codec->decompressCreated) {
      InitErrors(*codec, reinterpret_cast<j_common_ptr>(d));
      jpeg_create_decompress(d);
      codec->decompressCreated = true;
      d->mem->max_memory_to_use = kMaxCodecMemory;
      codec->progress.progress_monitor = JpegProgress;
      d->progress = &codec->progress;
    } else {
      jpeg_abort_decompress(d);
    }
    codec->started = false;
    codec->end = Codec::End::kStrict;
    codec->sawEnd = false;
    jpeg_stdio_src(d, stream);
    jpeg_read_header(d, TRUE);
    // Asks for CMYK output from every four-component file, which matches the colour space 6 that
    // ReadDescription reports as delivered.
    if (d->num_components == 4) d->out_color_space = JCS_CMYK;
    jpeg_start_decompress(d);
    codec->end = Codec::End::kRows;
    codec->started = true;
  });
  // A failed start leaves the decoder unusable, so it is destroyed and flagged absent; the next
  // ReadDescription creates a fresh one.
  if (!ok) {
    if (codec->decompressCreated) jpeg_destroy_decompress(&codec->decompress);
    codec->decompressCreated = codec->started = false;
    Fail(kJpegFailed, TN_DETAIL_IMAGE_FILE, false);
  }
}

void TNJpegFile::Restart() {
  // Rewinding and clearing the stream's EOF and error flags lets the decoder read again from the
  // first byte; a missing stream reports TN_SEEK the same way a failed seek does.
  if (stream_ == nullptr || std::fseek(stream_, 0, SEEK_SET) != 0) Fail(TN_SEEK, TN_DETAIL_IMAGE_FILE, true);
  std::clearerr(stream_);
  StartDecompress();
}

TNLink* TNJpegFile::ReadDescription() {
  if (stream_ == nullptr || mode_ != TN_FILE_READ) Fail(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, true);
  // A second ReadDescription rereads from the top, so output restarts at row 0 and the link always
  // describes the file.
  if (codec_->decompressCreated) Restart();
  else StartDecompress();
  const jpeg_decompress_struct& d = codec_->decompress;

  std::int32_t stored;
  switch (d.jpeg_color_space) {
    case JCS_GRAYSCALE: stored = 7; break;
    case JCS_RGB: stored = 10; break;
    case JCS_YCbCr: stored = 11; break;
    case JCS_CMYK: stored = 6; break;
    default: stored = 15; break;
  }
  const int components = d.num_components;
  // The delivered space depends only on the component count, since libjpeg turns YCbCr into RGB by
  // default; a three-component YCbCr file is described as stored 11 and delivered 10.
  const std::int32_t delivered = components == 1 ? 7 : components == 3 ? 10 : components == 4 ? 6 : 15;
  // Any precision other than 8 gives a sample type that ReadRows refuses with 169, so such a file
  // can be described but not read.
  sampleType_ = d.data_precision == 8 ? TN_SAMPLE_UINT8 : d.data_precision == 16 ? TN_SAMPLE_UINT16 : TN_SAMPLE_UINT32;

  auto* link = new TNLink(TN_LINK_FIXED);
  std::uint8_t v[4];
  TNPutAttrInt32(v, stored);
  SetDescriptionAttribute(link, TN_TAG_STORED_COLOUR_SPACE, 4, v, false);
  TNPutAttrInt32(v, delivered);
  SetDescriptionAttribute(link, TN_TAG_COLOUR_SPACE, 4, v, false);
  const auto count = static_cast<std::uint8_t>(components);
  SetDescriptionAttribute(link, TN_TAG_CHANNEL_COUNT, 1, &count, false);

  SetChannelDescriptors(link, static_cast<std::uint32_t>(components), d.image_width, d.image_height, sampleType_,
                        static_cast<std::uint8_t>(BitsPerSample(sampleType_)));

  // The buffer holds one decoded interleaved row of output_width × output_components bytes, for
  // example 3000 for 1000 RGB pixels; if the allocation throws, the link built above is released.
  try {
    TNFreeAndNull(rowBuffer_);
    rowBuffer_ = static_cast<std::uint8_t*>(
        TNPoolAlloc(TNMainPool, std::size_t{d.output_width} * static_cast<std::size_t>(d.output_components)));
  } catch (...) {
    TNRefObject::Release(link);
    throw;
  }
  return link;
}

// Checks only that a colour space is present and that the channel count and descriptors can be
// read and are in range; each descriptor is accepted as it stands.
std::int32_t TNJpegFile::CheckDescription(TNLink* description) {
  if (description == nullptr) return TN_MISSING;
  std::uint8_t v[4];
  const std::int32_t status = description->GetAttribute(TN_TAG_COLOUR_SPACE, 4, v);
  if (status != 0) return status;
  return CheckChannelDescriptors(description, [](const TNChannelDesc&) { return std::int32_t{0}; });
}

// A failure or a short read destroys the decoder, so later ReadRows calls fail their opening check
// until ReadDescription starts decoding again.
void TNJpegFile::ReadOneRow() {
  Codec* codec = codec_.get();
  JSAMPROW row = rowBuffer_;
  JDIMENSION got = 0;
  const bool ok = Protected(codec, [codec, row, &got]() mutable {
    got = jpeg_read_scanlines(&codec->decompress, &row, 1);
  });
  if (!ok || got != 1) {
    jpeg_destroy_decompress(&codec->decompress);
    codec->decompressCreated = codec->started = false;
    Fail(kJpegFailed, TN_DETAIL_IMAGE_FILE, false);
  }
}

void TNJpegFile::ReadRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) {
  Codec* codec = codec_.get();
  if (!codec->decompressCreated || !codec->started || rowBuffer_ == nullptr)
    Fail(kJpegFailed, TN_DETAIL_IMAGE_FILE, false);
  const jpeg_decompress_struct& d = codec->decompress;
  const auto first = static_cast<std::int64_t>(region.origin.y);
  const std::int64_t count = region.intHeight;
  const std::int64_t pixels = region.intWidth;
  // Only the low 16 bits of channelCount are the count.
  const std::uint32_t channels = channelCount & 0xFFFFu;
  const auto components = static_cast<std::uint32_t>(d.output_components);
  // Rows must lie within output_height and pixels within output_width; a narrower region takes the
  // leftmost pixels of each row.
  if (first < 0 || count < 0 || pixels < 0 || first + count > std::int64_t{d.output_height} ||
      pixels > std::int64_t{d.output_width})
    TNThrow(TN_OUTSIDE_PLANE);
  // Fewer channels than components are allowed, and then the first `channels` components are
  // taken.
  if (channels > components) TNThrow(TN_CHANNELS);
  if (sampleType_ != TN_SAMPLE_UINT8) Fail(kJpegFailed, TN_DETAIL_IMAGE_FILE, false);
  if (count == 0) return;

  // An earlier row means decoding again from the top; a later one decoding
  // forward past the rows between.
  if (first < std::int64_t{codec->decompress.output_scanline}) Restart();
  while (std::int64_t{codec->decompress.output_scanline} < first) ReadOneRow();

  const std::uint8_t* in = rowBuffer_;
  const auto n = static_cast<std::size_t>(pixels);
  for (std::int64_t k = 0; k < count; ++k) {
    ReadOneRow();
    // Fast paths cover RGB into three channels and grey into one; otherwise channel c takes every
    // components-th byte from offset c, so with 4 components and 2 channels pixel j gives bytes 4j
    // and 4j+1.
    if (components == 3 && channels == 3) {
      TNSplitInterleaved8(in, 0, rows[0] + k, rows[1] + k, rows[2] + k, 1, n);
    } else if (components == 1 && channels == 1) {
      std::memcpy(rows[0][k], in, n);
    } else {
      for (std::uint32_t c = 0; c < channels; ++c) {
        std::uint8_t* out = rows[c][k];
        for (std::size_t j = 0; j < n; ++j) out[j] = in[c + j * components];
      }
    }
  }
}

std::int32_t TNJpegFile::WriteDescription(TNLink* writerLink, const TNAttributeList* description) {
  // Missing arguments are returned as a status; the wrong mode, an unopened file or a second call
  // throws instead.
  if (writerLink == nullptr || description == nullptr) return TN_MISSING;
  if (stream_ == nullptr || mode_ != TN_FILE_WRITE || codec_->compressCreated)
    Fail(TN_NOT_READY, TN_DETAIL_IMAGE_FILE, true);
  // An absent description attribute becomes 171; any other status passes through unchanged.
  const auto absentAs = [](std::int32_t status, std::int32_t absent) {
    return status == TN_ATTR_ABSENT ? absent : status;
  };

  std::uint8_t v[8];
  std::int32_t status = description->Get(TN_TAG_COLOUR_SPACE, 4, v);
  if (status != 0) return absentAs(status, kJpegAbsent);
  J_COLOR_SPACE space;
  // Colour space 0 is written as RGB, like 10; any code other than 0, 6, 7, 10 and 11 returns 168.
  switch (AttrInt(v)) {
    case 0:
    case 10: space = JCS_RGB; break;
    case 6: space = JCS_CMYK; break;
    case 7: space = JCS_GRAYSCALE; break;
    case 11: space = JCS_YCbCr; break;
    default: return kJpegColourSpace;
  }
  std::uint8_t components = 0;
  status = description->Get(TN_TAG_CHANNEL_COUNT, 1, &components);
  if (status != 0) return absentAs(status, kJpegAbsent);
  std::uint8_t bytes[kTNChannelDescLength];
  // Only the first channel's descriptor is read; its size, precision and sample type stand for
  // every channel.
  status = description->Get(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes);
  if (status != 0) return absentAs(status, kJpegAbsent);
  if (components > 4) return kJpegTooManyChannels;
  const TNChannelDesc desc = TNChannelDesc::Decode(bytes);

  // A descriptor marker of 0 on the writer link is refused with 167; an absent or nonzero marker
  // lets writing go on.
  status = writerLink->GetAttribute(TN_TAG_DESC_MARKER, 4, v);
  if (status != 0 && status != TN_ATTR_ABSENT) return status;
  if (status == 0 && AttrInt(v) == 0) return kJpegPlanar;

  // Density: dots per inch when the link gives inches or centimetres, else
  // only the aspect ratio. The value written is the one checked.
  std::uint8_t densityUnit = 0;
  std::uint16_t xDensity = 1;
  std::uint16_t yDensity = 1;
  status = writerLink->GetAttribute(TN_TAG_RESOLUTION_UNIT, 4, v);
  if (status != 0 && status != TN_ATTR_ABSENT) return status;
  const std::int32_t unit = status == 0 ? AttrInt(v) : 0;
  // Any unit other than 1 or 2 leaves density unit 0 with a 1:1 aspect. Unit 2 values are
  // converted to per inch by TNResolution before the range check, and the casts below truncate, so
  // 299.7 is stored as 299.
  if (unit == 1 || unit == 2) {
    if (writerLink->GetAttribute(TN_TAG_RESOLUTION, 8, v) != 0) return kJpegAbsent;
    float x = TNAttrFloat(v);
    float y = TNAttrFloat(v + 4);
    if (unit == 2) {
      TNResolution resolution;
      resolution.Set(TNResolution::kPerCentimetre, x, y);
      resolution.GetFloat(TNResolution::kPerInch, x, y);
    }
    const auto fits = [](float value) { return value >= 0.0f && value <= 65535.0f; };  // false for NaN
    if (!fits(x) || !fits(y)) return kJpegDensity;
    // Below one dot per inch there is no density to record.
    if (x >= 1.0f && y >= 1.0f) {
      densityUnit = 1;
      xDensity = static_cast<std::uint16_t>(x);
      yDensity = static_cast<std::uint16_t>(y);
    }
  }

  // The quality is passed to jpeg_set_quality unchecked, and libjpeg clamps it to 1..100.
  std::int32_t quality = kDefaultQuality;
  status = writerLink->GetAttribute(TN_TAG_JPEG_QUALITY, 4, v);
  if (status != 0 && status != TN_ATTR_ABSENT) return status;
  if (status == 0) quality = AttrInt(v);

  // This libjpeg takes 8-bit samples only; another sample type is a
  // precision it does not handle.
  if (desc.sampleType != TN_SAMPLE_UINT8) Fail(kJpegFailed, TN_DETAIL_IMAGE_FILE, true);
  sampleType_ = desc.sampleType;

  Codec* codec = codec_.get();
  std::FILE* stream = stream_;
  const bool ok = Protected(codec, [=] {
    j_compress_ptr c = &codec->compress;
    InitErrors(*codec, reinterpret_cast<j_common_ptr>(c));
    jpeg_create_compress(c);
    codec->compressCreated = true;
    jpeg_stdio_dest(c, stream);
    // The order matters: jpeg_set_defaults needs in_color_space and input_components already set,
    // and it resets the fields assigned after it.
    c->in_color_space = space;
    c->input_components = components;
    jpeg_set_defaults(c);
    c->image_width = desc.width;
    c->image_height = desc.height;
    c->data_precision = desc.precision;
    c->write_JFIF_header = TRUE;
    c->density_unit = densityUnit;
    c->X_density = xDensity;
    c->Y_density = yDensity;
    jpeg_set_quality(c, quality, TRUE);
    // TRUE writes complete tables, so the file stands on its own.
    jpeg_start_compress(c, TRUE);
    codec->started = true;
  });
  // The encoder is destroyed after a failure, so Dispose does not try to finish it; the stream
  // stays open for Dispose to close.
  if (!ok) {
    if (codec->compressCreated) jpeg_destroy_compress(&codec->compress);
    codec->compressCreated = codec->started = false;
    Fail(kJpegFailed, TN_DETAIL_IMAGE_FILE, true);
  }
  // An allocation failure is returned rather than thrown, with the encoder already started;
  // WriteRows then refuses to run because rowBuffer_ is null.
  try {
    rowBuffer_ = static_cast<std::uint8_t*>(
        TNPoolAlloc(TNMainPool, std::size_t{desc.width} * components, TN_ZERO));
  } catch (const TNException&) {
    return TN_OUT_OF_MEMORY;
  }
  return TN_OK;
}

void TNJpegFile::WriteRows(const TNRegion& region, TNRow* const* rows, std::uint32_t channelCount) {
  Codec* codec = codec_.get();
  if (!codec->compressCreated || !codec->started || rowBuffer_ == nullptr)
    Fail(kJpegFailed, TN_DETAIL_IMAGE_FILE, true);
  jpeg_compress_struct& c = codec->compress;
  const auto first = static_cast<std::int64_t>(region.origin.y);
  const std::int64_t count = region.intHeight;
  const std::int64_t pixels = region.intWidth;
  const auto components = static_cast<std::uint32_t>(c.input_components);
  if (first < 0 || count < 0 || pixels < 0 || first + count > std::int64_t{c.image_height} ||
      pixels > std::int64_t{c.image_width})
    TNThrow(TN_OUTSIDE_PLANE);
  // At least as many channels as the file has components are required; any extra channels are
  // ignored.
  if ((channelCount & 0xFFFFu) < components) TNThrow(TN_CHANNELS);
  // The encoder takes rows in file order only.
  if (count > 0 && first != std::int64_t{c.next_scanline}) TNThrow(TN_NOT_SUPPORTED);

  std::uint8_t* out = rowBuffer_;
  const auto n = static_cast<std::size_t>(pixels);
  for (std::int64_t k = 0; k < count; ++k) {
    // Three components go through the shared interleaving helper; for other counts, pixel j of
    // channel ch goes to byte ch + j*components.
    if (components == 3) {
      TNJoinInterleaved8(out, 0, rows[0] + k, rows[1] + k, rows[2] + k, 1, n);
    } else {
      for (std::uint32_t ch = 0; ch < components; ++ch) {
        const std::uint8_t* in = rows[ch][k];
        for (std::size_t j = 0; j < n; ++j) out[ch + j * components] = in[j];
      }
    }
    JSAMPROW row = out;
    JDIMENSION put = 0;
    const bool ok = Protected(codec, [codec, row, &put]() mutable {
      put = jpeg_write_scanlines(&codec->compress, &row, 1);
    });
    // A failed row destroys the encoder, so Dispose will not finish the partial file.
    if (!ok || put != 1) {
      jpeg_destroy_compress(&codec->compress);
      codec->compressCreated = codec->started = false;
      Fail(kJpegFailed, TN_DETAIL_IMAGE_FILE, true);
    }
  }
}
