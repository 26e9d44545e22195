/*
 * Turns the region attribute and the tuning file into per-connection state in Connect, then holds
 * detection back until Process first sees a strip that reaches the detection area. Detect locks
 * the whole area through a separate strip buffer, grows groups into a mask of one byte per pixel,
 * and clears the pending flag. Every later Process call copies its strip and rewrites the pixels
 * whose mask has bit 1. While detection is pending, CanProcess widens the rows it asks the input
 * for, so the area is ready when Detect runs; Reset frees the mask, the two frontier lists and the
 * strip buffer.
 */
#include "operators/redeye_operator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_samples.h"

namespace {

// Colour space value whose samples are 16-bit density; any other value means 8-bit samples.
constexpr std::int32_t kDensitySpace = 2;
// A line is read into 120 bytes: 119 characters at most, its end included.
constexpr std::size_t kLineRoom = 120;
// Lines Parse reads: hues, chromas, lightnesses, then the two sizes.
constexpr int kLines = 4;
// Room of a frontier list: a generation stops growing at 1024 pixels, and
// the pixel being looked at adds at most four.
constexpr std::size_t kFrontierRoom = kTNRedEyeGeneration + 3;

// Squares in 64 bits and clamps: 65535 gives 4294836225, while 65536 gives 4294967295 instead of
// wrapping to 0.
std::uint32_t SaturatedSquare(std::uint32_t v) noexcept {
  const std::uint64_t s = std::uint64_t{v} * v;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}

// value - halfWidth, 0 when the half-width is not below the value.
std::uint32_t LowerAround(std::int64_t value, std::uint32_t halfWidth) noexcept {
  return std::int64_t{halfWidth} < value ? static_cast<std::uint32_t>(value - halfWidth) : 0u;
}

// value + halfWidth held to the unsigned 32-bit range; a density lightness of -300 with half-width
// 280 gives 0, not a wrapped value.
std::uint32_t UpperAround(std::int64_t value, std::uint32_t halfWidth) noexcept {
  const std::int64_t upper = value + halfWidth;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(upper, 0), 0xffffffffLL));
}

}  // namespace

// Byte 1 is skipped, and seeds start at byte 20 with 8 bytes each, so the tenth ends at byte 100.
// All ten seeds are read whatever the seed count says.
TNRedEyeRegion TNRedEyeRegion::Decode(const std::uint8_t* b) noexcept {
  TNRedEyeRegion r;
  r.mode = b[0];
  r.seedCount = TNGetLE16(b + 2);
  r.left = static_cast<std::int32_t>(TNGetLE32(b + 4));
  r.top = static_cast<std::int32_t>(TNGetLE32(b + 8));
  r.right = static_cast<std::int32_t>(TNGetLE32(b + 12));
  r.bottom = static_cast<std::int32_t>(TNGetLE32(b + 16));
  for (int i = 0; i < kTNRedEyeMaxSeeds; ++i)
    for (int j = 0; j < 2; ++j) r.seeds[i][j] = static_cast<std::int32_t>(TNGetLE32(b + 20 + 8 * i + 4 * j));
  return r;
}

void TNRedEyeRegion::Encode(std::uint8_t* b) const noexcept {
  // Zeroing first leaves byte 1 at 0 in every encoded region.
  std::memset(b, 0, kTNRedEyeRegionLength);
  b[0] = mode;
  TNPutLE16(b + 2, seedCount);
  const std::int32_t bounds[4] = {left, top, right, bottom};
  for (int i = 0; i < 4; ++i) TNPutLE32(b + 4 + 4 * i, static_cast<std::uint32_t>(bounds[i]));
  for (int i = 0; i < kTNRedEyeMaxSeeds; ++i)
    for (int j = 0; j < 2; ++j) TNPutLE32(b + 20 + 8 * i + 4 * j, static_cast<std::uint32_t>(seeds[i][j]));
}

