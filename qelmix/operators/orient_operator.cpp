/*
 * Mirrors, turns or transposes every channel of an image by an orientation code, optionally
 * cutting a rectangle from the input first. Connect decodes the record from the link on input 1,
 * checks the channels, and builds an output image whose descriptors carry the cropped and, for
 * turning codes, swapped sizes. Connect stores code_, cropX_, cropY_, leadRows_ and kernel_, which
 * InputRegion and Process then use. Process widens a turned band request, maps the output
 * rectangle back to an input rectangle, locks both windows and runs the code's kernel once per
 * channel. Copy and flip move whole rows by bytes, mirror reverses samples, and the four turning
 * codes share one tiled transpose, with an SSE2 path for bytes.
 */
#include "operators/orient_operator.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "foundation/tn_bytes.h"
#include "foundation/tn_samples.h"

// Reads each field at the same offset Encode writes it; the bytes after the crop flag and after
// the lead rows flag are not read.
TNOrientRecord TNOrientRecord::Decode(const std::uint8_t* b) noexcept {
  TNOrientRecord r;
  r.code = static_cast<std::int32_t>(TNGetLE32(b));
  r.crop = b[4];
  r.cropX = TNGetLE32(b + 8);
  r.cropY = TNGetLE32(b + 12);
  r.cropWidth = TNGetLE32(b + 16);
  r.cropHeight = TNGetLE32(b + 20);
  r.leadRows = b[24];
  return r;
}

// The record is zeroed first, so the padding after the two flag bytes is always written as zero.
void TNOrientRecord::Encode(std::uint8_t* b) const noexcept {
  std::memset(b, 0, kLength);
  TNPutLE32(b, static_cast<std::uint32_t>(code));
  b[4] = crop;
  TNPutLE32(b + 8, cropX);
  TNPutLE32(b + 12, cropY);
  TNPutLE32(b + 16, cropWidth);
  TNPutLE32(b + 20, cropHeight);
  b[24] = leadRows;
}

