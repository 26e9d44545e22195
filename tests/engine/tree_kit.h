// Small stand-in nodes for the tree tests: one input link (0x803d), one
// output link (0x8041), a bindable 4-byte parameter 0x9001 and a fixed-size
// parameter 0x9002; each answers Prepare as told and may keep 4 bytes of
// state. TreeTest installs the maker and checks nothing is left alive.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "colour/tn_profile.h"
#include "engine/tn_node.h"
#include "engine/tn_tree.h"
#include "../foundation/data_root_fixture.h"
#include "foundation/tn_object.h"

// Validate takes both tags at 4 bytes, but ParameterIndex gives only kTagValue a binding slot, so
// kTagFixed falls through to BindingCount() and stays the node's own.
constexpr std::uint32_t kTagValue = 0x9001;  // bindable, 4 bytes
constexpr std::uint32_t kTagFixed = 0x9002;  // own only, 4 bytes

// Tags the tree wires input and output nodes with.
constexpr std::uint32_t kWiringTags[] = {0x801d, 0x801e, 0x8078, 0x8002, 0x805c, 0x8037, 0x8077, 0x807d};
// Counted at compile time. The constructor's second argument, 2 + this count, matches the slots
// ParameterIndex hands out: 0 for the input, 1 for kTagValue, and 2 onward for the wiring tags.
constexpr std::uint16_t kWiringTagCount = sizeof kWiringTags / sizeof kWiringTags[0];
// Linear search, giving -1 for a tag not in the table; 0x8002, for example, gives 3, so its slot
// is 5.
inline int WiringIndex(std::uint32_t tag) {
  for (int i = 0; i < kWiringTagCount; ++i)
    if (kWiringTags[i] == tag) return i;
  return -1;
}

class FakeNode : public TNNode {
 public:
  FakeNode(std::uint16_t classId, TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache)
      : TNNode(2, 2 + kWiringTagCount, tree, treeCache, ownCache), classId_(classId) {}

  std::uint16_t ClassId() const override { return classId_; }

  // Link and wiring tags pass at any size; the two value tags need exactly 4 bytes (otherwise
  // TN_ATTR_LENGTH); any other tag is TN_PARAM_RANGE.
  std::int32_t Validate(std::uint32_t tag, std::uint32_t size) override {
    if (tag == TN_TAG_NODE_INPUT || tag == TN_TAG_NODE_OUTPUT || WiringIndex(tag) >= 0) return 0;
    if (tag == kTagValue || tag == kTagFixed) return size == 4 ? 0 : TN_ATTR_LENGTH;
    return TN_PARAM_RANGE;
  }
  // Output is port 0 and input is port 1; any other tag throws TN_MISSING instead of returning.
  std::uint32_t LinkPort(std::uint32_t tag) override {
    if (tag == TN_TAG_NODE_OUTPUT) return 0;
    if (tag == TN_TAG_NODE_INPUT) return 1;
    TNThrow(TN_MISSING);
  }
  std::uint16_t ParameterIndex(std::uint32_t tag) override {
    if (tag == TN_TAG_NODE_INPUT) return 0;
    if (tag == kTagValue) return 1;
    if (WiringIndex(tag) >= 0) return static_cast<std::uint16_t>(2 + WiringIndex(tag));
    return BindingCount();
  }

  // Every call is counted, even after success; once prepared, the node answers 0 without
  // registering again. With notReadyFor 2, calls one and two answer TN_NOT_READY and call three
  // goes on; a negative value never gets past this check. Success registers `reporting` elements
  // with the tree.
  std::int32_t Prepare() override {
    ++prepareCalls;
    if (prepared) return 0;
    if (notReadyFor < 0 || notReadyFor-- > 0) return TN_NOT_READY;
    if (failWith != 0) return failWith;
    prepared = 1;
    tree->AddReportingElements(reporting);
    return 0;
  }

  // Reports its rows in quarters, as a row-producing element does.
  void Evaluate() override {
    // Sets 100 rows in all and reports them as four steps of 25.
    ++evaluateCalls;
    rowsTotal = 100;
    for (int i = 0; i < 4; ++i) ReportRows(25);
  }

  // Writes nothing without state; otherwise 6 bytes, the 16-bit index then the 32-bit state, both
  // little-endian. A short write throws TN_SHORT_WRITE.
  void WriteState(std::FILE* file, std::uint16_t index) override {
    if (!hasState) return;
    const std::uint8_t b[6] = {std::uint8_t(index), std::uint8_t(index >> 8), std::uint8_t(state),
                               std::uint8_t(state >> 8), std::uint8_t(state >> 16), std::uint8_t(state >> 24)};
    if (std::fwrite(b, 1, 6, file) != 6) TNThrow(TN_SHORT_WRITE);
  }
  // Reads only the 4 state bytes, not the index WriteState puts before them. Bytes 01 02 00 00
  // give state 0x201.
  void ReadState(std::FILE* file) override {
    std::uint8_t b[4];
    if (std::fread(b, 1, 4, file) != 4) TNThrowStatus(TN_SHORT_READ, TN_DETAIL_IO, nullptr);
    state = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
    hasState = true;
    ++stateReads;
  }
  void Reset() override {
    state = 0;
    hasState = false;
    ++resets;
  }

