// The reader and writer nodes: an image written by the writer node (whole or
// strip by strip) reads back unchanged through the reader node with the
// resolution per centimetre; then each node's refusals.
#include <cstring>

#include "../foundation/kit/tn_testkit.h"
#include "files/tn_formats.h"
#include "files/tn_imagefile.h"
#include "nodes/reader_node.h"
#include "nodes/writer_node.h"
#include "tree_kit.h"

namespace {

// Installed by SetUp as the tree's node maker. It returns null for the reader and writer kinds and
// a fake node for every other kind.
TNNode* MakeRealOrFake(TNTree* tree, std::int32_t kind, TNTileCache* treeCache, TNTileCache* ownCache) {
  return kind == TN_NODE_READER || kind == TN_NODE_WRITER ? nullptr : MakeFakeNode(tree, kind, treeCache, ownCache);
}

// The value for a pixel and channel, masked to 0..255 so it fits the uint8 samples. For example, x
// = 1, y = 2, c = 1 gives 7 + 26 + 29 = 62.
std::int64_t Sample(std::uint32_t x, std::uint32_t y, std::uint32_t c) { return (x * 7 + y * 13 + c * 29) & 0xff; }

// Sent as the 12-byte value of parameter 0x807d: two floats followed by the unit.
struct Resolution {
  float x, y;
  std::int32_t unit;
};

}  // namespace

class FileNodeTest : public TreeTest {
 protected:
  // The maker must be installed before any tree is built, so that every node later added goes
  // through it.
  void SetUp() override {
    TreeTest::SetUp();
    TNSetNodeMakerForTesting(&MakeRealOrFake);
    folder_ = Folder("C:\\TEMP\\");
    platform::makeFolders("C:\\TEMP\\");
  }
  void TearDown() override {
    DropTree();
    TreeTest::TearDown();
  }
  // Releases the input image and then destroys the tree. Both pointers are nulled, so calling it
  // again, or in TearDown after a test already called it, does nothing.
  void DropTree() {
    if (input_) TNRefObject::Release(input_);
    input_ = nullptr;
    TNObject::Destroy(tree_);
    tree_ = nullptr;
  }

  // Node 0 holds a 40 x 25 image; node 1 is a writer reading it.
  TNNode* Writer(const std::string& name, std::int32_t format, const Resolution& r = {300.0f, 300.0f, 1}) {
    NewTree({2});
    tree_->AddNode(TN_NODE_WRITER, 0);
    tree_->Connect(0, TN_TAG_NODE_OUTPUT, 1, TN_TAG_NODE_INPUT);
    // A 3-channel, 40 x 25 uint8 image filled from Sample. It is linked as node 0's output, and
    // the fake node is marked prepared so the writer finds its input ready.
    input_ = tnkit::ImageFromFunction(tnkit::Desc(3, 40, 25, TN_SAMPLE_UINT8, 10), tree_->GetTileCache(0), Sample);
    tree_->SetLinkObject(0, TN_TAG_NODE_OUTPUT, input_);
    Fake(0)->prepared = 1;
    TNNode* writer = tree_->NodeAt(1);
    SetName(writer, name);
    // A negative format leaves the format tag unset, as in the "whole.tif" case.
    if (format >= 0) {
      EXPECT_EQ(writer->SetParameter(TN_TAG_FILE_FORMAT, 4, &format), 0);
    }
    // Set on every writer. The default is 300 by 300 with unit 1.
    EXPECT_EQ(writer->SetParameter(0x807d, sizeof r, &r), 0);
    return writer;
  }
  TNNode* Reader(const std::string& name, std::int32_t format) {
    NewTree({});
    tree_->AddNode(TN_NODE_READER, 0);
    TNNode* reader = tree_->NodeAt(0);
    SetName(reader, name);
    if (format >= 0) {
      EXPECT_EQ(reader->SetParameter(TN_TAG_FILE_FORMAT, 4, &format), 0);
    }
    return reader;
  }
  // Copies the folder plus name into a zeroed 256-byte buffer, truncated by snprintf if longer.
  // The whole buffer is passed, so the parameter size is always 256.
  void SetName(TNNode* node, const std::string& name) {
    char text[256] = {};
    std::snprintf(text, sizeof text, "%s", (folder_ + name).c_str());
    EXPECT_EQ(node->SetParameter(TN_TAG_FILE_NAME, sizeof text, text), 0);
  }