TNRedEyeTuning TNRedEyeTuning::Parse(const char* text, std::size_t size) noexcept {
  TNRedEyeTuning t;
  std::size_t at = 0;
  // Stops after four lines or at the end of the text; with size 0 every default is kept, and the
  // defaults are still converted to radians below.
  for (int line = 0; line < kLines && at < size; ++line) {
    char buffer[kLineRoom];
    std::size_t n = 0;
    // Takes up to 119 bytes, the newline included, keeping the last byte for the terminator; a
    // longer line is cut and its rest is read as the next line.
    while (n + 1 < kLineRoom && at < size) {
      const char c = text[at++];
      buffer[n++] = c;
      if (c == '\n') break;
    }
    buffer[n] = '\0';
    unsigned u[6];
    switch (line) {
      case 0:
        // sscanf writes straight into the hues, so the values after the first one that fails to
        // match keep their defaults.
        std::sscanf(buffer, "%lf %lf %lf %lf %lf %lf\n", &t.hue[0], &t.hue[1], &t.hue[2], &t.hue[3], &t.hue[4],
                    &t.hue[5]);
        break;
      case 1:
      case 2: {
        std::uint32_t* values = line == 1 ? t.chroma : t.lightness;
        // The unsigned temporaries start from the current values, so fields sscanf does not fill
        // keep their defaults; the two sizes are handled the same way.
        for (int i = 0; i < 6; ++i) u[i] = values[i];
        std::sscanf(buffer, "%u %u %u %u %u %u\n", &u[0], &u[1], &u[2], &u[3], &u[4], &u[5]);
        for (int i = 0; i < 6; ++i) values[i] = u[i];
        break;
      }
      default:
        u[0] = t.minSize, u[1] = t.maxSize;
        std::sscanf(buffer, "%u %u\n", &u[0], &u[1]);
        t.minSize = u[0], t.maxSize = u[1];
        break;
    }
  }
  // Degrees to radians (pi/180). Defaults are converted too, so every hue of a parsed tuning is in
  // radians.
  for (double& h : t.hue) h *= 0.01745329252;
  return t;
}

// Bounds come from entries depth and depth+1; the half-width entry depth+2 is used only by Around.
TNRedEyeWindows TNRedEyeWindows::From(const TNRedEyeTuning& t, int depth) noexcept {
  TNRedEyeWindows w;
  w.hueLow = t.hue[depth];
  w.hueHigh = t.hue[depth + 1];
  w.chroma2Low = SaturatedSquare(t.chroma[depth]);
  w.chroma2High = SaturatedSquare(t.chroma[depth + 1]);
  w.lightLow = t.lightness[depth];
  w.lightHigh = t.lightness[depth + 1];
  return w;
}

TNRedEyeWindows TNRedEyeWindows::Around(const TNRedEyeFeatures& f, const TNRedEyeTuning& t, int depth) noexcept {
  TNRedEyeWindows w;
  const double hue = std::atan2(double(f.v), double(f.u));
  w.hueLow = hue - t.hue[depth + 2];
  w.hueHigh = hue + t.hue[depth + 2];
  // Chroma is rounded from the squared value, widened by the half-width and squared again: chroma2
  // 2500 with half-width 30 gives 50, then 20..80, so 400..6400.
  const auto chroma = static_cast<std::int64_t>(std::sqrt(double(f.chroma2)) + 0.5);
  w.chroma2Low = SaturatedSquare(LowerAround(chroma, t.chroma[depth + 2]));
  w.chroma2High = SaturatedSquare(UpperAround(chroma, t.chroma[depth + 2]));
  w.lightLow = LowerAround(f.lightness, t.lightness[depth + 2]);
  w.lightHigh = UpperAround(f.lightness, t.lightness[depth + 2]);
  return w;
}

bool TNRedEyeWindows::Candidate(const TNRedEyeFeatures& f) const noexcept {
  // Compared unsigned: a negative density lightness is never a candidate.
  const auto light = static_cast<std::uint32_t>(f.lightness);
  // Lightness and squared chroma are tested first, so atan2 runs only for pixels that pass them.
  if (light < lightLow || light > lightHigh || f.chroma2 < chroma2Low || f.chroma2 > chroma2High) return false;
  const double hue = std::atan2(double(f.v), double(f.u));
  return hue >= hueLow && hue <= hueHigh;
}

