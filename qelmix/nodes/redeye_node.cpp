/*
 * Maps red-eye points given in full-picture coordinates into the coordinates of the image the node
 * receives. Optionally it shifts them by an orientation crop, reflects them for a half turn and
 * scales them by the geometry factors. Prepare then connects a red-eye operator in port 0 with the
 * mapped record. A record with no points skips the operator and passes the input through.
 */
#include "nodes/redeye_node.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "nodes/geometry_record.h"

namespace {

enum : std::uint32_t { kTagOrientation = 0x8059 };
// Only the code at offset 0, the crop byte at 4 and the crop origin at 8 and 12 are read from this
// record.
constexpr std::uint32_t kOrientationLength = 28;
constexpr std::int64_t kMargin = 100;  // around the eyes in a computed rectangle
// This is the only orientation code that is mapped. Codes 1 to 4, 6 and 7 are refused, and any
// other code leaves the coordinates unturned.
constexpr std::int32_t kHalfTurn = 5;

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {kTNRedEyeRegionTag, kTNRedEyeRegionLength, -1, 1},
    {kTagOrientation, kOrientationLength, -1, 2},
    {kTNTagGeometry, kTNGeometryLength, -1, 3},
};

// Coordinates are worked in 64 bits and must come back into 32.
std::int32_t Fit(std::int64_t v) {
  // Values are checked before narrowing, because a 64-bit intermediate can fall outside the 32-bit
  // range the record holds.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    TNThrow(TN_VALUE_RANGE);
  return static_cast<std::int32_t>(v);
}

std::int32_t PictureSize(std::uint32_t size, float factor) {
  // This is the picture size before reduction. For example, width 500 with factor 0.25 gives 2000.
  // Factors are already checked to be finite and positive.
  const double picture = std::trunc(static_cast<double>(static_cast<float>(size) / factor));
  if (!(picture <= std::numeric_limits<std::int32_t>::max())) TNThrow(TN_VALUE_RANGE);
  return static_cast<std::int32_t>(picture);
}

std::int32_t Scale(std::int32_t v, float factor) {
  // Rounds half up for non-negative values. For example, 1999 * 0.25 + 0.5 = 500.25, which
  // truncates to 500.
  const double scaled = std::trunc(static_cast<double>(v) * factor + 0.5);
  if (!(scaled >= std::numeric_limits<std::int32_t>::min() && scaled <= std::numeric_limits<std::int32_t>::max()))
    TNThrow(TN_VALUE_RANGE);
  return static_cast<std::int32_t>(scaled);
}

}  // namespace

void TNMapRedEyeRegion(TNRedEyeRegion* r, const TNRedEyeMapping& m) {
  // The count is checked before any seed is indexed, because the seed arrays hold
  // kTNRedEyeMaxSeeds entries.
  if (r->seedCount > kTNRedEyeMaxSeeds) TNThrowStatus(TN_INSTRUCTION_RULE, 326, nullptr);
  const auto validFactor = [](float f) { return std::isfinite(f) && f > 0.0f; };
  if (!validFactor(m.factorX) || !validFactor(m.factorY)) TNThrow(TN_VALUE_RANGE);
  const std::int32_t pw = PictureSize(m.width, m.factorX);
  const std::int32_t ph = PictureSize(m.height, m.factorY);
  const int n = r->seedCount;

  // Mode 0 builds the rectangle around the seeds and then becomes mode 1. For example, seeds
  // (150,200) and (300,210) give left 50, top 100, right 400 and bottom 310, with left and top
  // floored at 0.
  if (r->mode == 0) {
    // The eyes are in picture coordinates: the clip below keeps the
    // rectangle inside the picture once it is mapped.
    std::int64_t minX = r->seeds[0][0], maxX = minX, minY = r->seeds[0][1], maxY = minY;
    for (int i = 1; i < n; ++i) {
      minX = std::min<std::int64_t>(minX, r->seeds[i][0]);
      maxX = std::max<std::int64_t>(maxX, r->seeds[i][0]);
      minY = std::min<std::int64_t>(minY, r->seeds[i][1]);
      maxY = std::max<std::int64_t>(maxY, r->seeds[i][1]);
    }
    r->left = Fit(std::max<std::int64_t>(minX - kMargin, 0));
    r->top = Fit(std::max<std::int64_t>(minY - kMargin, 0));
    r->right = Fit(maxX + kMargin);
    r->bottom = Fit(maxY + kMargin);
    r->mode = 1;
  }

  // Rectangle and points are held in 64 bits so the crop shift and the reflection below cannot
  // overflow.
  std::int64_t box[4] = {r->left, r->top, r->right, r->bottom};
  std::int64_t points[kTNRedEyeMaxSeeds][2];
  for (int i = 0; i < n; ++i) points[i][0] = r->seeds[i][0], points[i][1] = r->seeds[i][1];
  if (m.oriented) {
    if (m.crop == 1) {
      box[0] -= m.cropLeft, box[2] -= m.cropLeft, box[1] -= m.cropTop, box[3] -= m.cropTop;
      for (int i = 0; i < n; ++i) points[i][0] -= m.cropLeft, points[i][1] -= m.cropTop;
    }
    if (m.orientation == kHalfTurn) {
      // Both corners are reflected through the picture size. Example: with pw 2000, left 50 and
      // right 400 become 1950 and 1600, and the swap below restores their order.
      for (int k = 0; k < 4; k += 2) box[k] = pw - box[k], box[k + 1] = ph - box[k + 1];
      for (int i = 0; i < n; ++i) points[i][0] = pw - points[i][0], points[i][1] = ph - points[i][1];
    } else if (m.orientation >= 1 && m.orientation <= 7) {
      TNThrow(TN_NOT_SUPPORTED);
    }
  }
  // A reflection reverses the corners, so they are reordered before clipping.
  if (box[0] > box[2]) std::swap(box[0], box[2]);
  if (box[1] > box[3]) std::swap(box[1], box[3]);
  // The rectangle is clipped to 0..pw-1 and 0..ph-1 and may end up empty.
  box[0] = std::max<std::int64_t>(box[0], 0);
  box[1] = std::max<std::int64_t>(box[1], 0);
  box[2] = std::min<std::int64_t>(box[2], std::int64_t{pw} - 1);
  box[3] = std::min<std::int64_t>(box[3], std::int64_t{ph} - 1);
  // Unlike the rectangle, points are not clipped, so any point outside the picture throws.
  for (int i = 0; i < n; ++i)
    if (points[i][0] < 0 || points[i][0] >= pw || points[i][1] < 0 || points[i][1] >= ph) TNThrow(TN_VALUE_RANGE);

  // Inside the picture every value fits 32 bits; the rectangle may be empty
  // (right below left) when it misses the picture, which the operator skips.
  r->left = Scale(Fit(box[0]), m.factorX);
  // Coordinates go from picture to input size by multiplying with the factors, which reverses
  // PictureSize's division.
  r->top = Scale(Fit(box[1]), m.factorY);
  r->right = Scale(Fit(box[2]), m.factorX);
  r->bottom = Scale(Fit(box[3]), m.factorY);
  for (int i = 0; i < n; ++i) {
    r->seeds[i][0] = Scale(Fit(points[i][0]), m.factorX);
    r->seeds[i][1] = Scale(Fit(points[i][1]), m.factorY);
  }
}