namespace {

// Tiles of the transposing kernels: an input block of kTile rows and the
// output rows it feeds stay in the first-level cache.
constexpr std::uint32_t kTile = 64;
// Output rows a turning pass makes at least, where the bands allow.
constexpr std::uint32_t kGroupRows = 256;

// Output row r is input row r, or row h-1-r when flip is set, with its samples reversed, so flip
// turns a mirror into a half turn; with w=3, o = s[2], s[1], s[0].
template <class T>
void Mirror(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h, bool flip) {
  for (std::uint32_t r = 0; r < h; ++r) {
    const T* s = reinterpret_cast<const T*>(in[flip ? h - 1 - r : r]);
    T* o = reinterpret_cast<T*>(out[r]);
    for (std::uint32_t c = 0; c < w; ++c) o[c] = s[w - 1 - c];
  }
}

// out(r, c) = in(R(c), C(r)), where R reverses input rows when `revRows` and C
// reverses input columns when `revCols`. The input holds w rows of h samples.
template <class T>
void Transpose(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
               bool revRows, bool revCols) {
  // Up to kTile input rows are gathered per column tile; with w=100 the tiles start at 0 and 64
  // and hold 64 and 36 rows.
  const T* rows[kTile];
  for (std::uint32_t c0 = 0; c0 < w; c0 += kTile) {
    const std::uint32_t nc = std::min(kTile, w - c0);
    for (std::uint32_t k = 0; k < nc; ++k) {
      const std::uint32_t c = c0 + k;
      rows[k] = reinterpret_cast<const T*>(in[revRows ? w - 1 - c : c]);
    }
    for (std::uint32_t r0 = 0; r0 < h; r0 += kTile) {
      const std::uint32_t rEnd = std::min(h, r0 + kTile);
      for (std::uint32_t r = r0; r < rEnd; ++r) {
        const std::uint32_t col = revCols ? h - 1 - r : r;
        T* o = reinterpret_cast<T*>(out[r]) + c0;
        for (std::uint32_t k = 0; k < nc; ++k) o[k] = rows[k][col];
      }
    }
  }
}

#if defined(__SSE2__)
// Bytes move through the turning kernels in 16 x 16 blocks: four rounds of
// interleaving row i with row i + 8 transpose a block in registers.
template <>
void Transpose<std::uint8_t>(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w,
                             std::uint32_t h, bool revRows, bool revCols) {
  // Same tiling as the generic version, but full 16 x 16 blocks go through registers and the
  // remainder goes sample by sample.
  const std::uint8_t* rows[kTile];
  for (std::uint32_t c0 = 0; c0 < w; c0 += kTile) {
    const std::uint32_t nc = std::min(kTile, w - c0);
    for (std::uint32_t k = 0; k < nc; ++k) rows[k] = in[revRows ? w - 1 - (c0 + k) : c0 + k];
    // Each input row holds a short run here, in a page of its own: ask for
    // the next tile's runs while this one is turned.
    if (h <= 512) {
      // Prefetches the following tile's rows, one hint per 64 bytes of each h-byte run; with h=512
      // that is 8 hints per row.
      for (std::uint32_t k = c0 + kTile; k < w && k < c0 + 2 * kTile; ++k) {
        const std::uint8_t* row = in[revRows ? w - 1 - k : k];
        for (std::uint32_t off = 0; off < h; off += 64) _mm_prefetch(reinterpret_cast<const char*>(row + off), _MM_HINT_T0);
      }
    }
    // Rounded down to whole blocks: nc=36 gives 32, and the 4 columns left over are done by the
    // loop beside the blocks.
    const std::uint32_t ncBlocks = nc / 16 * 16;
    for (std::uint32_t r0 = 0; r0 < h; r0 += kTile) {
      const std::uint32_t rEnd = std::min(h, r0 + kTile);
      // With h=70 the second row tile runs 64..70, so rBlocksEnd is 64 and all 6 rows go to the
      // loop below the blocks.
      const std::uint32_t rBlocksEnd = r0 + (rEnd - r0) / 16 * 16;
      for (std::uint32_t rb = r0; rb < rBlocksEnd; rb += 16) {
        // With revCols the block loads input columns h-16-rb up to h-1-rb forwards; the store
        // below then writes them to output rows in reverse order.
        const std::uint32_t col0 = revCols ? h - 16 - rb : rb;
        for (std::uint32_t kb = 0; kb < ncBlocks; kb += 16) {
          __m128i x[16], y[16];
          for (int i = 0; i < 16; ++i) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[kb + i] + col0));
          for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < 8; ++i) {
              y[2 * i] = _mm_unpacklo_epi8(x[i], x[i + 8]);
              y[2 * i + 1] = _mm_unpackhi_epi8(x[i], x[i + 8]);
            }
            // The round writes to y and copies back, because writing into x directly would
            // overwrite rows the same round still reads.
            std::memcpy(x, y, sizeof x);
          }
          for (int j = 0; j < 16; ++j) {
            // After the rounds x[j] holds input column col0+j, which belongs to output row
            // h-1-(col0+j), that is rb+15-j when reversed.
            const std::uint32_t r = revCols ? rb + 15 - j : rb + j;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[r] + c0 + kb), x[j]);
          }
        }
        // Output columns left over beside the blocks.
        for (std::uint32_t r = rb; r < rb + 16; ++r) {
          const std::uint32_t col = revCols ? h - 1 - r : r;
          std::uint8_t* o = out[r] + c0;
          for (std::uint32_t k = ncBlocks; k < nc; ++k) o[k] = rows[k][col];
        }
      }
      // Output rows left over below the blocks.
      for (std::uint32_t r = rBlocksEnd; r < rEnd; ++r) {
        const std::uint32_t col = revCols ? h - 1 - r : r;
        std::uint8_t* o = out[r] + c0;
        for (std::uint32_t k = 0; k < nc; ++k) o[k] = rows[k][col];
      }
    }
  }
}
#endif

