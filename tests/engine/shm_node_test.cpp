// The SHM node in a tree with our monitor and film profiles: when it runs
// the calculator (counted through a stand-in that answers fixed results),
// what it publishes, and its state saved and read back, by itself and by
// tasks through their trees' cache files and saved task files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../foundation/data_root_fixture.h"
#include "colour/tn_profile.h"
#include "engine/tn_task.h"
#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_link.h"
#include "nodes/shm_node.h"
#include "operators/shm_matrix.h"
#include "task_kit.h"

namespace {

std::string DataFile(const char* name) { return std::string(TNV_DATA_DIR) + "/" + name; }

int gRuns = 0;

class CountingCalculator : public TNShmCalculator {
 public:
  CountingCalculator() : TNShmCalculator(0, nullptr) { ++gRuns; }

 protected:
  bool RunCalculator(std::uint16_t, double, const std::uint16_t[4][2], const std::uint8_t[16], const double*,
                     const double*, const double*, const double*, TNShmResults* r) override {
    *r = {0.7, 0.7, 1.2, 2.0, 55.0};
    return true;
  }
};

TNShmCalculator* MakeCounting() { return new CountingCalculator; }

struct Inputs {
  std::uint8_t sharpen = 1, noise = 1, resize = 0;
  float offset = 0;
  std::uint16_t mask = 1;  // 0: no 0x800E
  double zoom = 1.0;
};

class ShmNodeTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    live_ = TNObject::LiveCount;
    TNSetShmCalculatorMakerForTesting(&MakeCounting);
    gRuns = 0;
    path_ = root_ + "/shm.state";
  }
  void TearDown() override {
    for (TNTree* t : trees_) TNObject::Destroy(t);
    TNSetShmCalculatorMakerForTesting(nullptr);
    EXPECT_EQ(TNObject::LiveCount, live_) << "library objects left alive";
    DataRootTest::TearDown();
  }

  // A tree with the monitor profile as source and a film profile (none for
  // null) as destination, holding one SHM node.
  TNShmNode* MakeNode(const char* destination = "Orv_000.icc") {
    TNRef<TNProfileObject> source =
        TNRef<TNProfileObject>::Adopt(new TNProfileObject(DataFile("monitor generic PC.icc").c_str()));
    TNRef<TNProfileObject> dest;
    if (destination) dest = TNRef<TNProfileObject>::Adopt(new TNProfileObject(DataFile(destination).c_str()));
    trees_.push_back(new TNTree(source.Get(), dest.Get(), nullptr, nullptr));
    trees_.back()->AddNode(TN_NODE_SHM, 1);
    return static_cast<TNShmNode*>(trees_.back()->NodeAt(0));
  }

  static void Set(TNShmNode* node, const Inputs& in) {
    std::uint8_t sw[12] = {in.sharpen, in.noise, in.resize};
    TNPutLEFloat(sw + 4, in.offset);
    ASSERT_EQ(node->SetParameter(0x8053, 12, sw), 0);
    if (in.mask != 0) {
      std::uint8_t dct[16] = {};
      TNPutLE16(dct, in.mask);
      ASSERT_EQ(node->SetParameter(0x800E, 16, dct), 0);
    }
    std::uint8_t scale[16] = {};
    TNPutLEDouble(scale, in.zoom);
    ASSERT_EQ(node->SetParameter(0x803A, 16, scale), 0);
  }

  void Save(TNShmNode* node) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_NO_THROW(node->WriteState(f, 3));
    std::fclose(f);
  }
  // Reads the saved state after its node index; answers the status.
  int Load(TNShmNode* node, long* leftOver = nullptr) {
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr) return -1;
    int status = 0;
    std::uint8_t index[2];
    if (std::fread(index, 1, 2, f) != 2) status = -2;
    try {
      if (status == 0) node->ReadState(f);
    } catch (const TNException& e) {
      status = static_cast<int>(e.Code()) * 1000 + TNLastError::Detail();
    }
    if (leftOver) {
      const long at = std::ftell(f);
      std::fseek(f, 0, SEEK_END);
      *leftOver = std::ftell(f) - at;
    }
    std::fclose(f);
    return status;
  }
  std::vector<std::uint8_t> Bytes() {
    std::vector<std::uint8_t> b;
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    for (int c; f && (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<std::uint8_t>(c));
    if (f) std::fclose(f);
    return b;
  }
  void WriteBytes(const std::vector<std::uint8_t>& b) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  static int LinkCount(TNShmNode* node) {
    int n = 0;
    for (std::uint32_t tag : TNShmNode::kTagMatrix) {
      TNObject* m = nullptr;
      if (node->GetLink(tag, &m) == 0 && m != nullptr) {
        EXPECT_EQ(m->ClassId(), TNShmMatrix::kClassId);
        ++n;
      }
    }
    return n;
  }

  std::vector<TNTree*> trees_;
  std::string path_;
  std::int64_t live_ = 0;
};

}  // namespace

