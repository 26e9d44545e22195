// Stand-in nodes and a fixture for the task tests. Every stand-in passes its
// input image through; the instruction stand-in keeps the record (and saves
// it as node data), the layout stand-in publishes a fixed output resolution
// and the SHM stand-in fails as told and publishes a quality record. Trees
// come from the build's data folder or from text written by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../foundation/data_root_fixture.h"
#include "engine/tn_node.h"
#include "engine/tn_task.h"
#include "engine/tn_tree.h"
#include "engine/tn_treetext.h"
#include "foundation/tn_image.h"
#include "foundation/tn_plane.h"
#include "rgb_pixels.h"

namespace taskkit {

constexpr float kLayoutResolution = 2.8346f;  // 72 per inch, in pixels per millimetre

// What the SHM stand-in does: fail with `failWith` while the record's
// switches 1 and 2 are as given, else publish a quality record.
struct ShmScript {
  std::int32_t failWith = 0;
  // These are compared with the record's switches 1 and 2. The defaults (sharpness on, noise off)
  // match a record that turns only sharpness on, so a task rebuilt with noise on no longer fails.
  std::uint8_t whileSharpness = 1, whileNoise = 0;
  // This is the fourth double of the published quality record. With -0.5, the fallback test
  // expects a magnitude of 0.5 and the negative flag set.
  double figure = -0.5;
  // Counts only the SHM preparations that get past the `prepared` check, so a node that is already
  // prepared adds nothing.
  int prepares = 0;
};
// TaskTest::SetUp resets this to a default script, so a script set by one test does not carry into
// the next.
inline ShmScript gShm;

// One node class plays every kind; `kind_` picks what Prepare does, and the tree reaches the node
// through the port and parameter tables below.
class StandIn : public TNNode {
 public:
  StandIn(std::int32_t kind, TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache)
      : TNNode(0, kBindable, tree, treeCache, ownCache), kind_(kind) {}

  // Unsharp and median-luminance nodes report the reference-object class; every other kind reports
  // the class id of its own kind.
  std::uint16_t ClassId() const override {
    return kind_ == TN_NODE_UNSHARP || kind_ == TN_NODE_MEDIAN_LUM ? std::uint16_t{TN_CLASS_REF_OBJECT} : NodeClassId(kind_);
  }
  std::int32_t Validate(std::uint32_t, std::uint32_t) override { return 0; }
  // Only output, input and input resolution have ports (0, 1, 2); any other tag throws TN_MISSING.
  std::uint32_t LinkPort(std::uint32_t tag) override {
    if (tag == TN_TAG_NODE_OUTPUT) return 0;
    if (tag == TN_TAG_NODE_INPUT) return 1;
    if (tag == TN_TAG_INPUT_RESOLUTION) return 2;
    TNThrow(TN_MISSING);
  }
  // Returns the tag's position in kBindableTags (0x803a gives 7), or kBindable, one past the last,
  // for a tag that is not listed.
  std::uint16_t ParameterIndex(std::uint32_t tag) override {
    for (std::uint16_t i = 0; i < kBindable; ++i)
      if (kBindableTags[i] == tag) return i;
    return kBindable;
  }

