/*
 * Writes the tree's result to an image file. Prepare reads the file name, format, colour space and
 * JPEG quality, falling back to TIFF, 0 and 75 when one of them cannot be read. It converts the
 * output resolution to per-centimetre values and bundles everything into one fixed link, which is
 * given to a new writer operator beside the input image. Evaluate, WriteRows and ProcessRows then
 * forward to that writer through Writer().
 */
#include "nodes/writer_node.h"

#include "colour/tn_resolution.h"
#include "engine/tn_tree.h"
#include "files/tn_formats.h"
#include "files/tn_imagefile.h"
#include "files/tn_writer.h"

namespace {

enum : std::uint32_t { kTagOutputResolution = 0x807d };

constexpr TNNodeTag kTags[] = {
    {TN_TAG_NODE_INPUT, 0, 0, 0},
    {TN_TAG_FILE_NAME, TNImageFile::kNameSize, -1, 1},
    {TN_TAG_RESOLUTION, 8, -1, 2},
    {TN_TAG_FILE_FORMAT, 4, -1, 3},
    {TN_TAG_JPEG_QUALITY, 0, -1, 4},  // any size: a wrong one falls back to 75
    {TN_TAG_FPX_WRITE_OPTIONS, 12, -1, 5},
    {TN_TAG_COLOUR_SPACE, 4, -1, 6},
    {kTagOutputResolution, 12, -1, 7},
};

constexpr std::int32_t kDefaultQuality = 75;
constexpr std::int32_t kUnitCentimetre = 2;

}  // namespace

TNWriterNode::TNWriterNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 8, owner, treeCache, ownCache) {}

TNObject* TNWriterNode::Clone() const { TNThrow(TN_NOT_SUPPORTED); }

std::int32_t TNWriterNode::Prepare() {
  return PrepareWith(1, [&] {
    char name[TNImageFile::kNameSize];
    ReadParameter(TN_TAG_FILE_NAME, sizeof name, name);
    std::uint8_t format[4], space[4], quality[4];
    if (GetParameter(TN_TAG_FILE_FORMAT, 4, format) != 0) TNPutAttrInt32(format, TN_FORMAT_TIFF);
    if (GetParameter(TN_TAG_COLOUR_SPACE, 4, space) != 0) TNPutAttrInt32(space, 0);
    if (GetParameter(TN_TAG_JPEG_QUALITY, 4, quality) != 0) TNPutAttrInt32(quality, kDefaultQuality);

    // The file always gets the resolution per centimetre.
    std::uint8_t given[12];
    ReadParameter(kTagOutputResolution, sizeof given, given);
    TNResolution resolution;
    // Bytes 0 to 3 and 4 to 7 hold x and y as floats, and bytes 8 to 11 hold the unit code that
    // ResolutionUnitCode translates before Set.
    resolution.Set(ResolutionUnitCode(TNAttrInt32(given + 8)), TNAttrFloat(given), TNAttrFloat(given + 4));
    float perCm[2] = {0.0f, 0.0f};
    resolution.GetFloat(TNResolution::kPerCentimetre, perCm[0], perCm[1]);
    std::uint8_t fileResolution[8], unit[4];
    TNPutAttrFloat(fileResolution, perCm[0]);
    TNPutAttrFloat(fileResolution + 4, perCm[1]);
    TNPutAttrInt32(unit, kUnitCentimetre);

    TNImage* input = ReadImage(TN_TAG_NODE_INPUT);
    // The file option is always written as 0.
    const std::uint8_t option = 0;
    TNRef<TNLink> link = FixedLink({{TN_TAG_FILE_NAME, sizeof name, name},
                                    {TN_TAG_FILE_FORMAT, 4, format},
                                    {TN_TAG_FILE_OPTION, 1, &option},
                                    {TN_TAG_COLOUR_SPACE, 4, space},
                                    {TN_TAG_RESOLUTION_UNIT, 4, unit},
                                    {TN_TAG_RESOLUTION, 8, fileResolution},
                                    {TN_TAG_JPEG_QUALITY, 4, quality}});
    // FlashPix writing options are read only for that format, and only then does their absence
    // make preparation fail.
    if (TNAttrInt32(format) == TN_FORMAT_FPX) {
      std::uint8_t options[12];
      ReadParameter(TN_TAG_FPX_WRITE_OPTIONS, sizeof options, options);
      TNThrowIfError(link->SetAttribute(TN_TAG_FPX_WRITE_OPTIONS, sizeof options, options, false));
    }
    TNObjectArray* inputs = InputArray({input, link.Get()});
    // The writer becomes port 0, which is where Writer() looks for it later.
    ConnectPort(0, new TNWriter(0, tree), inputs, false);
  });
}

TNWriter* TNWriterNode::Writer() const {
  auto* writer = dynamic_cast<TNWriter*>(Port(0));
  // All writing goes through this check, so Evaluate and WriteRows raise TN_NOT_READY until a
  // preparation has succeeded and left a writer in port 0.
  if (!prepared || writer == nullptr) TNThrow(TN_NOT_READY);
  return writer;
}

void TNWriterNode::Evaluate() { Writer()->Evaluate(); }

void TNWriterNode::WriteRows(const std::uint32_t* range) { Writer()->WriteRows(range); }

void TNWriterNode::ProcessRows(std::int32_t first, std::int32_t last, std::int32_t) {
  // A negative start or a reversed range is rejected before the unsigned conversion. The inclusive
  // strip is then turned into the half-open range the writer takes, so rows 10 to 19 become {10,
  // 20}.
  if (first < 0 || last < first) TNThrow(TN_PARAM_RANGE);
  const std::uint32_t range[2] = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last) + 1};
  WriteRows(range);
}