TNRedEyeFeatures TNRedEyeFeatures8(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
  TNRedEyeFeatures f;
  // Lightness weights sum to 256 and both chroma rows sum to 0, so a grey pixel keeps its level
  // and has u = v = 0. Pure red (255, 0, 0) gives lightness 77, u 127 and v 52: chroma2 18833
  // (chroma about 137) and a hue of about 22 degrees, inside the default 8-bit windows.
  f.lightness = (77 * r + 151 * g + 28 * b + 127) >> 8;
  f.u = (128 * r - 59 * g - 69 * b + 127) >> 8;
  f.v = (52 * r - 128 * g + 76 * b + 127) >> 8;
  f.chroma2 = static_cast<std::uint32_t>(f.u * f.u + f.v * f.v);
  return f;
}

TNRedEyeFeatures TNRedEyeFeatures16(std::int16_t c0, std::int16_t c1, std::int16_t c2) noexcept {
  TNRedEyeFeatures f;
  f.lightness = c0;
  f.u = c1;
  f.v = c2;
  // Computed in 64 bits; the largest value, two squares of -32768, is 2^31 and fits the unsigned
  // result.
  f.chroma2 = static_cast<std::uint32_t>(std::int64_t{c1} * c1 + std::int64_t{c2} * c2);
  return f;
}

TNRedEyeOperator::TNRedEyeOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNOperator(unused, ownerTree), pending_(1) {}

TNRedEyeOperator::~TNRedEyeOperator() {
  try {
    // Any exception from Reset is swallowed, so the destructor never throws.
    Reset();
  } catch (...) {
  }
}

TNObject* TNRedEyeOperator::Clone() const { TNThrow(TN_NOT_SUPPORTED); }

void TNRedEyeOperator::Reset() {
  // readyFirst_ above readyEnd_ means the cached readiness answer matches no range whose first row
  // is not past its end.
  pending_ = 0;
  readyFirst_ = 1;
  readyEnd_ = 0;
  TNPoolFree(mask_);
  mask_ = nullptr;
  for (std::int32_t*& list : frontier_) {
    TNPoolFree(list);
    list = nullptr;
  }
  TNObject::DestroyQuietly(detection_);
  detection_ = nullptr;
}