TEST_F(ShmNodeTest, ChangedInputsAgainstASavedState) {
  struct Case {
    const char* name;
    Inputs saved, now;
    int runs;
  };
  Inputs sharpOff;
  sharpOff.sharpen = 0;
  Inputs sharpOffMoved = sharpOff;
  sharpOffMoved.offset = 0.25f;
  Inputs moved;
  moved.offset = 0.25f;
  Inputs zoomed;
  zoomed.zoom = 0.5;
  Inputs resizeOn;
  resizeOn.resize = 1;
  Inputs resizeOnZoomed = resizeOn;
  resizeOnZoomed.zoom = 0.5;
  Inputs noNoise;
  noNoise.noise = 0;
  Inputs three;
  three.mask = 7;
  Inputs defaultDct;
  defaultDct.mask = 0;
  const Case cases[] = {
      {"unchanged", {}, {}, 0},
      {"no 0x800E is mask 1", {}, defaultDct, 0},
      {"offset while sharpening is off", sharpOff, sharpOffMoved, 0},
      {"offset while sharpening is on", {}, moved, 1},
      {"scale while resize is off", {}, zoomed, 0},
      {"scale while resize is on", resizeOn, resizeOnZoomed, 1},
      {"a stage switch", {}, noNoise, 1},
      {"the channel mask", {}, three, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNShmNode* first = MakeNode();
    Set(first, c.saved);
    ASSERT_EQ(first->Prepare(), 0);
    Save(first);
    TNShmNode* second = MakeNode();
    ASSERT_EQ(Load(second), 0);
    EXPECT_FALSE(second->MustRecompute());
    Set(second, c.now);
    gRuns = 0;
    ASSERT_EQ(second->Prepare(), 0);
    EXPECT_EQ(gRuns, c.runs);
    EXPECT_TRUE(second->ResultsValid());
  }
}

TEST_F(ShmNodeTest, MasksPublishMatricesAndFigures) {
  struct Case {
    std::uint16_t mask;
    int status, links;
  };
  for (const Case& c : {Case{1, 0, 1}, Case{7, 0, 3}, Case{2, TN_CHANNELS, 0}}) {
    SCOPED_TRACE(c.mask);
    TNShmNode* node = MakeNode();
    Inputs in;
    in.mask = c.mask;
    Set(node, in);
    EXPECT_EQ(node->Prepare(), c.status);
    EXPECT_EQ(LinkCount(node), c.links);
    if (c.status != 0) continue;
    std::uint8_t quality[40], strength[8];
    EXPECT_EQ(node->GetParameter(0x806D, 40, quality), 0);
    EXPECT_EQ(node->GetParameter(0x8024, 8, strength), 0);
  }
  // Without the stage switches: 25; an image is never evaluated: 22.
  TNShmNode* node = MakeNode();
  EXPECT_EQ(node->Prepare(), TN_ATTR_ABSENT);
  EXPECT_EQ(node->Validate(0x8041, 0), TN_PARAM_RANGE);
  try {
    node->Evaluate();
    ADD_FAILURE() << "evaluated";
  } catch (const TNException& e) {
    EXPECT_EQ(e.Code(), TN_NOT_SUPPORTED);
  }
  std::int16_t code = 0;
  Set(node, {});
  EXPECT_TRUE(node->StageQuery(0x401F, &code));
  EXPECT_EQ(code, 2);
  EXPECT_FALSE(node->StageQuery(0x4027, &code)) << "resize off";
}

TEST_F(ShmNodeTest, StatesForOtherOrMissingProfiles) {
  TNShmNode* first = MakeNode();
  Set(first, {});
  ASSERT_EQ(first->Prepare(), 0);
  Save(first);
  const std::vector<std::uint8_t> saved = Bytes();

  // Another film profile: computed anew.
  TNShmNode* other = MakeNode("Orv_001.icc");
  ASSERT_EQ(Load(other), 0);
  EXPECT_TRUE(other->MustRecompute());
  Set(other, {});
  gRuns = 0;
  ASSERT_EQ(other->Prepare(), 0);
  EXPECT_EQ(gRuns, 1);

  // No film profile: the record is still read whole, and the preparation
  // fails until the tree has one.
  TNShmNode* none = MakeNode(nullptr);
  long left = -1;
  ASSERT_EQ(Load(none, &left), 0);
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(none->MustRecompute());
  Set(none, {});
  EXPECT_EQ(none->Prepare(), TN_MISSING);
  EXPECT_FALSE(none->ResultsValid());

  // An unprepared node saves valid 0: index and flag alone.
  Save(MakeNode());
  EXPECT_EQ(Bytes(), (std::vector<std::uint8_t>{3, 0, 0}));

  // Damaged records: a flag or mask out of range, and every cut.
  struct Damage {
    std::size_t at;
    std::uint8_t value;
  };
  for (const Damage& d : {Damage{2, 2}, Damage{3, 3}}) {
    std::vector<std::uint8_t> b = saved;
    b[d.at] = d.value;
    WriteBytes(b);
    EXPECT_EQ(Load(MakeNode()), TN_SHORT_READ * 1000 + TN_DETAIL_MAGIC) << d.at;
  }
  for (std::size_t cut = 3; cut < saved.size(); cut += 7) {
    WriteBytes(std::vector<std::uint8_t>(saved.begin(), saved.begin() + static_cast<long>(cut)));
    TNShmNode* node = MakeNode();
    const int status = Load(node);
    EXPECT_EQ(status / 1000, TN_SHORT_READ) << cut;
    EXPECT_FALSE(node->ResultsValid()) << cut;
  }
}

namespace {

// Real tasks on the installed trees 5 and 7: their SHM node's state in the
// calculator cache file each tree lists (mode 2) and in a saved task file.
class ShmCacheTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    TNSetNodeMakerForTesting(nullptr);
    TNSetShmCalculatorMakerForTesting(&MakeCounting);
    gRuns = 0;
    for (const char* name : {"tnv_stat.txt", "cs_ycc_r6.icc"}) Install(name, kCommon);
    for (const char* name : {"redeye.dat", "nswtab.dat"}) Install(name, kImaging);
  }
  void TearDown() override {
    TNSetShmCalculatorMakerForTesting(nullptr);
    TaskTest::TearDown();
  }
  static void Install(const char* name, const char* folder) {
    std::ifstream in(DataFile(name), std::ios::binary);
    std::ofstream(platform::translatePath(std::string(folder) + name), std::ios::binary) << in.rdbuf();
  }

  // Image quality on (tree 5), with noise reduction (tree 7), printed 48 wide.
  static TNInstructionRecord Record(bool noise, const char* film = "Orv_000.icc") {
    TNInstructionRecord r = MemoryRecord();
    UseProfiles(r);
    Install(film, kCommon);
    std::snprintf(r.destinationProfileName, sizeof r.destinationProfileName, "%s%s", kCommon, film);
    r.switches[TN_SW_SHARPNESS] = 1;
    r.switches[TN_SW_NOISE] = noise ? 1 : 0;
    r.switches[TN_SW_BALANCE_LEVEL] = 1;
    r.switches[TN_SW_PRINT_SIZE] = 1;
    r.printSize = {3, 0, 48.0f};
    return r;
  }

  // Sets the task up on a 96 x 72 photo, saves it as a task file when a
  // path is given (a task is saved set up, before its pixels), and prints.
  static std::vector<std::uint8_t> Print(TNTask* task, const char* saveAs = nullptr) {
    task->CreateInputImage(taskkit::RgbDesc(96, 72, 16));
    task->SetUp();
    EXPECT_FALSE(task->QualityFallback());
    if (saveAs) {
      EXPECT_TRUE(task->Save(saveAs));
    }
    taskkit::Pixels photo = taskkit::TestPhoto(96, 72);
    return Run(task, photo).output.bytes;
  }
};

