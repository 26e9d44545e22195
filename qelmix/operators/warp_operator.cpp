/*
 * Rotates and scales an image of 8-bit or 16-bit channels by the angle and scale factors of the
 * resize geometry attribute, and fills uncovered area with a value per channel. Connect checks the
 * channels and reads the geometry; BuildOutput derives the output size and the inverse map from
 * output pixels to source positions. For each band of output rows, SourceBox finds the source rows
 * to lock, RowSpans splits each row into fill, border and inner spans, and Pixel interpolates with
 * the resize operator's fixed-point weight table. CanProcess caches its readiness answer for a row
 * range across channels.
 */
#include "operators/warp_operator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"
#include "operators/resize_operator.h"

namespace {

constexpr int kTaps = kTNResizeTaps;
constexpr int kHalf = kTaps / 2;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Interval {
  double lo = -kInfinity, hi = kInfinity;
  // NaN bounds count as empty too.
  bool Empty() const { return !(lo <= hi); }
};

// Narrows `range` to the X where lo <= slope * X + offset <= hi.
void Narrow(Interval& range, double slope, double offset, double lo, double hi) {
  // A near-zero slope makes the test independent of X: the range stays whole if offset lies in
  // [lo, hi] and is emptied otherwise. Otherwise, for example, slope 2, offset 1 and bounds 0 and
  // 9 give X from -0.5 to 4.
  if (!(lo <= hi) || std::fabs(slope) < 1e-12) {
    if (!(lo <= hi) || offset < lo || offset > hi) range.lo = kInfinity, range.hi = -kInfinity;
    return;
  }
  double a = (lo - offset) / slope, b = (hi - offset) / slope;
  if (a > b) std::swap(a, b);
  range.lo = std::max(range.lo, a);
  range.hi = std::min(range.hi, b);
}

template <class T>
std::int32_t Limit(std::int64_t v) {
  // Clamps into T's range before the int32 cast; for uint8 a result of 300 becomes 255 and -4
  // becomes 0.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Rounds half away from zero, minus the half kernel.
std::int64_t FirstTap(double v) {
  // For example, 2.5 rounds to 3 and -2.5 to -3 before kHalf is taken off.
  return static_cast<std::int64_t>(v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5)) - kHalf;
}

std::int32_t Phase(double v, std::int64_t tap) {
  // The distance from the first tap, in steps of 1/kTNResizePhases, selects a weight row; the
  // clamp keeps the index inside the table.
  const double p = std::trunc((v - static_cast<double>(tap)) * kTNResizePhases + 0.5);
  return static_cast<std::int32_t>(std::clamp(p, 0.0, double(kTNResizeWeightRows - 1)));
}

}  // namespace

TNWarpOperator::TNWarpOperator(std::int32_t unused, TNProgressSink* ownerTree) : TNOperator(unused, ownerTree) {}

TNWarpOperator::~TNWarpOperator() {
  alive = 0;
  Reset();
}

void TNWarpOperator::Reset() {
  TNFreeAndNull(weights_);
  // First past end, a range that queries with first below end do not match, so CanProcess
  // recomputes.
  cachedFirst_ = 1;
  cachedEnd_ = 0;
}