// Calls fn with a value of the sample type for 8, 16 or 32 bits; any other size returns 1 without
// calling it, which is the kernels' status for an unsupported size.
template <class Fn>
int BySize(std::uint32_t bits, Fn&& fn) {
  switch (bits) {
    case 8: fn(std::uint8_t{}); return 0;
    case 16: fn(std::uint16_t{}); return 0;
    case 32: fn(std::uint32_t{}); return 0;
    default: return 1;
  }
}

int TransposeBy(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                std::uint32_t bits, bool revRows, bool revCols) {
  return BySize(bits, [&](auto t) { Transpose<decltype(t)>(in, out, w, h, revRows, revCols); });
}

}  // namespace

// Works on bytes, so it accepts any sample size: w=5 gives 5 bytes at 8 bits and 10 at 16 bits,
// and a partial byte is rounded up.
int TNOrientCopy(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                 std::uint32_t bits) {
  const std::size_t bytes = (std::size_t{w} * bits + 7) / 8;
  for (std::uint32_t r = 0; r < h; ++r) std::memcpy(out[r], in[r], bytes);
  return 0;
}

// Output row r is a byte copy of input row h-1-r.
int TNOrientFlip(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                 std::uint32_t bits) {
  const std::size_t bytes = (std::size_t{w} * bits + 7) / 8;
  for (std::uint32_t r = 0; r < h; ++r) std::memcpy(out[r], in[h - 1 - r], bytes);
  return 0;
}

int TNOrientMirror(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                   std::uint32_t bits) {
  return BySize(bits, [&](auto t) { Mirror<decltype(t)>(in, out, w, h, false); });
}

int TNOrientRotate180(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                      std::uint32_t bits) {
  return BySize(bits, [&](auto t) { Mirror<decltype(t)>(in, out, w, h, true); });
}

// out(r, c) = in(w-1-c, r).
int TNOrientRotate90(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                     std::uint32_t bits) {
  return TransposeBy(in, out, w, h, bits, true, false);
}

// out(r, c) = in(c, h-1-r).
int TNOrientRotate270(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                      std::uint32_t bits) {
  return TransposeBy(in, out, w, h, bits, false, true);
}

// out(r, c) = in(w-1-c, h-1-r).
int TNOrientTransverse(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                       std::uint32_t bits) {
  return TransposeBy(in, out, w, h, bits, true, true);
}

// out(r, c) = in(c, r).
int TNOrientTranspose(const std::uint8_t* const* in, std::uint8_t* const* out, std::uint32_t w, std::uint32_t h,
                      std::uint32_t bits) {
  return TransposeBy(in, out, w, h, bits, false, false);
}

TNOrientKernel TNOrientKernelOf(std::int32_t code) noexcept {
  // Indexed by code, in the order of TNOrientCode.
  static const TNOrientKernel kKernels[8] = {TNOrientCopy,      TNOrientMirror,    TNOrientFlip,
                                             TNOrientRotate90,  TNOrientRotate270, TNOrientRotate180,
                                             TNOrientTransverse, TNOrientTranspose};
  return code >= 0 && code < 8 ? kKernels[code] : nullptr;
}

TNOrientOperator::TNOrientOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNOperator(unused, ownerTree) {
  rowMode = TN_ROW_MODE_REGIONS;
}

TNObject* TNOrientOperator::Clone() const {
  // Only the settings are copied; the copy must still be connected before it can process.
  auto* copy = new TNOrientOperator(0, ownerTree);
  copy->code_ = code_;
  copy->cropX_ = cropX_;
  copy->cropY_ = cropY_;
  copy->kernel_ = kernel_;
  copy->leadRows_ = leadRows_;
  return copy;
}