  // A failure returns its code without setting `prepared`, so a later preparation runs this node
  // again.
  std::int32_t Prepare() override {
    if (prepared) return 0;
    try {
      if (kind_ == TN_NODE_SHM) {
        ++gShm.prepares;
        TNInstructionRecord record;
        tree->GetParameter(0, TN_TAG_INSTRUCTION_RECORD, &record, sizeof record);
        // Fails only while both switches match the script. With failWith 184 and sharpness alone
        // on, the first preparation fails and the rebuilt one succeeds, which is why the fallback
        // test counts two prepares.
        if (gShm.failWith != 0 && record.switches[1] == gShm.whileSharpness && record.switches[2] == gShm.whileNoise)
          return gShm.failWith;
        // Bytes 0 to 31 hold four doubles (gain 1.25, noise strength 0.75, blur width 2.5,
        // figure), and byte 32 is set to 1. The fallback test reads its gain, strength and width
        // back from these values.
        std::uint8_t quality[40] = {};
        const double values[4] = {1.25, 0.75, 2.5, gShm.figure};
        std::memcpy(quality, values, sizeof values);
        quality[32] = 1;
        TNThrowIfError(SetParameter(TN_TAG_QUALITY, sizeof quality, quality));
      } else if (kind_ != TN_NODE_INSTRUCTION) {
        // Every other non-instruction kind needs its input link; ReadLink is expected to throw if
        // the link is absent, and the catch turns that into the returned status.
        TNObject* input = nullptr;
        ReadLink(TN_TAG_NODE_INPUT, &input);
        if (kind_ == TN_NODE_LAYOUT) {
          // The 12-byte result is two floats (x and y pixels per millimetre) followed by an int32
          // unit of 3, which the tests see as the output's resolutionUnit.
          std::uint8_t result[12];
          const float xy[2] = {kLayoutResolution, kLayoutResolution};
          const std::int32_t unit = 3;
          std::memcpy(result, xy, 8);
          std::memcpy(result + 8, &unit, 4);
          TNThrowIfError(SetParameter(TN_TAG_LAYOUT_RESOLUTION, sizeof result, result));
        } else {
          // The output link is the very input object, so pixels copied in come out byte for byte,
          // as the tests compare.
          TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, input));
        }
      }
    } catch (const TNException& e) {
      return e.Code();
    }
    // Set only after success, so a repeated tree preparation returns at the top without touching
    // gShm.prepares.
    prepared = 1;
    return 0;
  }

  // The instruction stand-in saves its record as node data.
  void WriteState(std::FILE* file, std::uint16_t index) override {
    TNInstructionRecord record;
    if (kind_ != TN_NODE_INSTRUCTION || GetParameter(TN_TAG_INSTRUCTION_RECORD, sizeof record, &record) != 0) return;
    // The node index goes first as two little-endian bytes, then the raw record.
    const std::uint8_t head[2] = {std::uint8_t(index), std::uint8_t(index >> 8)};
    std::fwrite(head, 1, 2, file);
    std::fwrite(&record, 1, sizeof record, file);
  }
  // Reads only the record, so the caller must already have consumed the two index bytes. A short
  // file throws TN_SHORT_READ before any parameter is changed.
  void ReadState(std::FILE* file) override {
    TNInstructionRecord record;
    if (std::fread(&record, 1, sizeof record, file) != sizeof record) TNThrow(TN_SHORT_READ);
    TNThrowIfError(SetParameter(TN_TAG_INSTRUCTION_RECORD, sizeof record, &record));
    // A loaded task rebuilds its input and output nodes from the record's in-memory flags, which
    // is how a saved memory task comes back as a memory task.
    tree->SetInputNode(record.inputInMemory != 0);
    tree->SetOutputNode(record.outputInMemory != 0);
  }

 private:
  // The first entry is the node input, so ParameterIndex maps it to 0.
  static constexpr std::uint32_t kBindableTags[] = {TN_TAG_NODE_INPUT, 0x8028, 0x8059, 0x805a, 0x8038, 0x8039,
                                                    0x807b, 0x803a, 0x8086, 0x8080, 0x8076};
  // Eleven tags; this count is also passed to TNNode as the bindable size in the constructor.
  static constexpr std::uint16_t kBindable = sizeof kBindableTags / sizeof kBindableTags[0];
  std::int32_t kind_;
};

inline TNNode* MakeStandIn(TNTree* tree, std::int32_t kind, TNTileCache* treeCache, TNTileCache* ownCache) {
  if (kind == 3 || kind == TN_NODE_UNSET || kind < 0 || kind > TN_NODE_KIND_LAST) return nullptr;
  return new StandIn(kind, tree, treeCache, ownCache);
}

using Pixels = RgbPixels;