TNRedEyeNode::TNRedEyeNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 4, owner, treeCache, ownCache) {}

TNObject* TNRedEyeNode::Clone() const { TNThrow(TN_NOT_SUPPORTED); }

std::int32_t TNRedEyeNode::Prepare() {
  // A node already prepared answers 0 without reading anything again.
  if (prepared) return 0;
  // Without points nothing is corrected and nothing reports progress.
  std::uint8_t bytes[kTNRedEyeRegionLength];
  {
    // Only a record that reads successfully with zero seeds takes the pass-through. A missing
    // record goes on to the main path, where ReadParameter reports it.
    const std::int32_t status = GetParameter(kTNRedEyeRegionTag, sizeof bytes, bytes);
    if (status == 0 && TNRedEyeRegion::Decode(bytes).seedCount == 0) {
      return PrepareWith(0, [&] { TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, ReadImage(TN_TAG_NODE_INPUT))); });
    }
  }
  return PrepareWith(1, [&] {
    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    ReadParameter(kTNRedEyeRegionTag, sizeof bytes, bytes);
    TNRedEyeRegion region = TNRedEyeRegion::Decode(bytes);

    TNRedEyeMapping mapping;
    // The size comes from channel 0 of the input. Without a geometry record the factors stay 1, so
    // the picture size equals the input size.
    TNChannelSize(input, &mapping.width, &mapping.height);
    std::uint8_t geometry[kTNGeometryLength];
    if (GetParameter(kTNTagGeometry, sizeof geometry, geometry) == 0) {
      const TNGeometryRecord g = TNGeometryRecord::Decode(geometry);
      mapping.factorX = g.factorX;
      mapping.factorY = g.factorY;
    }
    std::uint8_t orientation[kOrientationLength];
    if (GetParameter(kTagOrientation, sizeof orientation, orientation) == 0) {
      mapping.oriented = true;
      // Offsets 0, 4, 8 and 12 of the 28-byte record give the code, crop flag and crop origin,
      // read little-endian.
      mapping.orientation = static_cast<std::int32_t>(TNGetLE32(orientation));
      mapping.crop = orientation[4];
      mapping.cropLeft = static_cast<std::int32_t>(TNGetLE32(orientation + 8));
      mapping.cropTop = static_cast<std::int32_t>(TNGetLE32(orientation + 12));
    }
    TNMapRedEyeRegion(&region, mapping);
    // The mapped region overwrites bytes, which then feed the operator's fixed link.
    region.Encode(bytes);

    TNRef<TNLink> link = FixedLink({{kTNRedEyeRegionTag, sizeof bytes, bytes}});
    TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, ConnectOperator(0, new TNRedEyeOperator(0, tree), {input, link.Get()})));
  });
}
