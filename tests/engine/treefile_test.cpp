// Tree files read into trees of stand-in nodes and written back, their
// text form, calculator cache files with their flag files.
#include <cstring>

#include "engine/tn_treetext.h"
#include "tree_kit.h"

namespace {

// EXPECT rather than ASSERT, so a text error is reported and whatever bytes were made are still
// returned.
std::vector<std::uint8_t> Compile(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(TNTreeTextToBytes(text, bytes, error)) << error;
  return bytes;
}

std::string Dump(const std::vector<std::uint8_t>& bytes) {
  std::string text, error;
  EXPECT_TRUE(TNTreeBytesToText(bytes, text, error)) << error;
  return text;
}

// Little-endian bytes, so Le32(1) gives 01 00 00 00 and Le32(-1) gives ff ff ff ff.
std::vector<std::uint8_t> Le32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)};
}

}  // namespace

class TreeFileTest : public TreeTest {
 protected:
  // Writes the tree file into the Toolbox folder; answers its Windows path.
  std::string Install(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    WriteBytes(Folder(kToolbox) + name, bytes);
    return std::string(kToolbox) + name;
  }
  // OpenTreeFile may rewrite the buffer with the name it actually opened, and opened_ keeps that
  // name. If the open throws, tree_ is not assigned and keeps its earlier value.
  TNTree* Open(std::string path) {
    char buffer[kTNPathSize];
    std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
    tree_ = OpenTreeFile(buffer, sizeof buffer, nullptr, nullptr, nullptr, nullptr);
    opened_ = buffer;
    return tree_;
  }
  // Every refused-file case is installed under the same name, t0000001.tre.
  std::pair<int, int> OpenStatus(const std::vector<std::uint8_t>& bytes) {
    const std::string path = Install("t0000001.tre", bytes);
    return StatusAndDetail([&] { Open(path); });
  }
  std::string opened_;
};

// Each text is compiled, opened as a tree, written back with its mode, and dumped again; the dump
// must equal the text exactly. The tree is destroyed before the next case opens.
TEST_F(TreeFileTest, TextToTreeFileToTextIsExact) {
  const std::pair<const char*, int> cases[] = {
      {"mode 0\n", 0},
      {"node 0 instruction cache 0\n"
       "node 1 reader cache 1\n"
       "node 2 resize cache 2\n"
       "node 3 pass cache 1\n"
       "link 1:0x8041 -> 2:0x803d\n"
       "link 0:0x9002 -> 2:0x9001\n"
       "link 2:0x8041 -> 3:0x803d\n"
       "mode 0\n",
       0},
      {"node 0 instruction cache 0\n"
       "node 1 shm cache 1\n"
       "mode 1\n"
       "data 01002a000000ffff\n",
       1},
      {"node 0 instruction cache 0\n"
       "mode 1\n"
       "data ffff\n",
       1},
  };
  for (const auto& [text, mode] : cases) {
    SCOPED_TRACE(text);
    Open(Install("t0000000.tre", Compile(text)));
    const std::string out = Folder(kToolbox) + "saved.tre";
    tree_->WriteFile((std::string(kToolbox) + "saved.tre").c_str(), mode);
    EXPECT_EQ(Dump(ReadBytes(out)), text);
    TNObject::Destroy(std::exchange(tree_, nullptr));
  }
}

