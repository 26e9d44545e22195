/*
 * Works out in one Connect call how an image is turned, scaled and fitted for print, and publishes
 * the results as attributes of one output link. Connect reads the placement, layout and print
 * records when their link is given, checks the placement rectangle and mirrors it for orientation
 * 5, and resolves the resolution per millimetre. NormaliseAngle splits the negated rotation into a
 * quarter turn and a residual angle. The factors come straight from the print record for kind 0,
 * and otherwise from the print size through ComputeScale and FitFactor. MakeOutput then writes
 * them all, and a failure after binding calls Reset, which clears HasResult.
 */
#include "operators/layout_calculator.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "colour/tn_profile.h"
#include "colour/tn_resolution.h"
#include "foundation/tn_bytes.h"
#include "operators/resize_operator.h"

namespace {

constexpr float kDegree = 0.01745329252f;
constexpr double kDegreeDouble = 0.01745329252;
// 72 per inch expressed per millimetre, about 2.835, used when no source gives a resolution.
constexpr float kDefaultPerMillimetre = 72.0f / 25.4f;
constexpr std::uint32_t kKES4 = 0x4B455334u;  // "KES4"
constexpr std::uint32_t kKESa = 0x4B455361u;  // "KESa"


[[noreturn]] void Throw(std::uint32_t code, std::int32_t detail) { TNThrowStatus(code, detail, nullptr); }

void RequireFinite(float v) {
  if (!std::isfinite(v)) Throw(149, TNLayoutCalculator::kDetail);
}

// Geometry record: angle, two factors, four fills, 8 zero bytes.
void EncodeGeometry(std::uint8_t* b, double angle, float fx, float fy, const float fill[4]) {
  // Zeroes the whole record first, since only the first 32 bytes are written.
  std::memset(b, 0, TNResizeOperator::kGeometryLength);
  TNPutLEDouble(b, angle);
  TNPutLEFloat(b + 8, fx);
  TNPutLEFloat(b + 12, fy);
  for (int c = 0; c < 4; ++c) TNPutLEFloat(b + 16 + 4 * c, fill[c]);
}

// Mean of the factors that differ from 1 (zeros add nothing and are not
// counted); 1 when none counts or they sum to 0.
float MeanOfChanges(float a, float b) {
  // Examples: (1, 2) gives 2 and (0.5, 2) gives 1.25. (0, 3) gives 3 because the zero is not
  // counted, and (0, 0) gives 1.
  float sum = 0;
  int count = 0;
  for (float f : {a, b}) {
    if (f == 1.0f) continue;
    sum += f;
    if (f != 0.0f) ++count;
  }
  return (count == 0 || sum == 0.0f) ? 1.0f : sum / static_cast<float>(count);
}

}  // namespace

TNLayoutRecord TNLayoutRecord::Decode(const std::uint8_t* b) noexcept {
  TNLayoutRecord r;
  r.rotation = TNGetLEFloat(b);
  for (int c = 0; c < 4; ++c) r.fill[c] = TNGetLEFloat(b + 4 + 4 * c);
  return r;
}

TNPlacementRecord TNPlacementRecord::Decode(const std::uint8_t* b) noexcept {
  TNPlacementRecord r;
  r.orientation = static_cast<std::int32_t>(TNGetLE32(b));
  r.rectangle = b[4];
  r.x = TNGetLE32(b + 8);
  r.y = TNGetLE32(b + 12);
  r.width = TNGetLE32(b + 16);
  r.height = TNGetLE32(b + 20);
  r.extra = b[24];
  return r;
}

void TNPlacementRecord::Encode(std::uint8_t* b) const noexcept {
  std::memset(b, 0, 28);
  TNPutLE32(b, static_cast<std::uint32_t>(orientation));
  b[4] = rectangle;
  TNPutLE32(b + 8, x);
  TNPutLE32(b + 12, y);
  TNPutLE32(b + 16, width);
  TNPutLE32(b + 20, height);
  b[24] = extra;
}

