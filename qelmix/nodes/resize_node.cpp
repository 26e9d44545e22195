/*
 * Prepares one geometry stage in port 0, chosen by the geometry angle. Plus or minus 90 gives an
 * orientation operator, 0 gives a resize operator and any other angle gives a warp operator. A
 * two-stage reduction first resamples to a whole multiple of the target size, then reduces through
 * a scale node held in port 1. Evaluate runs port 1 when it exists, otherwise port 0.
 */
#include "nodes/resize_node.h"

#include <cmath>
#include <cstring>

#include "engine/tn_tree.h"
#include "foundation/tn_image.h"
#include "foundation/tn_link.h"
#include "foundation/tn_objectarray.h"
#include "foundation/tn_plane.h"
#include "nodes/geometry_record.h"
#include "nodes/scale_node.h"
#include "operators/layout_calculator.h"
#include "operators/orient_operator.h"
#include "operators/resize_operator.h"
#include "operators/warp_operator.h"

namespace {

// The scale record is a parameter with no binding. Prepare writes it itself when the two factors
// are equal.
constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_INPUT, 0, 1, 0},
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {kTNTagGeometry, kTNGeometryLength, -1, 1},
    {kTNTagScaleRecord, kTNScaleRecordLength, -1, -1},
};

constexpr std::uint32_t kTagKeepChannels = 0x8054;

// Moves f by half a pixel at a time until TNScaleLength(length, f) is the
// target; a factor that cannot get there this way is found by the layout
// calculator's own fit.
float FitToLength(float f, std::uint32_t length, std::uint32_t target) {
  const float l = static_cast<float>(length);
  // Each step raises the scaled length l*f by 0.5 without changing l. Both loops stop after 64
  // steps, and a factor that is non-finite or still off target is replaced by FitFactor.
  for (int i = 0; i < 64 && TNScaleLength(length, f) < target; ++i) f = f * (l * f + 0.5f) / (l * f);
  for (int i = 0; i < 64 && TNScaleLength(length, f) > target; ++i) f = f * (l * f - 0.5f) / (l * f);
  if (!std::isfinite(f) || TNScaleLength(length, f) != target) f = TNLayoutCalculator::FitFactor(target, length);
  return f;
}

TNObject* OutputOf(TNObjectArray* outputs) {
  TNObject* image = outputs ? outputs->GetAt(0) : nullptr;
  if (image == nullptr) TNThrow(TN_MISSING);
  return image;
}

// Inputs of a stage: the image and a fixed link carrying its record.
TNObjectArray* StageInputs(TNImage* image, std::uint32_t tag, std::uint32_t size, const std::uint8_t* record,
                           bool replaceable) {
  // Slot 0 holds the image and slot 1 a fixed link with the record. If either step fails, the
  // array is destroyed, and the local TNRef releases its link reference at scope end.
  TNObjectArray* inputs = new TNObjectArray;
  try {
    inputs->SetAt(image, 0);
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(new TNLink(TN_LINK_FIXED));
    TNThrowIfError(link->SetAttribute(tag, size, record, replaceable));
    inputs->SetAt(link.Get(), 1);
  } catch (...) {
    TNObject::DestroyQuietly(inputs);
    throw;
  }
  return inputs;
}

}  // namespace

TNReduction TNSplitReduction(float sx, float sy, std::uint32_t w, std::uint32_t h) {
  // Both factors must lie strictly between 0 and 1. The negated comparisons also reject NaN.
  if (!(sx < 1.0f && sy < 1.0f) || !(sx > 0.0f && sy > 0.0f)) TNThrow(TN_VALUE_RANGE);
  const std::uint32_t wt = TNScaleLength(w, sx);
  const std::uint32_t ht = TNScaleLength(h, sy);
  if (wt == 0 || ht == 0) TNThrow(TN_SIZE_ZERO);
  // Example: w = 1000 and sx = 0.3. If TNScaleLength gives wt = 300, then nx = ceil(3.33) = 4 and
  // w2 = 1200. resampleX is then fitted near 1.2 to take 1000 to 1200, and blockX near 0.25 to
  // take 1200 to 300.
  const std::uint32_t nx = static_cast<std::uint32_t>(std::ceil(1.0f / sx));
  const std::uint32_t ny = static_cast<std::uint32_t>(std::ceil(1.0f / sy));
  const std::uint64_t w2 = std::uint64_t{wt} * nx, h2 = std::uint64_t{ht} * ny;
  // The intermediate size is computed in 64 bits and must fit 32 bits before it is used as a
  // length.
  if (w2 > UINT32_MAX || h2 > UINT32_MAX) TNThrow(TN_SIZE_TOO_LARGE);
  TNReduction r;
  r.blockX = FitToLength(1.0f / static_cast<float>(nx), static_cast<std::uint32_t>(w2), wt);
  r.blockY = FitToLength(1.0f / static_cast<float>(ny), static_cast<std::uint32_t>(h2), ht);
  r.resampleX = FitToLength(static_cast<float>(w2) / static_cast<float>(w), w, static_cast<std::uint32_t>(w2));
  r.resampleY = FitToLength(static_cast<float>(h2) / static_cast<float>(h), h, static_cast<std::uint32_t>(h2));
  return r;
}