// Red ramps from 0 to 255 across the width, and green does the same down the height. Blue
// alternates 200 and 40 on 37 x 23 blocks, so strips that are out of order or shifted change the
// bytes.
inline Pixels TestPhoto(std::uint32_t w, std::uint32_t h) {
  Pixels p(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.Row(y) + 3 * x;
      px[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      px[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      px[2] = static_cast<std::uint8_t>((x / 37 + y / 23) % 2 ? 200 : 40);
    }
  return p;
}

// Eight-bit, three-channel RGB at 300 per inch (unit 1). `tileRows` becomes the rows per tile that
// GetInputImageRowsPerTile reports, so 16 here gives strips of 16.
inline TNImageDesc RgbDesc(std::uint32_t w, std::uint32_t h, std::uint32_t tileRows) {
  TNImageDesc d{};
  d.channels = 3;
  d.width = w;
  d.height = h;
  d.colourSpace = 0;
  d.precision = 8;
  d.sampleType = 3;
  d.rowsPerTile = tileRows;
  d.resolutionUnit = 1;
  d.xResolution = d.yResolution = 300.0f;
  return d;
}

// The strips a task offered, in order, and the output they make up.
struct Exchange {
  // Each strip's first row and end row, in the order GetNextStrip offered them.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> strips;
  // A 1 x 1 placeholder; Run replaces it with an image of the output description's size.
  Pixels output{1, 1};
};

}  // namespace taskkit

class TaskTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    liveAtStart_ = TNObject::LiveCount;
    taskkit::gShm = taskkit::ShmScript{};
    TNSetNodeMakerForTesting(&taskkit::MakeStandIn);
    for (int i = 0; i <= 12; ++i) InstallTree(i, InstalledTree(i));
  }
  void TearDown() override {
    TNSetNodeMakerForTesting(nullptr);
    // Every library object made during the test must be destroyed by its end.
    EXPECT_EQ(TNObject::LiveCount, liveAtStart_) << "library objects left alive";
    DataRootTest::TearDown();
  }

  // Pads the index to two digits: 12 gives "t0000012.tre" and 5 gives "t0000005.tre".
  static std::string TreeName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "t00000%02d.tre", i);
    return name;
  }
  static std::vector<std::uint8_t> InstalledTree(int i) {
    std::ifstream in(std::string(TNV_DATA_DIR) + "/" + TreeName(i), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Writes into the toolbox folder under the platform's translated path, where tasks look for
  // their trees.
  static void InstallTree(int i, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(platform::translatePath(std::string(kToolbox) + TreeName(i)), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static void InstallTreeText(int i, const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(TNTreeTextToBytes(text, bytes, error)) << error;
    InstallTree(i, bytes);
  }
  // Profiles our tools wrote, for records that select a colour-matched tree.
  static void UseProfiles(TNInstructionRecord& r) {
    // Both profiles are copied into the common folder, because the record names them there.
    for (const char* name : {"Orv_000.icc", "monitor generic PC.icc"}) {
      std::ifstream in(std::string(TNV_DATA_DIR) + "/" + name, std::ios::binary);
      std::ofstream(platform::translatePath(std::string(kCommon) + name), std::ios::binary) << in.rdbuf();
    }
    r.switches[TN_SW_COLOUR_MATCH] = 1;
    std::snprintf(r.sourceProfileName, sizeof r.sourceProfileName, "%smonitor generic PC.icc", kCommon);
    std::snprintf(r.destinationProfileName, sizeof r.destinationProfileName, "%sOrv_000.icc", kCommon);
  }

  // Only the two in-memory flags are set; every other field keeps the record's default
  // construction.
  static TNInstructionRecord MemoryRecord() {
    TNInstructionRecord r;
    r.inputInMemory = 1;
    r.outputInMemory = 1;
    return r;
  }

  // Copies `input` in by tiles, taking every strip offered as it goes.
  static taskkit::Exchange Run(TNTask* task, taskkit::Pixels& input) {
    taskkit::Exchange ex;
    const std::uint16_t tile = task->GetInputImageRowsPerTile();
    TNImageDesc out{};
    task->GetOutputImageDescription(&out);
    ex.output = taskkit::Pixels(out.width, out.height);
    // Returns true once a zero count comes with the range {height, height}, meaning the output is
    // complete. A zero count with any other range only means that no strip is ready yet.
    auto drain = [&] {
      for (;;) {
        TNRowRange range{};
        const std::uint16_t count = task->GetNextStrip(&range);
        if (count == 0) return range.first == out.height && range.end == out.height;
        ex.strips.emplace_back(range.first, range.end);
        TNPixelBlock block = ex.output.Block(range.first);
        task->CopyOutPixels(range.first, range.end, &block);
      }
    };
    for (std::uint32_t y = 0; y < input.height; y += tile) {
      const std::uint32_t end = std::min<std::uint32_t>(y + tile, input.height);
      TNPixelBlock block = input.Block(y);
      task->CopyInPixels(y, end, &block);
      // Stops feeding input once the output is complete; a crop can end it before the last input
      // tile.
      if (drain()) break;
    }
    EXPECT_TRUE(drain()) << "the output did not end with {height, height}";
    return ex;
  }

  std::int32_t liveAtStart_ = 0;
};

// Turns a TNException into its code and answers 0 when nothing is thrown; other exceptions pass
// through.
template <class F>
std::uint32_t StatusOf(F&& f) {
  try {
    f();
  } catch (const TNException& e) {
    return e.Code();
  }
  return 0;
}