TEST_F(TreeFileTest, TextFormRoundTripsEveryByte) {
  const std::string withCaches =
      "node 0 instruction cache 0\n"
      "node 1 shm cache 1\n"
      "mode 2\n"
      "cache 1 \"QualCalc.dat\"\n"
      "cache 1 \"Qual Calc #2.dat\"\n"
      "data 0102\n";
  EXPECT_EQ(Dump(Compile(withCaches)), withCaches);
  // A "#" comment and the spaces before it are ignored.
  EXPECT_EQ(Compile("mode 2\ncache 1 \"a.dat\"  # the quality cache\n"), Compile("mode 2\ncache 1 \"a.dat\"\n"));
  auto bytes = Compile(withCaches);
  // 544 bytes in all: 258 for each of the two cache entries, 4 for the cache count, 2 for the data
  // bytes 01 02, and 14 + 8 for the rest.
  EXPECT_EQ(bytes.size(), 14u + 8 + 4 + 2 * 258 + 2);

  // Bytes that have no entry-by-entry form stay raw and still come back.
  std::vector<std::uint8_t> odd = Compile("node 0 kind17 cache 9\nmode 2\n");
  for (std::uint8_t b : Le32(1)) odd.push_back(b);
  odd.resize(odd.size() + 258, 'x');
  std::vector<std::uint8_t> again;
  std::string error;
  ASSERT_TRUE(TNTreeTextToBytes(Dump(odd), again, error)) << error;
  EXPECT_EQ(again, odd);

  std::string text;
  EXPECT_FALSE(TNTreeBytesToText(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 15), text, error));
  // Nodes are numbered from 0; the error names the line.
  EXPECT_FALSE(TNTreeTextToBytes("node 1 reader cache 1\nmode 0\n", bytes, error)) << "numbered from 0";
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  EXPECT_FALSE(TNTreeTextToBytes("node 0 nosuchkind cache 1\nmode 0\n", bytes, error));
  EXPECT_FALSE(TNTreeTextToBytes("link 0:0x8041 1:0x803d\nmode 0\n", bytes, error));
  EXPECT_FALSE(TNTreeTextToBytes("node 0 reader cache 1\n", bytes, error)) << "no mode";

  // Data: pairs of hex digits in either case, nothing else.
  ASSERT_TRUE(TNTreeTextToBytes("mode 0\ndata 00Ff7a 10\n", bytes, error)) << error;
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7A, 0x10}));
  for (const char* bad : {"data 0g\n", "data abc\n", "data 0x12\n", "data +1\n"})
    EXPECT_FALSE(TNTreeTextToBytes(std::string("mode 0\n") + bad, bytes, error)) << bad;
}

// `with` changes one byte of the good file and `cut` truncates it. Bytes 0, 4, 10, 12, 24 and 26
// are where the test places the magic, version, first kind, its cache type, link target and link
// tag. The cuts at 15, 22 and 28 end inside the node records, the link records and the mode.
TEST_F(TreeFileTest, BrokenTreeFilesAreRefused) {
  const auto good = Compile("node 0 instruction cache 0\nnode 1 resize cache 1\nlink 0:0x9002 -> 1:0x9001\nmode 0\n");
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + n); };
  auto data = [&](const char* text) { return Compile(text); };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int code, detail;
  } cases[] = {
      {"magic", with(0, 'x'), TN_BAD_TREE_MAGIC, TN_DETAIL_DATA_FILE},
      {"empty", {}, TN_BAD_TREE_MAGIC, TN_DETAIL_DATA_FILE},
      {"version", with(4, 3), TN_BAD_TREE_VERSION, TN_DETAIL_DATA_FILE},
      {"node records", cut(15), TN_SHORT_READ, TN_DETAIL_DATA_FILE},
      {"link records", cut(22), TN_SHORT_READ, TN_DETAIL_DATA_FILE},
      {"mode", cut(28), TN_SHORT_READ, TN_DETAIL_DATA_FILE},
      {"kind 3", with(10, 3), TN_UNKNOWN_NODE_KIND, TN_DETAIL_NONE},
      {"cache type 3", with(12, 3), TN_VALUE_RANGE, TN_DETAIL_NONE},
      {"empty target", with(24, 7), TN_MISSING, TN_DETAIL_NONE},
      {"unbound tag", with(26, 0x55), TN_PARAM_RANGE, TN_DETAIL_NONE},
      {"node data names an empty slot", data("node 0 shm cache 1\nmode 1\ndata 0900"), TN_SHORT_READ, TN_DETAIL_IO},
      {"node data short", data("node 0 shm cache 1\nmode 1\ndata 0000 0100"), TN_SHORT_READ, TN_DETAIL_IO},
      {"node data without end", data("node 0 shm cache 1\nmode 1\n"), TN_SHORT_READ, TN_DETAIL_IO},
      {"cache count short", data("mode 2\ndata 0100"), TN_SHORT_READ, TN_DETAIL_DATA_FILE},
      {"cache count beyond the file", data("mode 2\ndata ffffff7f 0000"), TN_SHORT_READ, TN_DETAIL_DATA_FILE},
      {"negative cache count", data("mode 2\ndata ffffffff"), TN_SHORT_READ, TN_DETAIL_DATA_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last error is cleared so each case's code and detail come only from its own open.
    TNLastError::Clear();
    EXPECT_EQ(OpenStatus(c.bytes), std::make_pair(c.code, c.detail));
    EXPECT_EQ(tree_, nullptr);
  }
  // The unchanged file opens with status 0.
  EXPECT_EQ(OpenStatus(good).first, 0);
}

