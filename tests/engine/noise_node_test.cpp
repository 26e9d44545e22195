// The noise-reduction node: what it hands the NOISE operator (the
// calculator's finished record, as many weight tables as it made, the
// matrices that are linked) and what it refuses, with a calculator that
// answers a lowered count and an operator that records its inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../foundation/data_root_fixture.h"
#include "../foundation/kit/tn_testkit.h"
#include "colour/tn_profile.h"
#include "engine/tn_tree.h"
#include "foundation/tn_link.h"
#include "nodes/noise_node.h"
#include "operators/dct_calculator.h"
#include "operators/noise_operator.h"
#include "operators/shm_matrix.h"

namespace {

// The status RecordingNoise's Connect returns, so Prepare answering it shows the operator was
// reached and that its failure was passed through.
constexpr int kRecorded = 99;
// Counts LoweringCalculator constructions; SetUp resets it, and so does each Refusals case.
int gCalculators = 0;
std::vector<bool> gFilled;  // operator input items present
// Set only when operator input 2 is a link whose TN_TAG_NOISE_LEVELS bytes decode to count 2.
bool gFinishedRecord = false;

// Finishes the weight-set record with count 2 and offers three tables.
class LoweringCalculator : public TNDctCalculator {
 public:
  LoweringCalculator() : TNDctCalculator(0, nullptr) { ++gCalculators; }
  // Output 0 is a link carrying a record whose count of 2 is encoded in 4 bytes, and outputs 1 to
  // 3 are empty links standing as tables. Each local reference is released after SetAt, leaving
  // the array as the holder.
  std::int32_t Connect(TNObjectArray** out, std::int32_t*, TNObjectArray* in, TNTileCache*) override {
    inputs = in;
    outputs = new TNObjectArray;
    TNWeightSetRecord r;
    r.count = 2;
    std::uint8_t b[4];
    r.Encode(b);
    auto* record = new TNLink;
    record->SetAttribute(TN_TAG_NOISE_LEVELS, 4, b);
    outputs->SetAt(record, 0);
    TNRefObject::Release(record);
    for (std::uint32_t i = 1; i <= 3; ++i) {
      auto* table = new TNLink;
      outputs->SetAt(table, i);
      TNRefObject::Release(table);
    }
    *out = outputs;
    return 0;
  }
};

class RecordingNoise : public TNNoiseOperator {
 public:
  explicit RecordingNoise(TNTree* tree) : TNNoiseOperator(0, tree) {}
  // Records which of items 0 through 10 are present and checks the record at item 2. It returns
  // kRecorded instead of 0, so the node's preparation fails.
  std::int32_t Connect(TNObjectArray**, std::int32_t*, TNObjectArray* in, TNTileCache*) override {
    inputs = in;
    gFilled.clear();
    for (std::uint32_t i = 0; i <= 10; ++i) gFilled.push_back(in->GetAt(i) != nullptr);
    std::uint8_t b[4];
    // The item is first viewed as a TNObject so dynamic_cast can yield null for anything that is
    // not a TNLink.
    auto* record = dynamic_cast<TNLink*>(static_cast<TNObject*>(in->GetAt(2)));
    gFinishedRecord = record && record->GetAttribute(TN_TAG_NOISE_LEVELS, 4, b) == 0 &&
                      TNWeightSetRecord::Decode(b).count == 2;
    return kRecorded;
  }
};

TNDctCalculator* MakeCalculator() { return new LoweringCalculator; }
TNNoiseOperator* MakeOperator(TNTree* tree) { return new RecordingNoise(tree); }

class NoiseNodeTest : public DataRootTest {
 protected:
  // LiveCount is taken before any tree or image exists, so TearDown can check that all of them
  // were freed.
  void SetUp() override {
    DataRootTest::SetUp();
    live_ = TNObject::LiveCount;
    TNSetNoiseNodeMakersForTesting(&MakeCalculator, &MakeOperator);
    gCalculators = 0;
  }
  // Held objects are released and trees destroyed before the makers are cleared and the live count
  // is compared.
  void TearDown() override {
    for (TNRefObject* o : held_) TNRefObject::Release(o);
    for (TNTree* t : trees_) TNObject::Destroy(t);
    TNSetNoiseNodeMakersForTesting(nullptr, nullptr);
    EXPECT_EQ(TNObject::LiveCount, live_) << "library objects left alive";
    DataRootTest::TearDown();
  }