std::int32_t TNRedEyeOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                       TNTileCache* cache) {
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    // Reconnecting starts clean: a previous mask, lists and strip buffer are freed first.
    Reset();
    std::int32_t status = BindInputs(inputsArray, 1, 0, 0x1);
    if (status != 0) return status;
    TNObject* object = nullptr;
    std::uint8_t bytes[kTNRedEyeRegionLength];
    // With no link or no region attribute there is nothing to correct, so the image passes through
    // unchanged.
    if (GetInputObject(&object, 1, TN_CLASS_LINK) != 0 ||
        static_cast<TNLink*>(object)->GetAttribute(kTNRedEyeRegionTag, sizeof bytes, bytes) != 0)
      return PassInputThrough(0, 0x1, nullptr);
    request_ = TNRedEyeRegion::Decode(bytes);

    TNImage* input = inputImages[0];
    if (input->ChannelCount() != 3) return TN_CHANNELS;
    // Process reads all three channels at channel 0's size and type.
    if (!input->SameChannelSize()) return TN_IMAGE_MISMATCH;
    status = InputColourSpace(0, &colourSpace_);
    if (status != 0) return status;
    std::uint8_t raw[3][kTNChannelDescLength];
    for (std::uint16_t c = 0; c < 3; ++c) {
      status = GetInputChannelDescriptor(raw[c], 0, c);
      if (status != 0) return status;
    }
    const TNChannelDesc d0 = TNChannelDesc::Decode(raw[0]);
    if (d0.reserved2 != 0 || d0.width == 0 || d0.height == 0) return TN_PARAM_RANGE;
    for (std::uint16_t c = 0; c < 3; ++c) {
      const std::int32_t type = TNChannelDesc::Decode(raw[c]).sampleType;
      // Density needs signed or unsigned 16-bit samples, anything else 8-bit unsigned. Every
      // channel must also share channel 0's type, because FeaturesAt and Process read the three
      // channels alike.
      const bool fits = colourSpace_ == kDensitySpace ? type == TN_SAMPLE_INT16 || type == TN_SAMPLE_UINT16
                                                      : type == TN_SAMPLE_UINT8;
      if (!fits || type != d0.sampleType) return TN_COLOUR_SPACE;
    }
    bytesPerSample_ = colourSpace_ == kDensitySpace ? 2 : 1;

    // The rectangle is clipped to the image; one that misses it changes
    // nothing.
    const auto width = static_cast<std::int64_t>(d0.width), height = static_cast<std::int64_t>(d0.height);
    // Only mode 1 uses the rectangle; any other mode detects over the whole image.
    wholeImage_ = request_.mode != 1;
    std::int64_t left = 0, top = 0, right = width - 1, bottom = height - 1;
    if (!wholeImage_) {
      // Clipping keeps inclusive bounds: a rectangle from -5 to 10 on an 8-pixel-wide image
      // becomes columns 0..7, width 8.
      left = std::max<std::int64_t>(request_.left, 0);
      top = std::max<std::int64_t>(request_.top, 0);
      right = std::min<std::int64_t>(request_.right, width - 1);
      bottom = std::min<std::int64_t>(request_.bottom, height - 1);
      if (right < left || bottom < top) return PassInputThrough(0, 0x1, nullptr);
    }
    areaLeft_ = static_cast<std::int32_t>(left);
    areaTop_ = static_cast<std::int32_t>(top);
    areaWidth_ = static_cast<std::int32_t>(right - left + 1);
    areaHeight_ = static_cast<std::int32_t>(bottom - top + 1);

    AllocateOutputs(1);
    TNAttributeList* list = input->CopyAttributes();
    try {
      for (std::uint32_t c = 0; c < 3; ++c) {
        TNChannelDesc d = TNChannelDesc::Decode(raw[c]);
        // The output keeps the input's size, pixelWidth and pixelHeight follow it, and the band
        // limit is cleared.
        d.pixelWidth = d.width;
        d.pixelHeight = d.height;
        d.granularity = 1;
        d.samplesPerBand = 0;
        d.Encode(raw[c]);
        SetListAttribute(list, TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, raw[c], true);
      }
    } catch (...) {
      // The list is freed here only on failure; otherwise it is handed to CreateImage.
      TNObject::DestroyQuietly(list);
      throw;
    }
    outputImages[0] = CreateImage(list, cache);
    rowsTotal = d0.height;
    status = BindOutputs(0x1);
    if (status != 0) return status;

    // One zeroed byte per area pixel. 0 means unvisited; Grow sets 7 and leaves 3 for a kept group
    // or 8 for a rejected one. Process corrects the pixels with bit 1.
    mask_ = static_cast<std::uint8_t*>(
        TNPoolAlloc(TNScratchPool, static_cast<std::size_t>(areaWidth_) * static_cast<std::size_t>(areaHeight_), TN_ZERO));
    // Two lists of kFrontierRoom (x, y) pairs, which Grow swaps at each generation.
    for (std::int32_t*& frontier : frontier_)
      frontier = static_cast<std::int32_t*>(TNPoolAlloc(TNScratchPool, sizeof(std::int32_t) * 2 * kFrontierRoom));

    char path[kTNPathSize] = "redeye.dat";
    // Resolves the file name into the imaging folder; a nonzero status ends the connect.
    const std::uint16_t pathStatus = TNImagingPath(path, sizeof path);
    if (pathStatus != 0) return pathStatus;
    {
      // The block closes the file as soon as its text is read.
      TNFilePtr file(TNOpenFile(path, "r"));
      if (!file) TNThrowStatus(TN_FILE_OPEN, TN_DETAIL_IO, path);
      // Room for four full lines of 119 characters; a longer file is read only this far.
      char text[kLines * (kLineRoom - 1)];
      const std::size_t n = std::fread(text, 1, sizeof text, file.get());
      tuning_ = TNRedEyeTuning::Parse(text, n);
    }
    // Depth 3 selects the density entries, 0 the 8-bit ones; seeds replace these windows in
    // Detect.
    windows_ = TNRedEyeWindows::From(tuning_, colourSpace_ == kDensitySpace ? 3 : 0);

    OpenInputWindow(0, 1, TN_WINDOW_READ);
    // A second read buffer over the input lets Detect lock the whole area while Process locks
    // strips through the input window.
    detection_ = input->NewStripBuffer(TN_WINDOW_READ, 0);
    OpenOutputWindow(0, 0, 0, TN_WINDOW_WRITE);
    pending_ = 1;
    return TN_OK;
  });
}