// Each data record is a 2-byte slot index and a 4-byte state. "0100 07000000" gives slot 1 the
// state 7, and "0000 08000000" gives slot 0 the state 8. No end mark is needed once two records,
// one per node, are read.
TEST_F(TreeFileTest, NodeDataWithoutEndIsAcceptedWhenItHoldsNRecords) {
  Open(Install("t0000000.tre", Compile("node 0 shm cache 1\nnode 1 shm cache 1\nmode 1\n"
                                       "data 0100 07000000 0000 08000000")));
  EXPECT_EQ(Fake(0)->state, 8u);
  EXPECT_EQ(Fake(1)->state, 7u);
}

TEST_F(TreeFileTest, AlternativeTreeName) {
  Install("ta800003.tre", Compile("node 0 instruction cache 0\nmode 0\n"));
  // t0000003.tre does not exist, so ta800003.tre is opened instead and its name is written back
  // into the buffer.
  Open(std::string(kToolbox) + "t0000003.tre");
  EXPECT_EQ(opened_, std::string(kToolbox) + "ta800003.tre");
  EXPECT_EQ(tree_->NodeCount(), 1);
  TNObject::Destroy(std::exchange(tree_, nullptr));

  // When neither name exists, the result is TN_TREE_FILE, and the error text holds the alternative
  // name.
  auto [code, detail] = StatusAndDetail([&] { Open(std::string(kToolbox) + "t0000004.tre"); });
  EXPECT_EQ(code, TN_TREE_FILE);
  EXPECT_EQ(detail, TN_DETAIL_DATA_FILE);
  EXPECT_STREQ(TNLastError::Text(), (std::string(kToolbox) + "ta800004.tre").c_str());
}

// SaveData writes only for a prepared tree, and mode 3 writes nothing. Mode 0 writes the tree file
// itself.
TEST_F(TreeFileTest, SavingNeedsAPreparedTreeAndWholeSlots) {
  Open(Install("t0000000.tre", Compile("node 0 instruction cache 0\nnode 1 shm cache 1\nnode 2 pass cache 1\nmode 0\n")));
  const std::string saved = std::string(kToolbox) + "task.tre";
  tree_->SaveData(saved.c_str(), 1);
  EXPECT_FALSE(Exists(Folder(kToolbox) + "task.tre")) << "not prepared";
  tree_->Prepare();
  tree_->SaveData(saved.c_str(), 3);
  EXPECT_FALSE(Exists(Folder(kToolbox) + "task.tre"));
  tree_->SaveData(saved.c_str(), 0);
  EXPECT_EQ(Dump(ReadBytes(Folder(kToolbox) + "task.tre")),
            "node 0 instruction cache 0\nnode 1 shm cache 1\nnode 2 pass cache 1\nmode 0\n");

  // A removed node leaves a slot the file format cannot hold.
  tree_->RemoveNode(1);
  const std::string other = std::string(kToolbox) + "gap.tre";
  EXPECT_EQ(StatusAndDetail([&] { tree_->WriteFile(other.c_str(), 0); }).first, TN_MISSING);
  EXPECT_FALSE(Exists(Folder(kToolbox) + "gap.tre"));
}

class CalculatorCacheTest : public TreeFileTest {
 protected:
  void SetUp() override {
    TreeFileTest::SetUp();
    toolbox_ = Folder(kToolbox);
    // "../escape.dat" in the list would resolve here, one level above the Toolbox folder.
    outside_ = Folder("C:\\TNV\\");
    tree_text_ =
        "node 0 instruction cache 0\n"
        "node 1 shm cache 1\n"
        "node 2 colmap cache 1\n"
        "mode 2\n"
        "cache 2 \"ClrMapIn.dat\"\n"
        "cache 1 \"../escape.dat\"\n"
        "cache 2 \"Sub\\\\x.dat\"\n"
        "cache 1 \"QualCalc.dat\"\n";
  }
  // A cache file is 10 bytes: a 4-byte version, a 2-byte index and a 4-byte state, all
  // little-endian.
  static std::vector<std::uint8_t> CacheFile(std::int32_t version, std::uint16_t index, std::int32_t state) {
    std::vector<std::uint8_t> b = Le32(version);
    b.push_back(std::uint8_t(index));
    b.push_back(std::uint8_t(index >> 8));
    for (std::uint8_t x : Le32(state)) b.push_back(x);
    return b;
  }
  std::string toolbox_, outside_, tree_text_;
};