std::int32_t TNOrientOperator::Connect(TNObjectArray** outs, std::int32_t*, TNObjectArray* ins, TNTileCache* cache) {
  // A TNException becomes its status code; any other exception passes through to the caller.
  try {
    ConnectOrThrow(outs, ins, cache);
    return TN_OK;
  } catch (const TNException& e) {
    return e.Code();
  }
}

void TNOrientOperator::ConnectOrThrow(TNObjectArray** outs, TNObjectArray* ins, TNTileCache* cache) {
  if (outs) *outs = nullptr;
  TNThrowIfError(BindInputs(ins, 1, 0, 0x1));
  TNObject* object = nullptr;
  TNThrowIfError(GetInputObject(&object, 1, TN_CLASS_LINK));
  std::uint8_t bytes[TNOrientRecord::kLength];
  GetLinkAttribute(static_cast<TNLink*>(object), TN_TAG_ORIENTATION, TNOrientRecord::kLength, bytes);
  const TNOrientRecord rec = TNOrientRecord::Decode(bytes);
  // A code without a kernel must never reach Process.
  if (TNOrientKernelOf(rec.code) == nullptr) TNThrow(TN_PARAM_RANGE);
  const bool crop = rec.crop != 0;

  // Code 0 without cropping hands input 0 on as the output, and no image, window or kernel is set
  // up.
  if (rec.code == TN_ORIENT_COPY && !crop) {
    TNThrowIfError(PassInputThrough(0, 0x1, outs));
    return;
  }
  // Without cropping the offsets stay zero, so InputRegion adds nothing.
  leadRows_ = crop ? rec.leadRows : 0;
  code_ = rec.code;
  cropX_ = crop ? rec.cropX : 0;
  cropY_ = crop ? rec.cropY : 0;

  TNImage* input = inputImages[0];
  const std::uint32_t channels = inputChannelCounts[0];
  TNChannelDesc descs[kTNMaxChannels];
  std::uint8_t raw[kTNMaxChannels][kTNChannelDescLength];
  bool sameSize = true;
  // Channels whose transform kind is not zero are rejected; sameSize notes whether every channel
  // matches channel 0.
  for (std::uint32_t c = 0; c < channels && c < kTNMaxChannels; ++c) {
    ReadInputChannelDescriptor(raw[c], static_cast<std::uint16_t>(c), 0);
    descs[c] = TNChannelDesc::Decode(raw[c]);
    if (descs[c].transformKind != 0) TNThrow(TN_PARAM_RANGE);
    if (descs[c].width != descs[0].width || descs[c].height != descs[0].height) sameSize = false;
  }
  if (crop) {
    // One rectangle is applied to every channel, so cropping needs equal channel sizes; with width
    // 100, cropX 10 and cropWidth 90 pass, while 91 fails.
    if (!sameSize) TNThrow(TN_NOT_SUPPORTED);
    // In 64 bits: a wrapped 32-bit sum would let a far-away rectangle pass.
    if (std::uint64_t{rec.cropX} + rec.cropWidth > descs[0].width ||
        std::uint64_t{rec.cropY} + rec.cropHeight > descs[0].height)
      TNThrow(kTNCropOutside);
  }

  AllocateOutputs(1);
  TNAttributeList* list = input->CopyAttributes();
  std::uint32_t outHeight = 0;
  try {
    // Every descriptor tag is removed from the copy, and the loop below writes new ones only for
    // the channels that exist.
    for (std::uint32_t c = 0; c < kTNMaxChannels; ++c) list->Remove(TN_TAG_CHANNEL_DESC + c);
    const bool swap = TNOrientSwapsAxes(code_);
    for (std::uint32_t c = 0; c < channels; ++c) {
      TNChannelDesc d = descs[c];
      const std::uint32_t w = crop ? rec.cropWidth : d.width;
      const std::uint32_t h = crop ? rec.cropHeight : d.height;
      // A 40 x 30 crop turned by code 3 gives a 30-wide, 40-high channel.
      d.width = swap ? h : w;
      d.height = swap ? w : h;
      d.samplesPerBand = swap ? 0 : descs[0].samplesPerBand;
      d.granularity = 1;
      descs[c] = d;
      // Ends as the last channel's output height.
      outHeight = d.height;
    }
    // Channels of different sample sizes would get bands of different
    // heights; one Process fills all channels, so the bands must line up.
    std::uint32_t rows = 0;
    bool mixed = false;
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::uint32_t bps = BytesPerSample(descs[c].sampleType);
      if (bps != BytesPerSample(descs[0].sampleType)) mixed = true;
      if (cache == nullptr || bps == 0) continue;
      const std::uint32_t n = cache->RowsPerBand(descs[c].width, descs[c].height, 1, bps, descs[c].samplesPerBand);
      // rows becomes the smallest rows-per-band the cache gives over all channels; it stays 0 when
      // there is no cache.
      rows = rows == 0 ? n : std::min(rows, n);
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
      // With rows 16 and width 300 every channel gets 4800 samples per band, so each channel's
      // bands are 16 rows high.
      if (mixed && rows != 0) descs[c].samplesPerBand = rows * descs[c].width;
      descs[c].Encode(raw[c]);
      TNThrowIfError(list->Set(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, raw[c], true));
    }
  } catch (...) {
    // The list is destroyed here only while it has not yet been passed to CreateImage.
    TNObject::DestroyQuietly(list);
    throw;
  }
  rowsTotal += outHeight;
  outputImages[0] = CreateImage(list, cache);
  TNThrowIfError(BindOutputs(0x1));
  OpenInputWindow(0, 1, TN_WINDOW_READ);
  OpenOutputWindow(0, 0, 0, TN_WINDOW_WRITE);
  // The kernel is set last, once every step that can throw has passed.
  kernel_ = TNOrientKernelOf(code_);
  connected = 1;
  if (outs) *outs = outputs;
}