TNRedEyeFeatures TNRedEyeOperator::FeaturesAt(TNRow* const* rows, std::int32_t x, std::int32_t y) const noexcept {
  // x and y are area coordinates. The rows were locked from the area's top, so only the column
  // needs the area's left added.
  const auto column = static_cast<std::size_t>(areaLeft_ + x);
  if (bytesPerSample_ == 1) return TNRedEyeFeatures8(rows[0][y][column], rows[1][y][column], rows[2][y][column]);
  std::int16_t c[3];
  // memcpy reads the 16-bit samples without relying on the row's alignment.
  for (int k = 0; k < 3; ++k) std::memcpy(&c[k], rows[k][y] + 2 * column, 2);
  return TNRedEyeFeatures16(c[0], c[1], c[2]);
}

bool TNRedEyeOperator::Grow(TNRow* const* rows, std::int32_t x, std::int32_t y, bool sizeTest) {
  std::int32_t* current = frontier_[0];
  std::int32_t* next = frontier_[1];
  // The start pixel is marked first, so no neighbour step can add it again.
  Mask(x, y) |= 7;
  current[0] = x, current[1] = y;
  std::uint32_t count = 1;
  std::int32_t boxLeft = x, boxRight = x, boxTop = y, boxBottom = y;
  static constexpr std::int32_t kSteps[4][2] = {{1, 0}, {0, 1}, {0, -1}, {-1, 0}};
  while (true) {
    std::uint32_t grown = 0;
    // A generation stops taking new pixels once 1024 have been added, but the pixel being looked
    // at can still add up to four, hence the list room of 1027.
    for (std::uint32_t i = 0; i < count && grown < kTNRedEyeGeneration; ++i) {
      for (const auto& step : kSteps) {
        const std::int32_t nx = current[2 * i] + step[0], ny = current[2 * i + 1] + step[1];
        // Any nonzero mark, from this group or an earlier one, stops a pixel from being added
        // twice.
        if (nx < 0 || ny < 0 || nx >= areaWidth_ || ny >= areaHeight_ || Mask(nx, ny) != 0) continue;
        if (!windows_.Candidate(FeaturesAt(rows, nx, ny))) continue;
        Mask(nx, ny) |= 7;
        next[2 * grown] = nx, next[2 * grown + 1] = ny;
        ++grown;
        boxLeft = std::min(boxLeft, nx), boxRight = std::max(boxRight, nx);
        boxTop = std::min(boxTop, ny), boxBottom = std::max(boxBottom, ny);
      }
    }
    std::swap(current, next);
    count = grown;
    // Growth ends when a generation adds nothing or reaches the limit; in the second case count
    // holds that generation's size and the group is rejected.
    if (grown == 0 || grown >= kTNRedEyeGeneration) break;
  }
  const std::int64_t w = std::int64_t{boxRight} - boxLeft + 1, h = std::int64_t{boxBottom} - boxTop + 1;
  bool keep = count < kTNRedEyeGeneration;
  // Seeded growth skips the size test. Otherwise both sides of the box must be within
  // minSize..maxSize, and neither may be more than twice the other: with the defaults a 5 by 12
  // box fails because 12 exceeds 10.
  if (keep && sizeTest)
    keep = w >= tuning_.minSize && h >= tuning_.minSize && w <= tuning_.maxSize && h <= tuning_.maxSize &&
           w <= 2 * h && h <= 2 * w;
  // Every pixel of the group lies inside its box, and only this group's pixels still carry bit 4,
  // so earlier groups in the box stay as they were. A kept pixel becomes 3. A rejected one becomes
  // 8: still nonzero, so it is not tried again, but without bit 1, so Process leaves it alone.
  for (std::int32_t yy = boxTop; yy <= boxBottom; ++yy) {
    for (std::int32_t xx = boxLeft; xx <= boxRight; ++xx) {
      std::uint8_t& m = Mask(xx, yy);
      if (keep)
        m = static_cast<std::uint8_t>(m & ~4u);
      else if (m & 4u)
        m = 8;
    }
  }
  return keep;
}

