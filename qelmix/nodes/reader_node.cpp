/*
 * Opens an image file through a reader operator in port 0. A fixed link carries the file name, the
 * format (TIFF by default), a zero option byte, the colour space (0 by default) and, for FlashPix
 * only, the reading options. The reader's output 0 is published as the image and its optional
 * output 1 as the description.
 */
#include "nodes/reader_node.h"

#include "engine/tn_tree.h"
#include "files/tn_formats.h"
#include "files/tn_imagefile.h"
#include "files/tn_reader.h"

namespace {

enum : std::uint32_t { kTagDescription = 0x805c };

constexpr TNNodeTag kTags[] = {
    {TN_TAG_FILE_NAME, TNImageFile::kNameSize, -1, 0},
    {TN_TAG_FILE_FORMAT, 4, -1, 1},
    {TN_TAG_FPX_READ_OPTIONS, 8, -1, 2},
    {TN_TAG_COLOUR_SPACE, 4, -1, 3},
    {TN_TAG_NODE_OUTPUT, 0, 0, -1},
    {kTagDescription, 0, 1, -1},
};

}  // namespace

TNReaderNode::TNReaderNode(TNTree* owner, TNTileCache* treeCache, TNTileCache* ownCache)
    : TNOperatorNode(kTags, 1, 4, owner, treeCache, ownCache) {}

// This always throws, so a reader node is never cloned.
TNObject* TNReaderNode::Clone() const { TNThrow(TN_NOT_SUPPORTED); }

std::int32_t TNReaderNode::Prepare() {
  return PrepareWith(1, [&] {
    char name[TNImageFile::kNameSize];
    // The file name is required, and ReadParameter throws when it is absent.
    ReadParameter(TN_TAG_FILE_NAME, sizeof name, name);
    std::uint8_t format[4], space[4];
    // Any nonzero status, not only an absent parameter, falls back to the default.
    if (GetParameter(TN_TAG_FILE_FORMAT, 4, format) != 0) TNPutAttrInt32(format, TN_FORMAT_TIFF);
    if (GetParameter(TN_TAG_COLOUR_SPACE, 4, space) != 0) TNPutAttrInt32(space, 0);
    // The option attribute is always 0 here.
    const std::uint8_t option = 0;
    TNRef<TNLink> link = FixedLink({{TN_TAG_FILE_NAME, sizeof name, name},
                                    {TN_TAG_FILE_FORMAT, 4, format},
                                    {TN_TAG_FILE_OPTION, 1, &option},
                                    {TN_TAG_COLOUR_SPACE, 4, space}});
    // FlashPix reading options are read, and required, only when the format is FPX. They are added
    // after the link is built, as a non-replaceable attribute.
    if (TNAttrInt32(format) == TN_FORMAT_FPX) {
      std::uint8_t options[8];
      ReadParameter(TN_TAG_FPX_READ_OPTIONS, sizeof options, options);
      TNThrowIfError(link->SetAttribute(TN_TAG_FPX_READ_OPTIONS, sizeof options, options, false));
    }
    TNObjectArray* inputs = InputArray({link.Get()});
    // The reader takes the inputs array over whatever the outcome.
    TNObjectArray* outputs = ConnectPort(0, new TNReader(0, tree), inputs, false);
    // A null outputs array and a missing output 0 are both reported as TN_MISSING.
    TNObject* image = outputs ? outputs->GetAt(0) : nullptr;
    if (image == nullptr) TNThrow(TN_MISSING);
    TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, image));
    // Because output 0 exists, outputs is non-null here. The description is published only when
    // the reader gives one.
    if (TNObject* description = outputs->GetAt(1)) TNThrowIfError(SetLink(kTagDescription, description));
  });
}