TNLayoutCalculator::TNLayoutCalculator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNOperator(unused, ownerTree) {}

TNLayoutCalculator::~TNLayoutCalculator() {
  alive = 0;
  Reset();
}

// Example: -30 becomes 330 and gives residual -30 with 0, 100 gives 10 with 4, and 200 gives -70
// with 3. Residuals lie in (-90, 90]; only 180 keeps 90, with 4.
std::int32_t TNLayoutCalculator::NormaliseAngle(float& angle) {
  // fmod keeps huge angles from looping; the result lies in (-360, 360).
  float r = static_cast<float>(std::fmod(static_cast<double>(angle), 360.0));
  // A tiny negative angle can round to exactly 360 here. No branch matches it, so the angle is
  // kept as passed and 0 is returned.
  if (r < 0) r += 360.0f;
  if (r == 0.0f) {
    angle = 0;
    return 0;
  }
  if (r == 90.0f) {
    angle = 0;
    return 4;
  }
  if (r == 270.0f) {
    angle = 0;
    return 3;
  }
  if (r == 180.0f) {
    angle = 90.0f;
    return 4;
  }
  if (r > 90.0f && r < 180.0f) {
    angle = r - 90.0f;
    return 4;
  }
  if (r > 180.0f && r < 270.0f) {
    angle = r - 270.0f;
    return 3;
  }
  if (r > 0.0f && r < 90.0f) {
    angle = r;
    return 0;
  }
  if (r > 270.0f && r < 360.0f) {
    angle = r - 360.0f;
    return 0;
  }
  return 0;
}

float TNLayoutCalculator::FitFactor(std::uint32_t target, std::uint32_t source) {
  if (target == 0 || source == 0) Throw(TN_VALUE_RANGE, kDetail);
  float f = 1.0f;
  std::uint32_t length = source;
  // Each step rescales f by the target over the length it produced, starting from target / source.
  // A length of 0 ends the loop before it would divide by zero.
  for (int i = 0; i < 15 && length != 0; ++i) {
    f = (static_cast<float>(target) / static_cast<float>(length)) * f;
    length = TNScaleLength(source, f);
    if (length == target) return f;
  }
  // The iteration can circle the target (one float step too far either way)
  // or fall to 0: the neighbouring floats hit it.
  float up = f, down = f;
  for (int step = 0; step < 8; ++step) {
    up = std::nextafter(up, std::numeric_limits<float>::infinity());
    if (TNScaleLength(source, up) == target) return up;
    down = std::nextafter(down, 0.0f);
    if (TNScaleLength(source, down) == target) return down;
  }
  return f;
}

std::uint32_t TNLayoutCalculator::RoundSize(float value) {
  // !(value >= 0) also rejects NaN. Examples: 2.5 gives 2, since only more than one half rounds
  // up, while 2.6 gives 3.
  if (!(value >= 0.0f) || value >= 4294967295.0f) Throw(149, kDetail);
  const float whole = std::trunc(value);
  auto n = static_cast<std::uint32_t>(whole);
  if (value - whole > 0.5f && n < std::numeric_limits<std::uint32_t>::max()) ++n;
  return n;
}

void TNLayoutCalculator::ReadLinkResolution(TNLink* link, float resolution[2], std::int32_t* unit) {
  std::uint8_t b[8];
  if (link->GetAttribute(TN_TAG_RESOLUTION_UNIT, 4, b) != 0) return;
  *unit = static_cast<std::int32_t>(TNGetLE32(b));
  if (*unit == 0) {
    resolution[0] = resolution[1] = 0;
    return;
  }
  if (link->GetAttribute(TN_TAG_RESOLUTION, 8, b) != 0) return;
  // Units outside 1 to 3 leave the resolution at zero, so the caller falls back to the default.
  if (*unit < 1 || *unit > 3) return;
  TNResolution r;
  r.Set(ResolutionUnitCode(*unit), TNGetLEFloat(b), TNGetLEFloat(b + 4));
  r.GetFloat(TNResolution::kPerMillimetre, resolution[0], resolution[1]);
  *unit = 3;
}