  std::string folder_;
  TNImage* input_ = nullptr;
};

// Written whole (TIFF, the format without 0x801E), in strips (BMP) or at
// the quality 0x8037 falls back to (JPEG), and read back.
TEST_F(FileNodeTest, WrittenFilesReadBack) {
  struct Case {
    const char* name;
    std::int32_t format;  // -1: not given
    bool strips;
  } cases[] = {{"whole.tif", -1, false}, {"strips.bmp", TN_FORMAT_BMP, true}, {"q.jpg", TN_FORMAT_JPEG, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNNode* writer = Writer(c.name, c.format);
    ASSERT_EQ(writer->Prepare(), 0);
    auto* node = static_cast<TNWriterNode*>(writer);
    // Rows are inclusive ranges: 0-9, 10-19 and 20-24 cover all 25 rows in three calls.
    if (c.strips) {
      node->ProcessRows(0, 9, 0);
      node->ProcessRows(10, 19, 0);
      node->ProcessRows(20, 24, 0);
    } else {
      node->Evaluate();
    }
    std::vector<std::vector<std::int64_t>> written;
    // The channels are read before DropTree releases input_.
    for (std::uint32_t ch = 0; ch < 3; ++ch) written.push_back(tnkit::ReadChannel(input_, ch));
    DropTree();  // the file is complete once its writer goes

    TNNode* reader = Reader(c.name, c.format);
    ASSERT_EQ(reader->Prepare(), 0);
    auto* image = TNObjectCast<TNImage>(tree_->GetLinkObject(0, TN_TAG_NODE_OUTPUT));
    ASSERT_EQ(image->GetChannel(0)->Width(), 40u);
    ASSERT_EQ(image->GetChannel(0)->Height(), 25u);
    // JPEG is lossy, so for it only the size is compared and not the samples.
    if (c.format != TN_FORMAT_JPEG) {
      for (std::uint32_t ch = 0; ch < 3; ++ch) EXPECT_EQ(tnkit::ReadChannel(image, ch), written[ch]) << ch;
    }
    if (c.format == TN_FORMAT_BMP) {  // the only one of the three that stores centimetres
      auto* description = tree_->GetLinkObject(0, 0x805c);
      ASSERT_NE(description, nullptr);
      float xy[2] = {};
      std::int32_t unit = 0;
      ASSERT_EQ(static_cast<TNLink*>(description)->GetAttribute(TN_TAG_RESOLUTION, 8, xy), 0);
      ASSERT_EQ(static_cast<TNLink*>(description)->GetAttribute(TN_TAG_RESOLUTION_UNIT, 4, &unit), 0);
      EXPECT_EQ(unit, 2);
      // 300 per inch comes back as 300 / 2.54 = 118.11 per centimetre, with unit 2.
      EXPECT_NEAR(xy[0], 118.11f, 0.01f);
    }
    DropTree();
  }
}

// A quality of the wrong size is taken and then replaced by 75: the file is
// the one quality 75 gives.
TEST_F(FileNodeTest, JpegQualityFallsBackTo75) {
  // The 2-byte quality of 90 is still accepted with status 0. The test then expects its file to
  // match the quality-75 file byte for byte.
  const std::int32_t q75 = 75;
  const std::uint16_t odd = 90;
  std::vector<std::uint8_t> files[2];
  for (int i = 0; i < 2; ++i) {
    TNNode* writer = Writer(i ? "odd.jpg" : "q75.jpg", TN_FORMAT_JPEG);
    const std::int32_t set = i ? writer->SetParameter(TN_TAG_JPEG_QUALITY, sizeof odd, &odd)
                               : writer->SetParameter(TN_TAG_JPEG_QUALITY, 4, &q75);
    ASSERT_EQ(set, 0);
    ASSERT_EQ(writer->Prepare(), 0);
    writer->Evaluate();
    DropTree();
    files[i] = ReadBytes(folder_ + (i ? "odd.jpg" : "q75.jpg"));
  }
  // Checking that the file is not empty keeps the comparison from passing on two failed reads.
  EXPECT_FALSE(files[0].empty());
  EXPECT_EQ(files[0], files[1]);
}

TEST_F(FileNodeTest, WriterRefusals) {
  struct Case {
    const char* what;
    std::function<void(TNNode*)> change;
    std::int32_t status;
  } cases[] = {
      {"no resolution unit", [](TNNode* n) { const Resolution r{300, 300, 0}; n->SetParameter(0x807d, 12, &r); }, 229},
      {"no file name", [](TNNode* n) { n->attributes->Remove(TN_TAG_FILE_NAME); }, 25},
      {"no output resolution", [](TNNode* n) { n->attributes->Remove(0x807d); }, 25},
      {"FlashPix without options", [](TNNode* n) { const std::int32_t f = TN_FORMAT_FPX; n->SetParameter(TN_TAG_FILE_FORMAT, 4, &f); }, 25},
      {"folder that does not exist", [this](TNNode* n) { SetName(n, "none/x.bmp"); }, 65},
  };
  // Each case starts from a fresh writer with one change. A refused Prepare must leave the node
  // unprepared and make ProcessRows throw.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNNode* writer = Writer("refused.bmp", TN_FORMAT_BMP);
    c.change(writer);
    EXPECT_EQ(writer->Prepare(), c.status);
    EXPECT_FALSE(writer->prepared);
    EXPECT_THROW(static_cast<TNWriterNode*>(writer)->ProcessRows(0, 9, 0), TNException);
    DropTree();
  }
  TNNode* writer = Writer("tags.bmp", TN_FORMAT_BMP);
  // The last checks cover the writer's tag handling: a bad value size, a tag with size 0, the link
  // port of its input, a tag that has no link port and throws, and a parameter's index.
  EXPECT_EQ(writer->Validate(TN_TAG_FILE_NAME, 10), 27);
  EXPECT_EQ(writer->Validate(0x8041, 0), 29);
  EXPECT_EQ(writer->LinkPort(TN_TAG_NODE_INPUT), 0u);
  EXPECT_THROW(writer->LinkPort(TN_TAG_FILE_NAME), TNException);
  EXPECT_EQ(writer->ParameterIndex(0x807d), 7);
}

// The reader gives a nonzero status for a missing file. It answers 25 for FlashPix without reading
// options and for a missing file name.
TEST_F(FileNodeTest, ReaderRefusals) {
  TNNode* reader = Reader("missing.tif", -1);
  EXPECT_NE(reader->Prepare(), 0);
  EXPECT_FALSE(reader->prepared);
  DropTree();
  reader = Reader("x.fpx", TN_FORMAT_FPX);
  EXPECT_EQ(reader->Prepare(), 25);  // no reading options
  DropTree();
  reader = Reader("x.tif", -1);
  reader->attributes->Remove(TN_TAG_FILE_NAME);
  EXPECT_EQ(reader->Prepare(), 25);
  EXPECT_EQ(reader->Validate(0x8078, 12), 27);
  EXPECT_EQ(reader->Validate(0x803d, 0), 29);
  // 0x805c is the port WrittenFilesReadBack reads the resolution description from on the reader
  // node.
  EXPECT_EQ(reader->LinkPort(0x805c), 1u);
  EXPECT_EQ(reader->ParameterIndex(TN_TAG_COLOUR_SPACE), 3);
  EXPECT_EQ(reader->ParameterIndex(0x8041), 4);
}