void TNRedEyeOperator::Detect() {
  // Locks the area's rows over the full image width, matching FeaturesAt's column arithmetic;
  // Process releases the lock once the last area row has been written.
  const TNRegion area(0, static_cast<float>(areaTop_), static_cast<float>(outputImages[0]->GetChannel(0)->Width()),
                      static_cast<float>(areaHeight_));
  TNRow* const* rows = detection_->LockRegion(&area, nullptr);
  const int depth = colourSpace_ == kDensitySpace ? 3 : 0;
  if (request_.seedCount > 0) {
    // At most ten seeds are read. Seeds are in image coordinates, and those outside the area are
    // skipped.
    const int seeds = std::min<int>(request_.seedCount, kTNRedEyeMaxSeeds);
    for (int k = 0; k < seeds; ++k) {
      const std::int64_t x = std::int64_t{request_.seeds[k][0]} - areaLeft_;
      const std::int64_t y = std::int64_t{request_.seeds[k][1]} - areaTop_;
      if (x < 0 || y < 0 || x >= areaWidth_ || y >= areaHeight_) continue;
      const auto sx = static_cast<std::int32_t>(x), sy = static_cast<std::int32_t>(y);
      // Each seed gets its own windows centred on its features, and the last seed's windows stay
      // in windows_ after Detect.
      windows_ = TNRedEyeWindows::Around(FeaturesAt(rows, sx, sy), tuning_, depth);
      Grow(rows, sx, sy, false);
    }
  } else {
    // Raster scan: each unmarked candidate starts a group, so a pixel is tried as a start only if
    // no earlier group reached it.
    for (std::int32_t y = 0; y < areaHeight_; ++y)
      for (std::int32_t x = 0; x < areaWidth_; ++x)
        if (Mask(x, y) == 0 && windows_.Candidate(FeaturesAt(rows, x, y))) Grow(rows, x, y, true);
  }
  pending_ = 0;
}