void TNLayoutCalculator::ReadProfileResolution(TNProfileObject* profile, float resolution[2], std::int32_t* unit) {
  resolution[0] = resolution[1] = 0;
  // Only a valid profile whose tag has the expected type is read.
  if (!profile->IsValid() || profile->Profile()->TagType(kKES4) != kKESa) return;
  TNResolution r;
  profile->Profile()->ReadResolution(kKES4, r);
  r.GetFloat(TNResolution::kPerMillimetre, resolution[0], resolution[1]);
  *unit = 3;
}

// Kind 0, and kind 1 with pixel sizes, read the link only; kind 1 with another unit tries the
// profile, then the link; other kinds use neither. Every value left is per millimetre. *unit is 3
// on every return, since each nonzero result comes from a path that sets 3, and the default sets
// it too.
void TNLayoutCalculator::ResolveResolution(TNLink* resolutionLink, TNProfileObject* profile, float resolution[2],
                                           std::int32_t* unit) const {
  resolution[0] = resolution[1] = 0;
  *unit = 0;
  const bool sizeInPixels = print_.kind == 1 && print_.unit == 0;
  if (print_.kind == 0 || sizeInPixels) {
    if (resolutionLink) ReadLinkResolution(resolutionLink, resolution, unit);
  } else if (print_.kind == 1) {
    if (print_.unit < 0 || print_.unit > 3) Throw(TN_VALUE_RANGE, TN_DETAIL_NONE);
    if (profile) ReadProfileResolution(profile, resolution, unit);
    if ((resolution[0] == 0 || resolution[1] == 0) && resolutionLink)
      ReadLinkResolution(resolutionLink, resolution, unit);
  }
  if (resolution[0] == 0 || resolution[1] == 0) {
    resolution[0] = resolution[1] = kDefaultPerMillimetre;
    *unit = 3;
  }
  RequireFinite(resolution[0]);
  RequireFinite(resolution[1]);
}

// Units 1, 2 and 3 multiply the size by the per-millimetre resolution and by 25.4 (millimetres per
// inch), 10 and 1. Example: size 2 in unit 1 at 11.811 per millimetre gives 600 pixels. Any other
// unit takes the size as pixels.
void TNLayoutCalculator::ComputeScale(float horizontal, float vertical) {
  const auto toPixels = [&](float size, float resolution) {
    switch (print_.unit) {
      case 1: return static_cast<float>(double(size) * resolution * 25.4);
      case 2: return static_cast<float>(double(size) * resolution * 10.0);
      case 3: return static_cast<float>(double(size) * resolution);
      default: return size;
    }
  };
  pixelWidth_ = toPixels(print_.width, horizontal);
  pixelHeight_ = toPixels(print_.height, vertical);
  const std::uint32_t w = RoundSize(pixelWidth_);
  const std::uint32_t h = RoundSize(pixelHeight_);
  // With a residual angle, the target is fitted to the bounding box of the turned image. Example:
  // 101 x 51 at 30 degrees with no quarter turn gives w1 100 and h1 50, a box of 112.6 by 94.3,
  // truncated to 112 by 94.
  if (std::fabs(angle_) > 1e-7f) {
    const float w1 = static_cast<float>(inputWidth_ - 1u), h1 = static_cast<float>(inputHeight_ - 1u);
    float bw, bh;
    if (orientation_ == 0) {
      bw = h1 * sin_ + w1 * cos_ + 1;
      bh = w1 * sin_ + h1 * cos_ + 1;
    } else {
      bw = w1 * sin_ + h1 * cos_ + 1;
      bh = h1 * sin_ + w1 * cos_ + 1;
    }
    fitY_ = FitFactor(h, static_cast<std::uint32_t>(bh));
    fitX_ = FitFactor(w, static_cast<std::uint32_t>(bw));
  } else if (orientation_ == 0) {
    scaleY_ = FitFactor(h, inputHeight_);
    scaleX_ = FitFactor(w, inputWidth_);
  } else {
    scaleX_ = FitFactor(h, inputWidth_);
    scaleY_ = FitFactor(w, inputHeight_);
  }
}