TNResizeNode::TNResizeNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNTableNode(kTags, 2, 2, owner, treeCache, ownCache) {}

std::int32_t TNResizeNode::Prepare() {
  return PrepareWith(0, [&] {
    TNObject* inputObject = nullptr;
    ReadLink(TN_TAG_NODE_INPUT, &inputObject);
    TNImage* input = TNObjectCast<TNImage>(inputObject);
    std::uint8_t bytes[kTNGeometryLength];
    ReadParameter(kTNTagGeometry, sizeof bytes, bytes);
    const TNGeometryRecord geometry = TNGeometryRecord::Decode(bytes);
    // Only exactly +90 or -90 takes the orientation path, and only exactly 0 takes the resize
    // path.
    const bool rightAngle = geometry.angle == 90.0 || geometry.angle == -90.0;

    bool twoStage = false;
    TNReduction reduction{};
    std::uint8_t record[kTNGeometryLength];
    TNElement* stage = nullptr;
    TNObjectArray* inputs = nullptr;
    if (rightAngle) {
      TNOrientRecord orient;
      // +90 maps to ROTATE270 and -90 to ROTATE90.
      orient.code = geometry.angle == 90.0 ? TN_ORIENT_ROTATE270 : TN_ORIENT_ROTATE90;
      orient.Encode(record);
      inputs = StageInputs(input, TN_TAG_ORIENTATION, TNOrientRecord::kLength, record, false);
      stage = new TNOrientOperator(0, tree);
    } else if (geometry.angle == 0.0) {
      // Two stages apply only when both factors are below 1 and the record asks for them.
      // Otherwise the resize uses the original factors.
      twoStage = geometry.factorX < 1.0f && geometry.factorY < 1.0f && geometry.twoStage == 1;
      TNGeometryRecord resample = geometry;
      if (twoStage) {
        TNPlane* channel0 = input->GetChannel(0);
        reduction = TNSplitReduction(geometry.factorX, geometry.factorY, channel0->Width(), channel0->Height());
        resample.factorX = reduction.resampleX;
        resample.factorY = reduction.resampleY;
      }
      resample.Encode(record);
      // The geometry attribute is marked replaceable, whereas the orientation attribute above is
      // not.
      inputs = StageInputs(input, kTNTagGeometry, kTNGeometryLength, record, true);
      stage = new TNResizeOperator(0, tree);
    } else {
      geometry.Encode(record);
      inputs = StageInputs(input, kTNTagGeometry, kTNGeometryLength, record, true);
      stage = new TNWarpOperator(0, tree);
    }

    // The stage takes the inputs array over.
    TNObjectArray* outputs = ConnectPort(0, stage, inputs, false);
    TNObject* output = OutputOf(outputs);
    if (twoStage) {
      // The scale node shares this node's tree and caches and is placed in port 1, where Evaluate
      // finds it.
      TNScaleNode* scale = new TNScaleNode(tree, treeTileCache, ownTileCache);
      SetPort(1, scale);
      TNGeometryRecord block;
      block.factorX = reduction.blockX;
      block.factorY = reduction.blockY;
      block.Encode(record);
      // The scale node is told to keep the channel count of the resampled image.
      const std::uint8_t channels = static_cast<std::uint8_t>(TNObjectCast<TNImage>(output)->ChannelCount());
      TNThrowIfError(scale->SetParameter(kTNTagGeometry, sizeof record, record));
      TNThrowIfError(scale->SetParameter(kTagKeepChannels, 1, &channels));
      TNThrowIfError(scale->SetLink(TN_TAG_NODE_INPUT, output));
      // The scale node is prepared at once, and its output replaces the stage's as this node's
      // output.
      TNThrowIfError(scale->Prepare());
      TNObject* blocks = nullptr;
      TNThrowIfError(scale->GetLink(TN_TAG_NODE_OUTPUT, &blocks));
      output = blocks;
    }
    TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, output));
    // A scale record is written only for uniform factors. It carries factorX and the two-stage
    // flag.
    if (geometry.factorX == geometry.factorY) {
      std::uint8_t scaleRecord[kTNScaleRecordLength];
      TNEncodeScaleRecord(scaleRecord, geometry.factorX, geometry.twoStage);
      TNThrowIfError(SetParameter(kTNTagScaleRecord, sizeof scaleRecord, scaleRecord));
    }
    // A stage with nothing to do is dropped; its output is its input.
    if (Port(0)->passThrough) {
      // The output already published is the stage's input, so the stage's port is released.
      FreePort(0);
    } else if (tree) {
      tree->AddReportingElements(1);
    }
  });
}

// Port 1 is tried first. When a pass-through stage was freed and no scale node exists, both ports
// are empty and this throws.
void TNResizeNode::Evaluate() {
  if (TNElement* scale = Port(1)) {
    scale->Evaluate();
  } else if (TNElement* stage = Port(0)) {
    stage->Evaluate();
  } else {
    TNThrow(TN_EXISTS_OR_MISSING);
  }
}