TNRegion TNOrientOperator::InputRegion(const TNRegion& out, std::int32_t, std::int32_t) {
  // Sizes come from output channel 0, so every channel is mapped with the same geometry.
  TNPlane* plane = outputImages[0]->GetChannel(0);
  const std::int64_t wo = plane->Width();
  const std::int64_t ho = plane->Height();
  const std::int64_t x = static_cast<std::int64_t>(out.origin.x);
  const std::int64_t y = static_cast<std::int64_t>(out.origin.y);
  const std::int64_t w = out.intWidth;
  const std::int64_t h = out.intHeight;
  std::int64_t ix = x, iy = y;
  bool swap = TNOrientSwapsAxes(code_);
  switch (code_) {
    case TN_ORIENT_FLIP:
    // With ho=50, output rows 10..15 come from input rows 35..40.
    case TN_ORIENT_ROTATE180: iy = ho - y - h; break;
    // With an output width of 100, rows 20..30 at full width read input columns 20..30 of input
    // rows 0..100.
    case TN_ORIENT_ROTATE90: ix = y; iy = wo - x - w; break;
    case TN_ORIENT_ROTATE270: ix = ho - y - h; iy = x; break;
    case TN_ORIENT_TRANSVERSE: ix = ho - y - h; iy = wo - x - w; break;
    case TN_ORIENT_TRANSPOSE: ix = y; iy = x; break;
    default: break;
  }
  ix += cropX_;
  iy += cropY_;
  // Width and height swap back for turning codes, and the crop offsets shift the rectangle into
  // the uncropped input.
  return TNRegion(static_cast<float>(ix), static_cast<float>(iy), static_cast<float>(swap ? h : w),
                  static_cast<float>(swap ? w : h));
}