void TNLayoutCalculator::MakeOutput() {
  auto* link = new TNLink(TN_LINK_FIXED);
  try {
    std::uint8_t b[40];
    const float* fill = layout_.fill;
    // The reduction, enlargement and fit records carry angle 0. Only the print stage record
    // carries the residual angle, with factors 1.
    EncodeGeometry(b, 0.0, reduction_[0], reduction_[1], fill);
    SetLinkAttribute(link, kTagReduction, 40, b, false);
    TNPlacementRecord placement = placement_;
    // The published placement always has orientation 0; Connect has already mirrored the rectangle
    // for orientation 5.
    placement.orientation = 0;
    placement.Encode(b);
    SetLinkAttribute(link, kTagPlacement, 28, b, false);
    std::memset(b, 0, 28);
    TNPutLE32(b, static_cast<std::uint32_t>(orientation_));
    SetLinkAttribute(link, kTagOrientation, 28, b, false);
    EncodeGeometry(b, 0.0, enlargement_[0], enlargement_[1], fill);
    SetLinkAttribute(link, kTagEnlargement, 40, b, false);
    EncodeGeometry(b, angle_, 1.0f, 1.0f, fill);
    SetLinkAttribute(link, kTagPrintStage, 40, b, false);
    EncodeGeometry(b, 0.0, fitX_, fitY_, fill);
    SetLinkAttribute(link, kTagFit, 40, b, false);
    // Example: scale factors 2 and 2 with fit factors 1 and 1 give 2 * 1 = 2.
    TNPutLEDouble(b, double(MeanOfChanges(scaleX_, scaleY_)) * MeanOfChanges(fitX_, fitY_));
    SetLinkAttribute(link, kTagScale, 8, b, false);
    TNPutLEFloat(b, resolution_[0]);
    TNPutLEFloat(b + 4, resolution_[1]);
    SetLinkAttribute(link, TN_TAG_RESOLUTION, 8, b, false);
    TNPutLE32(b, static_cast<std::uint32_t>(resolutionUnit_));
    SetLinkAttribute(link, TN_TAG_RESOLUTION_UNIT, 4, b, false);
    outputs->SetAt(link, 0);
  } catch (...) {
    TNRefObject::Release(link);
    throw;
  }
  TNRefObject::Release(link);
}