std::int32_t TNWarpOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                     TNTileCache* cache) {
  try {
    const std::int32_t bound = BindInputs(inputsArray, 1, 0, 0x1);
    if (bound != 0) return bound;
    channels_ = inputChannelCounts[0];
    // An image without channels returns TN_CHANNELS before anything is bound to the output.
    if (channels_ == 0) return TN_CHANNELS;
    std::uint8_t bytes[kTNChannelDescLength];
    for (std::uint32_t c = 0; c < channels_; ++c) {
      const std::int32_t status = GetInputChannelDescriptor(bytes, 0, static_cast<std::uint16_t>(c));
      if (status != 0) return status;
      const TNChannelDesc d = TNChannelDesc::Decode(bytes);
      if (c == 0) sampleType_ = d.sampleType;
      // One arithmetic serves every channel of a pixel.
      if (d.reserved != 0 || d.sampleType != sampleType_ ||
          (d.sampleType != TN_SAMPLE_UINT8 && d.sampleType != TN_SAMPLE_INT16 && d.sampleType != TN_SAMPLE_UINT16))
        return TN_PARAM_RANGE;
    }
    TNObject* object = nullptr;
    const std::int32_t found = GetInputObject(&object, 1, TN_CLASS_LINK);
    if (found != 0) return found;
    // The geometry is 40 bytes: a double angle at 0, float x and y scales at 8 and 12, and four
    // float fill values from 16.
    const std::int32_t read = static_cast<TNLink*>(object)->GetAttribute(TNResizeOperator::kTagGeometry, 40, geometry_);
    if (read != 0) return read;
    const double angle = TNGetLEDouble(geometry_);
    sx_ = TNGetLEFloat(geometry_ + 8);
    sy_ = TNGetLEFloat(geometry_ + 12);
    if (!std::isfinite(angle)) return TN_PARAM_RANGE;
    // The identity geometry passes input 0 through, with no weight table or windows.
    if (sx_ == 1.0f && sy_ == 1.0f && angle == 0.0) return PassInputThrough(0, 0x1, outputsOut);

    // fmod, not repeated turns: a huge angle must not loop.
    angle_ = std::fmod(angle, 360.0);
    // fmod keeps the sign, so -30 becomes 330. A tiny negative angle can round to exactly 360
    // after the add, which the next line maps to 0.
    if (angle_ < 0) angle_ += 360.0;
    if (angle_ >= 360.0) angle_ = 0;
    for (std::uint32_t c = 0; c < 8; ++c) {
      // Channels 4 to 7 fill with 0, and so does NaN. Other values are truncated toward zero, so
      // -5.7 in an 8-bit channel becomes -5 and then 0.
      const float f = c < 4 ? TNGetLEFloat(geometry_ + 16 + 4 * c) : 0.0f;
      const double v = std::isnan(f) ? 0.0 : std::trunc(double(f));
      // Limited to what the channel can hold.
      if (sampleType_ == TN_SAMPLE_UINT8) fill_[c] = static_cast<std::int32_t>(std::clamp(v, 0.0, 255.0));
      else if (sampleType_ == TN_SAMPLE_INT16) fill_[c] = static_cast<std::int32_t>(std::clamp(v, -32768.0, 32767.0));
      else fill_[c] = static_cast<std::int32_t>(std::clamp(v, 0.0, 65535.0));
    }

    BuildOutput(cache);
    OpenInputWindow(0, 1, TN_WINDOW_READ);
    OpenOutputWindow(0, 0, 0, TN_WINDOW_WRITE);
    // A zeroed table of kTNResizeWeightRows rows of kTaps weights, which the resize operator's
    // fixed weights then fill.
    weights_ = static_cast<std::int16_t*>(
        TNPoolAlloc(TNMainPool, sizeof(std::int16_t) * kTNResizeWeightRows * kTaps, TN_ZERO));
    TNResizeFixedWeights(reinterpret_cast<std::int16_t(*)[kTaps]>(weights_));
    if (outputsOut) *outputsOut = outputs;
    connected = 1;
    return TN_OK;
  } catch (const TNException& e) {
    return e.Code();
  }
}