TNRegion TNOrientOperator::Widened(const TNRegion& asked) const {
  // A turned band needs a thin strip of every input row: make the bands
  // below it in the same pass (those not made yet), so each pass reads
  // input runs of kGroupRows samples. Row pointers, band locks and the
  // tiles of the kernel are then shared by a whole group.
  if (!TNOrientSwapsAxes(code_)) return asked;
  TNImage* out = outputImages[0];
  const TNPlane* plane = out->GetChannel(0);
  const std::uint32_t rows = plane->RowsPerBand();
  const auto first = static_cast<std::uint32_t>(asked.origin.y);
  std::uint32_t end = first + static_cast<std::uint32_t>(asked.intHeight);
  // A band is added only while the group is under kGroupRows, the end lies inside the plane on a
  // band edge, and every channel has the same band height with that band not yet made; with 64-row
  // bands a request for 0..64 grows to 0..256.
  while (end - first < kGroupRows && end < plane->Height() && end % rows == 0) {
    const std::uint32_t band = end / rows;
    bool free = true;
    for (std::uint32_t c = 0; c < out->ChannelCount(); ++c) {
      const TNPlane* p = out->GetChannel(c);
      if (p->RowsPerBand() != rows || p->BandReady(band)) free = false;
    }
    if (!free) break;
    end = std::min(end + rows, plane->Height());
  }
  return TNRegion(asked.origin.x, asked.origin.y, asked.width, static_cast<float>(end - first));
}

void TNOrientOperator::Process(const TNRegion& asked, std::int32_t) {
  // Connect must have succeeded first.
  CheckConnected();
  TraceRegion(asked, 0);
  const TNRegion r = Widened(asked);
  region = InputRegion(r, 0, 0);
  TNImage* out = outputImages[0];
  const std::uint32_t channels = out->ChannelCount();
  // Refuse unsupported sample sizes before anything is locked, so no band
  // is marked ready with nothing in it.
  std::uint32_t bits[kTNMaxChannels];
  for (std::uint32_t c = 0; c < channels; ++c) {
    bits[c] = 8u * out->GetChannel(c)->BytesPerSampleOf();
    // With zero width and height a kernel copies nothing and only reports whether it supports the
    // sample size.
    if (kernel_(nullptr, nullptr, 0, 0, bits[c]) != 0) TNThrow(TN_NOT_SUPPORTED);
  }
  TNStripBuffer* in = inputWindows[0];
  // The flag is cleared before use, so this happens at most once: input rows from 0 up to the
  // region's first row are locked and released before the region itself.
  if (leadRows_) {
    leadRows_ = 0;
    if (region.origin.y >= 1) {
      const TNRegion lead(0, 0, region.width, static_cast<float>(static_cast<std::uint32_t>(region.origin.y)));
      in->LockRegion(&lead, nullptr);
      in->Release();
    }
  }
  TNRow* const* src = in->LockRegion(&region, nullptr);
  TNRow* const* dst;
  try {
    // If the output lock throws, the input lock already taken is released before rethrowing.
    dst = outputWindows[0]->LockRegion(&r, nullptr);
  } catch (...) {
    in->Release();
    throw;
  }
  const auto w = static_cast<std::uint32_t>(r.intWidth);
  const auto h = static_cast<std::uint32_t>(r.intHeight);
  // Every channel uses the same widened rectangle, which is why Connect lines up the channels'
  // band heights.
  for (std::uint32_t c = 0; c < channels; ++c) kernel_(src[c], dst[c], w, h, bits[c]);
  outputWindows[0]->Release();
  in->Release();
  // The rows reported are the widened height, so progress counts every band made in this pass.
  ReportRows(h);
}

bool TNOrientOperator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t) {
  CheckConnected();
  const TNRegion probe(0, static_cast<float>(first), static_cast<float>(outputImages[0]->GetChannel(0)->Width()),
                       static_cast<float>(end - first));
  const TNRegion need = InputRegion(probe, 0, 0);
  // For a turning code the whole width of output rows maps to the whole height of the input, so
  // these rows are ready only once every input row is; with an output width of 100, input rows
  // 0..100 plus cropY.
  return inputWindows[0]->RowsReady(static_cast<std::uint32_t>(need.origin.y),
                                    static_cast<std::uint32_t>(need.origin.y + need.height));
}