  // Each call makes a new tree whose source profile is a generic monitor profile, or none when
  // withProfile is false. It adds one noise node, links a zero-valued image into both inputs, and
  // sets an all-zero 8-byte strength.
  TNNode* MakeNode(bool withProfile = true) {
    TNRef<TNProfileObject> source;
    if (withProfile)
      source = TNRef<TNProfileObject>::Adopt(
          new TNProfileObject((std::string(TNV_DATA_DIR) + "/monitor generic PC.icc").c_str()));
    trees_.push_back(new TNTree(source.Get(), nullptr, nullptr, nullptr));
    TNTree* tree = trees_.back();
    tree->AddNode(TN_NODE_NOISE, 1);
    TNNode* node = tree->NodeAt(0);
    for (std::uint32_t tag : {TN_TAG_NODE_INPUT, TN_TAG_NODE_INPUT2}) {
      TNImage* image = tnkit::ImageFromFunction(tnkit::Desc(1, 16, 16, TN_SAMPLE_INT16), tree->GetTileCache(0),
                                                [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; });
      // The test keeps its own reference to each image until TearDown.
      held_.push_back(image);
      EXPECT_EQ(node->SetLink(tag, image), 0);
    }
    const std::uint8_t strength[8] = {};
    EXPECT_EQ(node->SetParameter(TNNoiseNode::kTagStrength, 8, strength), 0);
    return node;
  }
  // Registers an object so TearDown releases the test's reference to it.
  TNRefObject* Hold(TNRefObject* o) {
    held_.push_back(o);
    return o;
  }

  std::vector<TNTree*> trees_;
  std::vector<TNRefObject*> held_;
  std::int64_t live_ = 0;
};

}  // namespace

TEST_F(NoiseNodeTest, OperatorInputs) {
  TNNode* node = MakeNode();
  const std::uint8_t three = 3, one = 1;
  ASSERT_EQ(node->SetParameter(TNNoiseNode::kTagLevels, 1, &three), 0);
  ASSERT_EQ(node->SetParameter(TNNoiseNode::kTagChannels, 1, &one), 0);
  ASSERT_EQ(node->SetLink(0x8050, Hold(new TNShmMatrix)), 0);
  ASSERT_EQ(node->SetLink(0x8052, Hold(new TNShmMatrix)), 0);
  EXPECT_EQ(node->Prepare(), kRecorded);
  // The finished record's count 2: tables 3 and 4, not 5; matrices 8 and 10.
  const std::vector<bool> expected = {true, true, true, true, true, false, false, false, true, false, true};
  EXPECT_EQ(gFilled, expected);
  EXPECT_TRUE(gFinishedRecord);
  // The operator's kRecorded failure leaves neither port holding an element.
  EXPECT_EQ(node->Port(0), nullptr) << "a failed preparation keeps no element";
  EXPECT_EQ(node->Port(1), nullptr);
}

TEST_F(NoiseNodeTest, Refusals) {
  struct Case {
    const char* name;
    std::uint8_t levels, channels;
    bool profile, badMatrix;
    std::int32_t status;
  };
  // Each case is refused by Prepare before any calculator is made. The causes are levels 4,
  // channels 2, no source profile, and a plain link where 0x8051 expects a matrix.
  const Case cases[] = {
      {"four weight sets", 4, 1, true, false, TN_PARAM_RANGE},
      {"channel selection 2", 3, 2, true, false, TN_PARAM_RANGE},
      {"no source profile", 3, 3, false, false, TN_MISSING},
      {"0x8051 not a matrix", 3, 3, true, true, TN_WRONG_CLASS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNNode* node = MakeNode(c.profile);
    // The setters' answers are not checked; the status under test is the one Prepare returns.
    node->SetParameter(TNNoiseNode::kTagLevels, 1, &c.levels);
    node->SetParameter(TNNoiseNode::kTagChannels, 1, &c.channels);
    if (c.badMatrix) node->SetLink(0x8051, Hold(new TNLink));
    // Reset per case, since MakeNode builds no calculator and the count must reflect only this
    // Prepare.
    gCalculators = 0;
    EXPECT_EQ(node->Prepare(), c.status);
    EXPECT_EQ(gCalculators, 0) << "refused before any calculator";
  }
}