  // Test knobs (notReadyFor, failWith, reporting) and counters the tests read back.
  int notReadyFor = 0;  // answers 31 this many times; negative: always
  std::int32_t failWith = 0;
  std::uint16_t reporting = 1;
  int prepareCalls = 0;
  int evaluateCalls = 0;
  bool hasState = false;
  std::uint32_t state = 0;
  int stateReads = 0;
  int resets = 0;

 private:
  std::uint16_t classId_;
};

// Every kind a tree class exists for gets a fake; kinds 3 and 17 fall
// through to the factory's own table.
inline TNNode* MakeFakeNode(TNTree* tree, std::int32_t kind, TNTileCache* treeCache, TNTileCache* ownCache) {
  // Kinds 23 and 24 keep TN_CLASS_REF_OBJECT instead of NodeClassId's answer.
  if (kind == 3 || kind == 17 || kind < 0 || kind > TN_NODE_KIND_LAST) return nullptr;
  std::uint16_t classId = TN_CLASS_REF_OBJECT;
  if (kind != 23 && kind != 24) classId = NodeClassId(kind);
  return new FakeNode(classId, tree, treeCache, ownCache);
}

class TreeTest : public DataRootTest {
 protected:
  // The live count is taken before the maker is installed, so TearDown checks only objects this
  // test makes.
  void SetUp() override {
    DataRootTest::SetUp();
    liveAtStart_ = TNObject::LiveCount;
    TNSetNodeMakerForTesting(&MakeFakeNode);
  }
  // The tree is destroyed first so its objects are gone before LiveCount is compared; the maker is
  // cleared so later tests get the factory's nodes.
  void TearDown() override {
    TNObject::Destroy(tree_);
    tree_ = nullptr;
    TNSetNodeMakerForTesting(nullptr);
    EXPECT_EQ(TNObject::LiveCount, liveAtStart_) << "library objects left alive";
    DataRootTest::TearDown();
  }

  TNTree* NewTree(std::initializer_list<int> kinds) {
    tree_ = new TNTree(nullptr, nullptr, nullptr, nullptr);
    for (int kind : kinds) tree_->AddNode(kind, 1);
    return tree_;
  }
  // Unchecked cast, valid only for nodes the fake maker made, so not for kinds 3 and 17.
  FakeNode* Fake(std::uint16_t index) { return static_cast<FakeNode*>(tree_->NodeAt(index)); }

  // A data folder of the fresh root as a Linux path.
  static std::string Folder(const char* windowsFolder) { return platform::translatePath(windowsFolder); }
  static void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  static std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // True when the path opens for reading.
  static bool Exists(const std::string& path) { return std::ifstream(path).good(); }

  TNTree* tree_ = nullptr;
  std::int32_t liveAtStart_ = 0;
};

// A minimal profile: header with its date and "acsp", and optionally a
// 'calt' tag of the given type.
inline std::vector<std::uint8_t> MakeProfile(std::uint16_t month, const char* caltType) {
  const bool calt = caltType != nullptr;
  // 128-byte header plus the 4-byte tag count, plus a 12-byte tag entry and 20 bytes of tag data
  // with calt: 132 or 164 bytes.
  std::vector<std::uint8_t> p(128 + 4 + (calt ? 12 + 20 : 0), 0);
  auto be16 = [&](std::size_t at, std::uint16_t v) {
    p[at] = std::uint8_t(v >> 8);
    p[at + 1] = std::uint8_t(v);
  };
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    be16(at, std::uint16_t(v >> 16));
    be16(at + 2, std::uint16_t(v));
  };
  // Fields are big-endian: the size at 0, then the date at 24 as 1999, month, 14, 10:20:30.
  be32(0, std::uint32_t(p.size()));
  be16(24, 1999), be16(26, month), be16(28, 14), be16(30, 10), be16(32, 20), be16(34, 30);
  std::memcpy(&p[36], "acsp", 4);
  // The tag count sits at 128; the entry at 132 points at offset 144 with size 20, where the type
  // goes, and the date 2001-06-07 08:09:10 follows at 152.
  be32(128, calt ? 1 : 0);
  if (calt) {
    std::memcpy(&p[132], "calt", 4);
    be32(136, 144), be32(140, 20);
    std::memcpy(&p[144], caltType, 4);
    be16(152, 2001), be16(154, 6), be16(156, 7), be16(158, 8), be16(160, 9), be16(162, 10);
  }
  return p;
}

class ProfileTreeTest : public TreeTest {
 protected:
  // The profile is written under root_ and the object is kept, so TearDown releases it.
  TNProfileObject* Profile(const std::string& name, std::uint16_t month = 3, const char* caltType = nullptr) {
    const std::string path = root_ + "/" + name;
    WriteBytes(path, MakeProfile(month, caltType));
    auto* object = new TNProfileObject(path.c_str());
    held_.push_back(object);
    return object;
  }
  // Released before TreeTest::TearDown so the live-count check no longer sees the profiles.
  void TearDown() override {
    for (TNProfileObject* p : held_) TNRefObject::Release(p);
    TreeTest::TearDown();
  }
  std::vector<TNProfileObject*> held_;
};