struct Holder {
  TNTask* task;
  ~Holder() { TNObject::DestroyQuietly(task); }
};

}  // namespace

TEST_F(ShmCacheTest, SavedStatesSpareTheCalculationForTheSameProfiles) {
  for (bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "tree 7" : "tree 5");
    const std::string cache = std::string(kToolbox) + (noise ? "QualCalcNs.dat" : "QualCalc.dat");
    const std::string saved = std::string(kToolbox) + (noise ? "task7.tre" : "task5.tre");
    gRuns = 0;
    std::vector<std::uint8_t> first;
    {
      Holder t{CreateTask(Record(noise))};
      first = Print(t.task, saved.c_str());
    }
    EXPECT_EQ(gRuns, 1);
    ASSERT_TRUE(std::filesystem::exists(platform::translatePath(cache)));

    // The cache file the first task left, and the saved task file.
    {
      Holder t{CreateTask(Record(noise))};
      EXPECT_EQ(Print(t.task), first);
    }
    {
      Holder t{LoadTask(saved.c_str())};
      EXPECT_EQ(Print(t.task), first);
    }
    EXPECT_EQ(gRuns, 1) << "a saved state was computed again";

    // Another film profile: computed anew, and the cache then holds that
    // one's results.
    {
      Holder t{CreateTask(Record(noise, "Orv_001.icc"))};
      Print(t.task);
    }
    EXPECT_EQ(gRuns, 2);
    {
      Holder t{CreateTask(Record(noise))};
      EXPECT_EQ(Print(t.task), first);
    }
    EXPECT_EQ(gRuns, 3);
  }
}