// QualCalc.dat names index 9, but the list entry's node 1 gets its state. ClrMapIn.dat has version
// 1, so it is deleted and node 2 is reset. The "../" entry is never read, so stateReads stays 1
// and the outside file survives.
TEST_F(CalculatorCacheTest, LoadReadsGoodCachesAndDropsBadOnes) {
  WriteBytes(toolbox_ + "QualCalc.dat", CacheFile(2, 9, 1234));
  WriteBytes(toolbox_ + "ClrMapIn.dat", CacheFile(1, 2, 55));
  WriteBytes(outside_ + "escape.dat", CacheFile(2, 1, 666));
  Open(Install("t0000000.tre", Compile(tree_text_)));
  ASSERT_EQ(tree_->CacheList().size(), 4u);
  EXPECT_EQ(Fake(1)->state, 1234u) << "the list's index, not the file's";
  EXPECT_EQ(Fake(1)->stateReads, 1) << "a name with .. is never read";
  EXPECT_FALSE(Exists(toolbox_ + "FlagQualCalc.dat"));
  EXPECT_TRUE(Exists(toolbox_ + "QualCalc.dat"));
  EXPECT_FALSE(Exists(toolbox_ + "ClrMapIn.dat")) << "version 1 is dropped";
  EXPECT_FALSE(Exists(toolbox_ + "FlagClrMapIn.dat"));
  EXPECT_EQ(Fake(2)->resets, 1);
  EXPECT_EQ(TNLastError::Code(), TN_BAD_TREE_VERSION) << "the dropped cache's failure is kept";
  EXPECT_TRUE(Exists(outside_ + "escape.dat"));
}

// A leftover flag file deletes both the flag and its cache without reading it.
TEST_F(CalculatorCacheTest, LeftoverFlagFileDiscardsTheCache) {
  WriteBytes(toolbox_ + "QualCalc.dat", CacheFile(2, 1, 1234));
  WriteBytes(toolbox_ + "FlagQualCalc.dat", {'x'});
  WriteBytes(toolbox_ + "ClrMapIn.dat", CacheFile(2, 2, 77));
  Open(Install("t0000000.tre", Compile(tree_text_)));
  EXPECT_EQ(Fake(1)->stateReads, 0);
  EXPECT_FALSE(Exists(toolbox_ + "QualCalc.dat"));
  EXPECT_FALSE(Exists(toolbox_ + "FlagQualCalc.dat"));
  EXPECT_EQ(Fake(2)->state, 77u) << "the other entries still load";
}

// Only a prepared tree saves. Each file holds version 2 and the list index, no flag file remains,
// and nothing is written outside the folder or into Sub.
TEST_F(CalculatorCacheTest, SaveWritesEachCacheInsideTheFolder) {
  Open(Install("t0000000.tre", Compile(tree_text_)));
  Fake(1)->hasState = true;
  Fake(1)->state = 4321;
  Fake(2)->hasState = true;
  Fake(2)->state = 99;
  tree_->SaveData(nullptr, 2);
  EXPECT_FALSE(Exists(toolbox_ + "QualCalc.dat")) << "not prepared";
  tree_->Prepare();
  tree_->SaveData(nullptr, 2);
  EXPECT_EQ(ReadBytes(toolbox_ + "QualCalc.dat"), CacheFile(2, 1, 4321));
  EXPECT_EQ(ReadBytes(toolbox_ + "ClrMapIn.dat"), CacheFile(2, 2, 99));
  EXPECT_FALSE(Exists(toolbox_ + "FlagQualCalc.dat"));
  EXPECT_FALSE(Exists(outside_ + "escape.dat"));
  EXPECT_FALSE(Exists(toolbox_ + "Sub"));
  // What was saved loads back.
  TNObject::Destroy(std::exchange(tree_, nullptr));
  Open(std::string(kToolbox) + "t0000000.tre");
  EXPECT_EQ(Fake(1)->state, 4321u);
  EXPECT_EQ(Fake(2)->state, 99u);
}

// A tree with no cache list refuses the load. The save is expected to return without throwing,
// since any exception would fail the test.
TEST_F(CalculatorCacheTest, LoadWithoutAListIs181) {
  Open(Install("t0000000.tre", Compile("mode 0\n")));
  EXPECT_EQ(StatusAndDetail([&] { tree_->LoadCalculatorCaches(); }).first, TN_NULL_ARGUMENT);
  tree_->SaveCalculatorCaches();
}