std::int32_t TNLayoutCalculator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                         TNTileCache*) {
  TNLink* records = nullptr;
  TNLink* resolutionLink = nullptr;
  TNProfileObject* profile = nullptr;
  try {
    resolution_[0] = resolution_[1] = 0;
    resolutionUnit_ = 0;
    const std::int32_t bound = BindInputs(inputsArray, 1, 0, 0x1);
    if (bound != 0) return bound;
    records = inputs->GetAtAs<TNLink>(1);
    resolutionLink = inputs->GetAtAs<TNLink>(3);
    profile = inputs->GetAtAs<TNProfileObject>(5);
    inputWidth_ = inputImages[0]->GetChannel(0)->Width();
    inputHeight_ = inputImages[0]->GetChannel(0)->Height();
  } catch (const TNException& e) {
    return e.Code();
  }

  try {
    std::uint8_t b[28] = {};
    // Without the records' link: no placement, no rotation, factors 1.
    placement_ = TNPlacementRecord{};
    if (records) {
      GetLinkAttribute(records, kTagPlacement, 28, b);
      placement_ = TNPlacementRecord::Decode(b);
    }
    if (placement_.rectangle) {
      // 64-bit sums keep x + width from wrapping. Example: image width 100 with x 90 and width 20
      // ends at 110 and throws.
      const std::uint64_t x = placement_.x, y = placement_.y;
      if (x > inputWidth_ || y > inputHeight_ || x + placement_.width > inputWidth_ ||
          y + placement_.height > inputHeight_)
        Throw(228, kDetail);
      // A half turn mirrors the rectangle on both axes. Example: image width 100 with x 10 and
      // width 30 gives x 60.
      if (placement_.orientation == 5) {
        placement_.x = inputWidth_ - (placement_.x + placement_.width);
        placement_.y = inputHeight_ - (placement_.y + placement_.height);
      }
    }
    placement_.orientation = 0;

    layout_ = TNLayoutRecord{};
    print_ = TNPrintRecord{};
    print_.factorX = print_.factorY = 1.0f;
    if (records) {
      GetLinkAttribute(records, kTagLayout, 20, b);
      layout_ = TNLayoutRecord::Decode(b);
      GetLinkAttribute(records, kTagPrint, 28, b);
      print_ = TNPrintRecord::Decode(b);
    }
    RequireFinite(layout_.rotation);

    ResolveResolution(resolutionLink, profile, resolution_, &resolutionUnit_);

    if (outputs) TNObject::Destroy(outputs);
    outputs = new TNObjectArray;

    angle_ = -layout_.rotation;
    orientation_ = NormaliseAngle(angle_);
    sin_ = std::sin(std::fabs(angle_) * kDegree);
    cos_ = std::cos(std::fabs(angle_) * kDegree);
    scaleX_ = scaleY_ = fitX_ = fitY_ = 1.0f;

    if (print_.kind == 0) {
      RequireFinite(print_.factorX);
      RequireFinite(print_.factorY);
      scaleX_ = print_.factorX;
      scaleY_ = print_.factorY;
      // A zero factor takes the other one; both zero, or any negative factor, throws.
      if (scaleX_ < 0 || scaleY_ < 0 || (scaleX_ == 0 && scaleY_ == 0)) Throw(149, kDetail);
      if (scaleX_ == 0) scaleX_ = scaleY_;
      if (scaleY_ == 0) scaleY_ = scaleX_;
    } else {
      if (!std::isfinite(print_.width) || !std::isfinite(print_.height)) Throw(149, TN_DETAIL_NONE);
      if (print_.width < 0 || print_.height < 0 || (print_.width == 0 && print_.height == 0))
        Throw(149, TN_DETAIL_NONE);
      // A zero print dimension follows from the aspect of the image's bounding box at the full
      // rotation. Example: 200 x 100 at 0 degrees with height 5 gives width 10.
      const double r = double(layout_.rotation) * kDegreeDouble;
      const double bw = std::fabs(inputWidth_ * std::cos(r)) + std::fabs(inputHeight_ * std::sin(r));
      const double bh = std::fabs(inputWidth_ * std::sin(r)) + std::fabs(inputHeight_ * std::cos(r));
      if (print_.width == 0) print_.width = static_cast<float>(print_.height * bw / bh);
      else if (print_.height == 0) print_.height = static_cast<float>(print_.width * bh / bw);
      ComputeScale(resolution_[0], resolution_[1]);
    }

    reduction_[0] = reduction_[1] = enlargement_[0] = enlargement_[1] = 1.0f;
    // If either factor exceeds 1, both go to the enlargement, swapped under a quarter turn. So
    // (0.5, 2) with no turn becomes enlargement (0.5, 2).
    const bool enlarges = scaleX_ > 1.0f || scaleY_ > 1.0f;
    if (enlarges && orientation_ == 0) {
      enlargement_[0] = scaleX_;
      enlargement_[1] = scaleY_;
    } else if (enlarges) {
      enlargement_[0] = scaleY_;
      enlargement_[1] = scaleX_;
    } else {
      reduction_[0] = scaleX_;
      reduction_[1] = scaleY_;
    }

    MakeOutput();
    if (outputsOut) *outputsOut = outputs;
    hasResult_ = 1;
    return TN_OK;
  } catch (const TNException& e) {
    Reset();
    return e.Code();
  }
}
