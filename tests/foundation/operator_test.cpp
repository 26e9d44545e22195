/*
 * Tests how an operator handles its inputs and outputs: BindInputs takes images from an object
 * array at the set bits of a mask, PassInputThrough republishes an input as an output, and
 * destroying the operator detaches its outputs. The fixture makes three 8 by 8 images on one tile
 * cache, and Inputs hands out a fresh array holding all three. PlainOperator exposes the base's
 * protected arrays and counts Reset calls, so the tests can check slots and reference counts after
 * each step.
 */
#include "foundation/tn_operator.h"
#include "foundation_fixture.h"
#include "kit/tn_testkit.h"

namespace {

class OperatorTest : public FoundationTest {
 protected:
  // Each image gets i + 1 channels, so image 2 is the only three-channel one and can be recognised
  // by its channel count.
  void SetUp() override {
    FoundationTest::SetUp();
    cache_ = new TNTileCache(65535, 0, nullptr);
    for (int i = 0; i < 3; ++i) images_[i] = CreateImageFromDesc(tnkit::Desc(i + 1, 8, 8), cache_);
  }
  void TearDown() override {
    for (TNImage* image : images_) TNRefObject::Release(image);
    TNObject::DestroyQuietly(cache_);
    FoundationTest::TearDown();
  }
  TNObjectArray* Inputs() {
    auto* array = new TNObjectArray;
    // SetAt adds a reference to each image, which is why the counts below include the array.
    for (std::uint32_t i = 0; i < 3; ++i) array->SetAt(images_[i], i);
    return array;
  }
  TNTileCache* cache_ = nullptr;
  TNImage* images_[3] = {};
};

// Exposes the base's state for the checks.
class PlainOperator : public TNOperator {
 public:
  PlainOperator() : TNOperator(0, nullptr) {}
  // Process only checks the connection, so it raises TN_NOT_READY once the operator holds no
  // inputs.
  void Process(const TNRegion&, std::int32_t) override { CheckConnected(); }
  void Reset() override { ++resets; }
  TNImage* Input(int i) const { return inputImages[i]; }
  std::uint8_t Channels(int i) const { return inputChannelCounts[i]; }
  TNImage** Outputs() { return outputImages; }
  int resets = 0;
};

TEST_F(OperatorTest, InputsAreTakenAtTheBitsOfTheMask) {
  auto* op = new PlainOperator;
  // Mask 0x5 has bits 0 and 2 set, so array slots 0 and 2 become inputs 0 and 1, matching the
  // count of 2.
  EXPECT_EQ(op->BindInputs(Inputs(), 2, 0, 0x5), 0);
  EXPECT_EQ(op->Input(0), images_[0]);
  EXPECT_EQ(op->Input(1), images_[2]);
  EXPECT_EQ(op->Channels(1), 3);
  EXPECT_EQ(images_[2]->RefCount(), 3u) << "the caller, the inputs array, the operator";
  op->OpenInputChannelWindow(3, 1, 2, 1);
  op->OpenInputWindow(1, 0);
  EXPECT_EQ(op->InputChannelWidth(3), 8u);
  EXPECT_EQ(StatusOf([&] { op->OpenInputChannelWindow(4, 1, 0, 0); }), TN_INDEX_RANGE);
  std::uint8_t desc[kTNChannelDescLength];
  EXPECT_EQ(op->GetInputChannelDescriptor(desc, 1, 2), 0);
  // The Get form returns the absent status, while the Read form below raises it.
  EXPECT_EQ(op->GetInputChannelDescriptor(desc, 0, 1), TN_ATTR_ABSENT);
  EXPECT_EQ(StatusOf([&] { op->ReadInputChannelDescriptor(desc, 1, 0); }), TN_ATTR_ABSENT);
  // Destroying the operator drops the count from 3 to 1, so the array given to BindInputs goes
  // with it.
  TNObject::Destroy(op);
  EXPECT_EQ(images_[2]->RefCount(), 1u);

  auto* shortMask = new PlainOperator;
  // One set bit cannot supply two inputs.
  EXPECT_EQ(shortMask->BindInputs(Inputs(), 2, 0, 0x1), TN_INDEX_RANGE);
  EXPECT_EQ(shortMask->BindInputs(Inputs(), 1, 0, 0x8), TN_MISSING) << "empty slot";
  TNObject::Destroy(shortMask);

  auto* withLink = Inputs();
  auto* link = new TNLink;
  withLink->SetAt(link, 1);
  TNRefObject::Release(link);
  auto* wrongClass = new PlainOperator;
  EXPECT_EQ(StatusOf([&] { wrongClass->BindInputs(withLink, 2, 0, 0x3); }), TN_WRONG_CLASS);
  TNObject* found = nullptr;
  // After the refused bind the operator can still look up slot 1 by class, so it has kept the
  // array.
  EXPECT_EQ(wrongClass->GetInputObject(&found, 1, TN_CLASS_LINK), 0);
  EXPECT_EQ(found, link);
  EXPECT_EQ(wrongClass->GetInputObject(&found, 9, TN_CLASS_LINK), TN_MISSING);
  TNObject::Destroy(wrongClass);
}

TEST_F(OperatorTest, PassThroughHoldsTheInputUntilReleased) {
  auto* op = new PlainOperator;
  ASSERT_EQ(op->BindInputs(Inputs(), 1, 0, 0x2), 0);
  const std::uint32_t before = images_[1]->RefCount();
  TNObjectArray* outputs = nullptr;
  // Mask 0x4 sets only bit 2, so input 0 becomes slot 2 of a new outputs array.
  EXPECT_EQ(op->PassInputThrough(0, 0x4, &outputs), 0);
  EXPECT_EQ(outputs->GetAt(2), images_[1]);
  EXPECT_EQ(op->passThrough, 1);
  EXPECT_EQ(images_[1]->RefCount(), before + 2) << "as output, and in the outputs array";
  EXPECT_EQ(StatusOf([&] { op->Process(TNRegion(), 0); }), 0);
  // ReleaseAll calls Reset once and drops every reference the operator took, including those of
  // both arrays, leaving only the fixture's.
  op->ReleaseAll();
  EXPECT_EQ(op->resets, 1);
  EXPECT_EQ(images_[1]->RefCount(), 1u);
  EXPECT_EQ(StatusOf([&] { op->Process(TNRegion(), 0); }), TN_NOT_READY);
  TNObject::Destroy(op);
}

TEST_F(OperatorTest, OutputsLoseTheirProducerWithTheOperator) {
  auto* op = new PlainOperator;
  op->AllocateOutputs(1);
  op->Outputs()[0] = CreateImageFromDesc(tnkit::Desc(2, 8, 8), cache_);
  TNImage* output = op->Outputs()[0];
  // The extra reference keeps the image alive past the operator, so the test can see what a later
  // consumer gets.
  output->Retain();
  // Binding points channel 1 at the operator, with 1 as its source channel.
  ASSERT_EQ(op->BindOutputs(0x1), 0);
  op->OpenOutputWindow(0, 0, 0);
  EXPECT_EQ(output->GetChannel(1)->Source(), op);
  EXPECT_EQ(output->GetChannel(1)->SourceChannel(), 1);
  EXPECT_EQ(StatusOf([&] { op->Evaluate(); }), TN_NOT_READY) << "the pull reaches the unconnected operator";
  TNObject::Destroy(op);
  // A consumer still holding the image gets a clear status instead of a
  // call into the destroyed operator.
  EXPECT_EQ(output->GetChannel(0)->Source(), nullptr);
  EXPECT_EQ(StatusOf([&] { output->LoadAll(); }), TN_NO_PRODUCER);
  TNRefObject::Release(output);
}

}  // namespace
