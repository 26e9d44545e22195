/*
 * Runs a layout calculator during preparation and copies its answers into this node's own
 * parameters. Prepare packs the image link, the resolution link and the layout, print and
 * placement records into an object array. That array goes to a TNLayoutCalculator on port 0.
 * Prepare then reads each answer from the link the calculator returns and writes it under an
 * output tag. GetLayoutResult later asks the same calculator for the resolution it reached.
 */
#include "nodes/layout_node.h"

#include <cstring>

#include "colour/tn_profile.h"
#include "engine/tn_tree.h"
#include "foundation/tn_attributes.h"
#include "foundation/tn_image.h"
#include "foundation/tn_link.h"
#include "foundation/tn_objectarray.h"
#include "nodes/geometry_record.h"
#include "operators/layout_calculator.h"

namespace {

constexpr std::uint32_t kTagResolutionLink = 0x805c;
constexpr std::uint32_t kTagLayout = 0x8038;
constexpr std::uint32_t kTagPlacementIn = 0x807b;
constexpr std::uint32_t kTagPlacementOut = 0x807a;
constexpr std::uint32_t kTagReduction = 0x805d;
constexpr std::uint32_t kTagEnlargement = 0x805e;
constexpr std::uint32_t kTagFit = 0x805f;
constexpr std::uint32_t kTagQuarterTurn = 0x805a;
constexpr std::uint32_t kTagOutputResolution = 0x807d;
constexpr std::uint32_t kTagOrientation = 0x800f;

// Fields are tag, byte size (0 for any length), link slot and binding index, with -1 meaning none.
// The last eight entries have neither a link slot nor a binding and are written only by Prepare.
constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_INPUT, 0, 0, 0},
    {kTagResolutionLink, 0, 1, 1},
    {kTagLayout, 20, -1, 2},
    {kTNTagPrintRecord, kTNPrintRecordSize, -1, 3},
    {kTagPlacementIn, 28, -1, 4},
    {kTagReduction, kTNGeometryLength, -1, -1},
    {kTagEnlargement, kTNGeometryLength, -1, -1},
    {kTagFit, kTNGeometryLength, -1, -1},
    {kTNTagGeometry, kTNGeometryLength, -1, -1},
    {kTagPlacementOut, 28, -1, -1},
    {kTagQuarterTurn, 4, -1, -1},
    {kTNTagScaleRecord, kTNScaleRecordLength, -1, -1},
    {kTagOutputResolution, 12, -1, -1},
};

// Reads one attribute of the calculator's result link and turns a failing status into an
// exception.
void Result(TNLink* result, std::uint32_t tag, std::uint32_t size, std::uint8_t* buffer) {
  TNThrowIfError(result->GetAttribute(tag, size, buffer));
}

}  // namespace

TNLayoutNode::TNLayoutNode(TNTree* owner, TNTileCache*, TNTileCache*)
    : TNTableNode(kTags, 1, 5, owner, nullptr, nullptr) {}

void TNLayoutNode::Evaluate() { TNThrow(TN_NOT_SUPPORTED); }