void TNWarpOperator::BuildOutput(TNTileCache* cache) {
  // The quadrant picks which output corner the source origin maps to; min keeps the index at most
  // 3.
  const std::int32_t quadrant = std::min(3, static_cast<std::int32_t>(angle_ / 90.0));
  const double radians = angle_ * 0.017453292519943295;
  cos_ = static_cast<float>(std::cos(radians));
  sin_ = static_cast<float>(std::sin(radians));

  std::uint8_t bytes[kTNChannelDescLength];
  ReadInputChannelDescriptor(bytes, 0, 0);
  const TNChannelDesc first = TNChannelDesc::Decode(bytes);
  inWidth_ = first.width;
  inHeight_ = first.height;
  const float ws = static_cast<float>(inWidth_) * sx_, hs = static_cast<float>(inHeight_) * sy_;
  // A side under 2 pixels has no step between its ends.
  if (inWidth_ < 2 || inHeight_ < 2 || !std::isfinite(ws) || !std::isfinite(hs) || !(ws >= 2.0f) || !(hs >= 2.0f))
    TNThrow(TN_SIZE_ZERO);
  // Sizes count the steps between pixel centres. A 100-pixel side at scale 2 is 199 steps long, so
  // xStep_ = 99 / 199, about 0.4975 source pixels per output pixel.
  const float w1 = ws - 1.0f, h1 = hs - 1.0f;
  xStep_ = static_cast<float>(inWidth_ - 1u) / w1;
  yStep_ = static_cast<float>(inHeight_ - 1u) / h1;
  // e and f are the rotated rectangle's bounding extents. A 100 x 50 image turned 90 degrees gives
  // e = 49 and f = 99 (cos nearly 0), so a 50 x 100 output.
  const float e = std::fabs(sin_ * h1) + std::fabs(cos_ * w1);
  const float f = std::fabs(sin_ * w1) + std::fabs(cos_ * h1);
  if (!(e < 4294967295.0f) || !(f < 4294967295.0f)) TNThrow(TN_SIZE_TOO_LARGE);
  outWidth_ = static_cast<std::uint32_t>(e) + 1u;
  outHeight_ = static_cast<std::uint32_t>(f) + 1u;
  // A zero here means the + 1 wrapped.
  if (outWidth_ == 0 || outHeight_ == 0) TNThrow(TN_SIZE_TOO_LARGE);

  // a_ to d_ and the origin (ox_, oy_) form the inverse map: output (X, Y) reads source (a_ dx +
  // b_ dy, c_ dx + d_ dy), where dx = X - ox_ and dy = Y - oy_. At 90 degrees with a 100 x 50
  // image, output (X, Y) reads source (99 - Y, X).
  a_ = cos_ * xStep_;
  b_ = -sin_ * xStep_;
  c_ = sin_ * yStep_;
  d_ = cos_ * yStep_;
  switch (quadrant) {
    case 0: ox_ = 0; oy_ = sin_ * w1; break;
    case 1: ox_ = -cos_ * w1; oy_ = f; break;
    case 2: ox_ = e; oy_ = -cos_ * h1; break;
    default: ox_ = -sin_ * h1; oy_ = 0; break;
  }

  // The band limit grows with the area, in 64 bits and saturated.
  const unsigned __int128 area = static_cast<unsigned __int128>(first.samplesPerBand) * outWidth_ * outHeight_;
  const unsigned __int128 limit = area / (std::uint64_t{inWidth_} * inHeight_);
  const auto bandLimit = static_cast<std::uint32_t>(std::min<unsigned __int128>(limit, 0xFFFFFFFFu));

  AllocateOutputs(1);
  outputImages[0] = TNResizedImage(inputImages[0], outWidth_, outHeight_, bandLimit, cache);
  // The output height, since Process reports each output row once.
  rowsTotal = outHeight_;
  TNThrowIfError(BindOutputs(0x1));
}