void TNRedEyeOperator::Process(const TNRegion& asked, std::int32_t) {
  if (!connected) TNThrow(TN_FIELD_NOT_ZERO);
  TraceRegion(asked, 0);
  const std::int32_t top = static_cast<std::int32_t>(asked.origin.y);
  const std::int32_t left = static_cast<std::int32_t>(asked.origin.x);
  const std::int32_t rowsAsked = asked.intHeight, width = asked.intWidth;
  // Detection runs on the first strip that ends below the area's top, or on any strip for the
  // whole image; CanProcess has already asked for the area's rows. With the area starting at row
  // 100, a strip of 4 rows from 96 has top+rows = 100, not past 100, so it is copied before
  // detection.
  if (pending_ && (wholeImage_ || std::int64_t{top} + rowsAsked > areaTop_)) Detect();

  TNRow* const* in = inputWindows[0]->LockRegion(&asked, nullptr);
  TNRow* const* out;
  // If the output lock fails, the input is unlocked before the exception goes on.
  try {
    out = outputWindows[0]->LockRegion(&asked, nullptr);
  } catch (...) {
    inputWindows[0]->Release();
    throw;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerSample_;
  // Columns of the region that lie in the mask.
  const std::int32_t from = std::max(left, areaLeft_), to = std::min(left + width, areaLeft_ + areaWidth_);
  for (std::int32_t i = 0; i < rowsAsked; ++i) {
    // Every row is copied first; the corrected pixels are then overwritten in the output only.
    for (int c = 0; c < 3; ++c) std::memcpy(out[c][i], in[c][i], rowBytes);
    const std::int32_t my = top + i - areaTop_;
    // Rows outside the area, or any row when no mask was allocated, stay as copied.
    if (my < 0 || my >= areaHeight_ || mask_ == nullptr) continue;
    const std::uint8_t* maskRow = mask_ + static_cast<std::size_t>(my) * static_cast<std::size_t>(areaWidth_);
    for (std::int32_t x = from; x < to; ++x) {
      if ((maskRow[x - areaLeft_] & 1) == 0) continue;
      const auto at = static_cast<std::size_t>(x - left);
      if (bytesPerSample_ == 1) {
        // An 8-bit pixel becomes grey at its darkest channel: (200, 60, 50) becomes (50, 50, 50).
        const std::uint8_t m = std::min(in[0][i][at], std::min(in[1][i][at], in[2][i][at]));
        out[0][i][at] = out[1][i][at] = out[2][i][at] = m;
      } else {
        std::int16_t c[3];
        for (int k = 0; k < 3; ++k) std::memcpy(&c[k], in[k][i] + 2 * at, 2);
        // Density lightness is lowered by the chroma, and both chroma channels are set to 0:
        // (1000, 300, 400) becomes (500, 0, 0).
        const auto chroma = static_cast<std::int32_t>(std::sqrt(double(c[1]) * c[1] + double(c[2]) * c[2]));
        const auto dark = static_cast<std::int16_t>(static_cast<std::uint16_t>(c[0] - chroma));
        const std::int16_t zero = 0;
        std::memcpy(out[0][i] + 2 * at, &dark, 2);
        std::memcpy(out[1][i] + 2 * at, &zero, 2);
        std::memcpy(out[2][i] + 2 * at, &zero, 2);
      }
    }
  }
  outputWindows[0]->Release();
  inputWindows[0]->Release();
  // The area is held until the strips have gone past it.
  if (!pending_ && detection_ != nullptr && std::int64_t{top} + rowsAsked > std::int64_t{areaTop_} + areaHeight_ - 1) {
    detection_->Release();
    TNObject::DestroyQuietly(detection_);
    detection_ = nullptr;
  }
  ReportRows(static_cast<std::uint32_t>(rowsAsked));
}

bool TNRedEyeOperator::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  CheckConnected();
  // Detection needs the whole area at once; after it, a strip needs its own rows only.
  if (pending_) {
    // While detection is pending, a range that touches the area is widened to the whole area, or
    // to the whole image in whole-image mode. With the area at rows 100..149, asking 120..130
    // becomes 100..150; a range 0..50 that misses the area is left as asked.
    const std::int32_t areaEnd = areaTop_ + areaHeight_;
    if (wholeImage_) {
      first = 0;
      end = static_cast<std::int32_t>(outputImages[0]->GetChannel(0)->Height());
    } else if (first < areaEnd && end > areaTop_) {
      first = std::min(first, areaTop_);
      end = std::max(end, areaEnd);
    }
  }
  // Channels other than 0 reuse the answer for the same range; channel 0 always asks the input
  // again.
  if (channel != 0 && first == readyFirst_ && end == readyEnd_) return readyAnswer_ != 0;
  readyFirst_ = first;
  readyEnd_ = end;
  readyAnswer_ = inputWindows[0]->RowsReady(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)) ? 1 : 0;
  return readyAnswer_ != 0;
}