std::int32_t TNLayoutNode::Prepare() {
  return PrepareWith(0, [&] {
    TNObject* image = nullptr;
    TNObject* resolution = nullptr;
    ReadLink(TN_TAG_NODE_INPUT, &image);
    ReadLink(kTagResolutionLink, &resolution);
    std::uint8_t layout[20], print[kTNPrintRecordSize], placement[28] = {};
    // Layout and print are read with ReadParameter. Placement uses GetParameter, whose failing
    // status is tolerated.
    ReadParameter(kTagLayout, sizeof layout, layout);
    ReadParameter(kTNTagPrintRecord, sizeof print, print);
    // Without a placement the calculator gets an all-zero record.
    if (GetParameter(kTagPlacementIn, sizeof placement, placement) != 0) std::memset(placement, 0, sizeof placement);

    // The calculator takes the inputs array over.
    TNObjectArray* inputs = new TNObjectArray;
    // Until ConnectPort takes the array, this node owns it, so a throw while filling it destroys
    // the array before rethrowing. Slot 2 stays empty, and slots 4 and 5 are filled only when the
    // tree has those profiles.
    try {
      inputs->SetAt(TNObjectCast<TNImage>(image), 0);
      // The three records reach the calculator as attributes of one fixed link in slot 1. The
      // TNRef drops this node's reference when the try block ends.
      TNRef<TNLink> records = TNRef<TNLink>::Adopt(new TNLink(TN_LINK_FIXED));
      TNThrowIfError(records->SetAttribute(kTagLayout, sizeof layout, layout, false));
      TNThrowIfError(records->SetAttribute(kTagPlacementIn, sizeof placement, placement, false));
      TNThrowIfError(records->SetAttribute(kTNTagPrintRecord, sizeof print, print, false));
      inputs->SetAt(records.Get(), 1);
      inputs->SetAt(TNObjectCast<TNLink>(resolution), 3);
      if (tree) {
        if (TNProfileObject* source = tree->GetSourceProfile(1)) inputs->SetAt(source, 4);
        if (TNProfileObject* destination = tree->GetDestinationProfile(1)) inputs->SetAt(destination, 5);
      }
    } catch (...) {
      TNObject::DestroyQuietly(inputs);
      throw;
    }
    TNObjectArray* outputs = ConnectPort(0, new TNLayoutCalculator(0, nullptr), inputs, false);
    TNLink* result = TNObjectCast<TNLink>(outputs ? outputs->GetAt(0) : nullptr);

    const TNPrintRecord printRecord = TNPrintRecord::Decode(print);
    // When keepGeometry equals 1, reduction, enlargement and fit get the encoding of a default
    // TNGeometryRecord. Otherwise the reduction carries the print record's twoStage flag. The main
    // geometry is always the calculator's.
    const bool keepGeometry = printRecord.keepGeometry == 1;
    std::uint8_t neutral[kTNGeometryLength];
    TNGeometryRecord{}.Encode(neutral);
    std::uint8_t record[kTNGeometryLength];

    Result(result, kTagReduction, sizeof record, record);
    TNGeometryRecord reduction = TNGeometryRecord::Decode(record);
    reduction.twoStage = printRecord.twoStage;
    reduction.Encode(record);
    TNThrowIfError(SetParameter(kTagReduction, sizeof record, keepGeometry ? neutral : record));
    for (std::uint32_t tag : {kTagEnlargement, kTagFit}) {
      Result(result, tag, sizeof record, record);
      TNThrowIfError(SetParameter(tag, sizeof record, keepGeometry ? neutral : record));
    }
    Result(result, kTNTagGeometry, sizeof record, record);
    TNThrowIfError(SetParameter(kTNTagGeometry, sizeof record, record));

    std::uint8_t placed[28];
    // The placement answer arrives under the input tag and is published under the output tag, so
    // the bound input parameter is left as it was.
    Result(result, kTagPlacementIn, sizeof placed, placed);
    TNThrowIfError(SetParameter(kTagPlacementOut, sizeof placed, placed));
    std::uint8_t orientation[28];
    Result(result, kTagOrientation, sizeof orientation, orientation);
    // Only the first 4 of the 28 orientation bytes become the quarter-turn parameter.
    TNThrowIfError(SetParameter(kTagQuarterTurn, 4, orientation));

    // The record holds the calculator's 8 scale bytes, then the print record's twoStage at byte 8,
    // with every remaining byte zero.
    std::uint8_t scale[8], scaleRecord[kTNScaleRecordLength] = {};
    Result(result, kTNTagScaleRecord, sizeof scale, scale);
    std::memcpy(scaleRecord, scale, sizeof scale);
    scaleRecord[8] = printRecord.twoStage;
    TNThrowIfError(SetParameter(kTNTagScaleRecord, sizeof scaleRecord, scaleRecord));

    // The 8-byte resolution is followed by the 4-byte unit, 12 bytes in all.
    std::uint8_t resolutionOut[12];
    Result(result, TN_TAG_RESOLUTION, 8, resolutionOut);
    Result(result, TN_TAG_RESOLUTION_UNIT, 4, resolutionOut + 8);
    TNThrowIfError(SetParameter(kTagOutputResolution, sizeof resolutionOut, resolutionOut));
  });
}

// The outputs are zeroed first, so both the early return and a throw leave 0s behind.
void TNLayoutNode::GetLayoutResult(float* horizontal, float* vertical, std::int32_t* unit) {
  *horizontal = *vertical = 0.0f;
  *unit = 0;
  auto* calculator = dynamic_cast<TNLayoutCalculator*>(Port(0));
  if (calculator == nullptr) return;
  if (!calculator->HasResult()) TNThrowStatus(TN_NOT_READY, TN_DETAIL_DATA_FILE, calculator->Name());
  *horizontal = calculator->HorizontalResolution();
  *vertical = calculator->VerticalResolution();
  *unit = calculator->ResolutionUnit();
}