TNWarpOperator::Box TNWarpOperator::SourceBox(double left, double top, double right, double bottom) const {
  // The map is affine, so the four mapped corners bound the whole rectangle.
  double minX = kInfinity, maxX = -kInfinity, minY = kInfinity, maxY = -kInfinity;
  for (double X : {left, right}) {
    for (double Y : {top, bottom}) {
      const double dx = X - ox_, dy = Y - oy_;
      const double x = double(a_) * dx + double(b_) * dy, y = double(c_) * dx + double(d_) * dy;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  const double w = inWidth_, h = inHeight_;
  // One pixel beyond the taps' reach, so float corners never cut a tap off.
  const auto lower = [](double v, double size) {
    // The box is half-open, from left and top up to but excluding right and bottom, and clamped to
    // the image.
    return static_cast<std::int64_t>(std::clamp(std::trunc(v), 0.0, size)) - kHalf - 1;
  };
  const auto upper = [](double v, double size) {
    return static_cast<std::int64_t>(std::clamp(std::ceil(v), 0.0, size)) + kHalf + 2;
  };
  Box box;
  box.left = std::max<std::int64_t>(0, lower(minX, w));
  box.top = std::max<std::int64_t>(0, lower(minY, h));
  box.right = std::min<std::int64_t>(inWidth_, upper(maxX, w));
  box.bottom = std::min<std::int64_t>(inHeight_, upper(maxY, h));
  return box;
}

// An empty box gives a region of zero size at its corner.
TNRegion TNWarpOperator::InputRegion(const TNRegion& output, std::int32_t, std::int32_t) {
  const Box box = SourceBox(output.origin.x, output.origin.y, double(output.origin.x) + output.width,
                            double(output.origin.y) + output.height);
  return TNRegion(static_cast<float>(box.left), static_cast<float>(box.top),
                  static_cast<float>(std::max<std::int64_t>(0, box.right - box.left)),
                  static_cast<float>(std::max<std::int64_t>(0, box.bottom - box.top)));
}

bool TNWarpOperator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  // Only channel 0 recomputes; other channels asking for the same rows reuse its answer, since
  // every channel maps the same source rows.
  if (channel != 0 && first == cachedFirst_ && end == cachedEnd_) return cachedAnswer_;
  cachedFirst_ = first;
  cachedEnd_ = end;
  if (!connected || inputWindows == nullptr || inputWindows[0] == nullptr) {
    cachedAnswer_ = false;
    return false;
  }
  const Box box = SourceBox(0, first, outWidth_, end);
  // A band mapping wholly outside the image needs no input, so it is ready at once.
  cachedAnswer_ = box.bottom <= box.top ||
                  inputWindows[0]->RowsReady(static_cast<std::uint32_t>(box.top), static_cast<std::uint32_t>(box.bottom));
  return cachedAnswer_;
}

TNWarpOperator::Spans TNWarpOperator::RowSpans(std::int64_t y, const Box& box) const {
  const double wr = inWidth_ - 1.0, hr = inHeight_ - 1.0;
  const double dy = double(y) - oy_;
  // kx and ky are the source x and y at X = 0. Along the row the source position is (a_ X + kx, c_
  // X + ky), linear in X as Narrow needs.
  const double kx = -double(a_) * ox_ + double(b_) * dy;
  const double ky = -double(c_) * ox_ + double(d_) * dy;
  // Past three output pixels beyond an edge every tap of the compressed
  // position lies outside: the fill value exactly.
  Interval outer;
  Narrow(outer, a_, kx, -3.0 * xStep_ - 1, wr + 3.0 * xStep_ + 1);
  Narrow(outer, c_, ky, -3.0 * yStep_ - 1, hr + 3.0 * yStep_ + 1);
  // Inside, every tap is in the image without compression, and in the rows
  // and columns that were locked.
  Interval inner;
  // These bounds keep the position at least one pixel inside both the image and the locked box,
  // two from the box's exclusive right and bottom.
  Narrow(inner, a_, kx, std::max(1.0, box.left + 1.0), std::min(wr - 1.0, box.right - 2.0));
  Narrow(inner, c_, ky, std::max(1.0, box.top + 1.0), std::min(hr - 1.0, box.bottom - 2.0));
  const double last = double(outWidth_) - 1;
  Spans s;
  if (outer.Empty()) {
    s.start = 0;
    s.end = -1;
  } else {
    // Both spans get margins against float error: the outer one two pixels wider each side, the
    // inner one a pixel narrower. The inner span is then clamped inside the outer.
    s.start = static_cast<std::int64_t>(std::clamp(std::floor(outer.lo) - 2, 0.0, last + 1));
    s.end = static_cast<std::int64_t>(std::clamp(std::ceil(outer.hi) + 2, -1.0, last));
  }
  if (inner.Empty() || s.end < s.start) {
    // An empty inner span sits just past end, so Row treats the whole outer span as border; an
    // empty outer span (start 0, end -1) leaves the row all fill.
    s.innerStart = s.end + 1;
    s.innerEnd = s.end;
  } else {
    s.innerStart = static_cast<std::int64_t>(std::clamp(std::ceil(inner.lo) + 1, double(s.start), double(s.end) + 1));
    s.innerEnd = static_cast<std::int64_t>(std::clamp(std::floor(inner.hi) - 1, double(s.innerStart) - 1, double(s.end)));
  }
  return s;
}

template <class T>
std::int32_t TNWarpOperator::Pixel(const std::uint8_t* const* in, const Box& box, double x, double y,
                                   std::int32_t fill, bool border) const {
  if (border) {
    // Compressed in image coordinates, so every strip fades alike.
    const double wr = inWidth_ - 1.0, hr = inHeight_ - 1.0;
    // Past the edge the distance is halved in output pixels: x = -2 xStep_, two output pixels left
    // of the edge, becomes -1.
    if (x < 0) x = x * 0.5 / xStep_;
    else if (x > wr) x = wr + (x - wr) * 0.5 / xStep_;
    if (y < 0) y = y * 0.5 / yStep_;
    else if (y > hr) y = hr + (y - hr) * 0.5 / yStep_;
  }
  const std::int64_t ix = FirstTap(x), iy = FirstTap(y);
  const std::int16_t* wx = weights_ + Phase(x, ix) * kTaps;
  const std::int16_t* wy = weights_ + Phase(y, iy) * kTaps;
  std::int32_t column[kTaps];
  for (int k = 0; k < kTaps; ++k) {
    const std::int64_t col = ix + k;
    std::int32_t sum = 0;
    for (int r = 0; r < kTaps; ++r) {
      const std::int64_t row = iy + r;
      std::int32_t s;
      // Taps outside the locked box read the fill value, so border pixels blend image and fill.
      if (border && (col < box.left || col >= box.right || row < box.top || row >= box.bottom)) {
        s = fill;
      } else {
        T v;
        // Only rows are locked, so the column counts from the row start while the row is taken
        // relative to box.top.
        std::memcpy(&v, in[row - box.top] + col * std::int64_t{sizeof(T)}, sizeof(T));
        s = v;
      }
      sum += wy[r] * s;
    }
    // Each pass shifts the weighted sum right by 12. For 8-bit data the column value is wrapped to
    // 16 bits before the horizontal pass.
    column[k] = sum >> 12;
    if (std::is_same<T, std::uint8_t>::value) column[k] = static_cast<std::int16_t>(column[k]);
  }
  return (wx[0] * column[0] + wx[1] * column[1] + wx[2] * column[2]) >> 12;
}

template <class T>
void TNWarpOperator::Row(const std::uint8_t* const* in, const Box& box, T* out, std::int64_t y,
                         std::uint32_t channel, const Spans& spans) const {
  const std::int32_t fill = fill_[channel];
  const T fillValue = static_cast<T>(fill);
  const auto compute = [&](std::int64_t from, std::int64_t to, bool border) {
    for (std::int64_t X = from; X <= to; ++X) {
      double x, yy;
      MapToSource(X, y, &x, &yy);
      out[X] = static_cast<T>(Limit<T>(Pixel<T>(in, box, x, yy, fill, border)));
    }
  };
  const std::int64_t last = std::int64_t{outWidth_} - 1;
  // Pixels before start and after end take the fill value without interpolation.
  for (std::int64_t X = 0; X < std::min(spans.start, last + 1); ++X) out[X] = fillValue;
  for (std::int64_t X = std::max<std::int64_t>(spans.end + 1, 0); X <= last; ++X) out[X] = fillValue;
  if (spans.end < spans.start) return;
  if (spans.innerEnd < spans.innerStart) {
    compute(spans.start, spans.end, true);
    return;
  }
  // The border pieces either side are computed first, then the inner span, whose pixels skip
  // compression and fill checks.
  compute(spans.start, spans.innerStart - 1, true);
  compute(spans.innerEnd + 1, spans.end, true);
  compute(spans.innerStart, spans.innerEnd, false);
}

// Every call writes all channels of the band; the channel argument is ignored.
void TNWarpOperator::Process(const TNRegion& region, std::int32_t) {
  if (!connected) TNThrow(TN_FIELD_NOT_ZERO);
  const auto y0 = static_cast<std::int64_t>(region.origin.y);
  const std::int64_t y1 = std::min<std::int64_t>(
      static_cast<std::int64_t>(std::ceil(double(region.origin.y) + region.height)), outHeight_);
  if (y0 < 0 || y1 <= y0) return;
  const Box box = SourceBox(0, double(y0), outWidth_, double(y1));
  TNStripBuffer* input = inputWindows[0];
  TNStripBuffer* output = outputWindows[0];
  TNRow* const* in = nullptr;
  // A band with an empty source box locks no input. The zero box then empties every inner span and
  // sends every border tap to the fill value.
  if (box.bottom > box.top && box.right > box.left)
    in = input->LockRows(static_cast<std::uint32_t>(box.top), static_cast<std::uint32_t>(box.bottom - 1), nullptr);
  const Box used = in ? box : Box{0, 0, 0, 0};
  try {
    TNRow* const* out =
        output->LockRows(static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(y1 - 1), nullptr);
    for (std::int64_t y = y0; y < y1; ++y) {
      const Spans spans = RowSpans(y, used);
      for (std::uint32_t c = 0; c < channels_; ++c) {
        const std::uint8_t* const* rows = in ? in[c] : nullptr;
        std::uint8_t* o = out[c][y - y0];
        switch (sampleType_) {
          case TN_SAMPLE_UINT8: Row<std::uint8_t>(rows, used, o, y, c, spans); break;
          case TN_SAMPLE_INT16: Row<std::int16_t>(rows, used, reinterpret_cast<std::int16_t*>(o), y, c, spans); break;
          default: Row<std::uint16_t>(rows, used, reinterpret_cast<std::uint16_t*>(o), y, c, spans); break;
        }
      }
    }
  } catch (...) {
    // On a failure both windows are released and errors from the release itself are ignored, so
    // the original exception goes on.
    try {
      output->Release();
    } catch (...) {
    }
    if (in) {
      try {
        input->Release();
      } catch (...) {
      }
    }
    throw;
  }
  output->Release();
  if (in) input->Release();
  // Reports output rows, matching rowsTotal.
  ReportRows(static_cast<std::uint32_t>(y1 - y0));
}
