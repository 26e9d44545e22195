#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/tn_bytes.h"
#include "foundation/tn_objectarray.h"
#include "operators/dct_calculator.h"
#include "operators/dct_weights.h"
#include "operators/quality_status.h"
#include "operators/shm_calculator.h"
#include "operators/shm_matrix.h"
#include "operators/shm_model.h"
#include "quality_fixture.h"

namespace {

// The SHM node's part: stage switches by operator class.
class FakeNode : public TNRefObject, public TNShmStageQuery {
 public:
  // Finds operatorClass among the three known classes, writes that class's code and answers its
  // switch; an unknown class answers false and leaves *code untouched.
  bool StageQuery(std::uint16_t operatorClass, std::int16_t* code) override {
    for (int i = 0; i < 3; ++i)
      if (operatorClass == kClasses[i]) {
        *code = codes[i];
        return on[i];
      }
    return false;
  }
  static constexpr std::uint16_t kClasses[3] = {0x4019, 0x401F, 0x4027};  // noise, sharpening, resize
  // Noise and sharpening are on and resize is off by default; tests flip these entries between
  // runs.
  bool on[3] = {true, true, false};
  std::int16_t codes[3] = {1, 2, 3};
};

// Answers fixed results (or false) in place of the MTF calculator and notes
// what it was given.
class StandInCalculator : public TNShmCalculator {
 public:
  StandInCalculator() : TNShmCalculator(0, nullptr) {}
  // The 1.2 and 2.0 here are the pair StagesDecideTheOutputs rebuilds the model with, and 55 is
  // the quality it expects; the tests read the first two values back as strength and order, and
  // OffsetIsAddedAndClamped overwrites the gain.
  TNShmResults results{0.7, 0.7, 1.2, 2.0, 55.0};
  bool answer = true;
  int calls = 0;
  std::uint16_t stages[4][2] = {};
  double zoom = 0, pitch = 0;
  std::uint16_t count = 0;

 protected:
  // Records what the SHM calculator passes (sample count, pitch, stage table, resize record) so
  // tests can inspect it; the four curve arrays are ignored.
  bool RunCalculator(std::uint16_t n, double p, const std::uint16_t s[4][2], const std::uint8_t resize[16],
                     const double*, const double*, const double*, const double*, TNShmResults* r) override {
    ++calls;
    count = n;
    pitch = p;
    std::memcpy(stages, s, sizeof stages);
    // The first 8 bytes of the resize record hold the zoom as a little-endian double, the same
    // layout Inputs writes.
    zoom = TNGetLEDouble(resize);
    *r = results;
    return answer;
  }
};

// Defaults: sharpening and noise switched on, resize off, computed rather than fixed values, mask
// 7 and zoom 1.
struct Settings {
  std::uint8_t sharpen = 1, noise = 1, resize = 0, fixed = 0;
  float offset = 0;
  double fixedGain = 0, fixedNoise = 0, fixedWidth = 0;
  std::uint16_t mask = 7;
  double zoom = 1.0;
};

class ShmTest : public QualityTest {
 protected:
  void SetUp() override {
    QualityTest::SetUp();
    source_ = Profile(iccw::MonitorProfileContent());
    printer_ = Profile(iccw::PrinterProfileContent(0));
    node_ = new FakeNode;
  }
  void TearDown() override {
    for (TNRefObject* o : {static_cast<TNRefObject*>(source_), static_cast<TNRefObject*>(printer_),
                           static_cast<TNRefObject*>(node_)})
      TNRefObject::Release(o);
    QualityTest::TearDown();
  }

  // Inputs as the SHM node hands them; `skip` empties one item.
  TNObjectArray* Inputs(const Settings& s, int skip = -1, TNRefObject* source = nullptr,
                        TNRefObject* destination = nullptr) {
    auto* in = new TNObjectArray;
    // One scratch buffer is filled in turn with the mask, the offset and the three fixed doubles,
    // each just before its attribute is set.
    std::uint8_t b[24] = {};
    TNPutLE16(b, s.mask);
    TNLink* dct = RecordLink(TNShmCalculator::kTagDct, b, 16);
    auto* settings = new TNLink;
    TNPutLEFloat(b, s.offset);
    settings->SetAttribute(TNShmCalculator::kTagOffset, 4, b);
    // Switch bytes: sharpen at offset 0, noise at 1, resize at 2, fixed at 8; the rest stay zero.
    std::uint8_t sw[12] = {s.sharpen, s.noise, s.resize, 0, 0, 0, 0, 0, s.fixed, 0, 0, 0};
    settings->SetAttribute(TNShmCalculator::kTagSwitches, 12, sw);
    TNPutLEDouble(b, s.fixedGain);
    TNPutLEDouble(b + 8, s.fixedNoise);
    TNPutLEDouble(b + 16, s.fixedWidth);
    settings->SetAttribute(TNShmCalculator::kTagFixed, 24, b);
    std::uint8_t resize[16] = {};
    TNPutLEDouble(resize, s.zoom);
    TNLink* resizeLink = RecordLink(TNShmCalculator::kTagResize, resize, 16);
    // The slot order 0 to 5 matches the skip indices in MissingInputsAndStages, e.g. skip 3 leaves
    // the node slot empty.
    TNRefObject* items[6] = {source ? source : source_, destination ? destination : printer_, dct, node_, settings,
                             resizeLink};
    for (int i = 0; i < 6; ++i)
      if (i != skip) in->SetAt(items[i], static_cast<std::uint32_t>(i));
    for (TNLink* l : {dct, settings, resizeLink}) TNRefObject::Release(l);
    return in;
  }

  // Connects; answers the status (0 or thrown) and keeps retained outputs.
  int Run(TNShmCalculator& calc, TNObjectArray* inputs) {
    // Releasing the previous outputs first means a failed run leaves nulls in out_, which
    // FixedValuesTakeThePlaceOfTheComputation checks through out_[4].
    Drop();
    TNObjectArray* outputs = nullptr;
    const int status = StatusOf([&] { calc.Connect(&outputs, nullptr, inputs, nullptr); });
    // Even a failing Connect must have handed out the outputs array, so this also runs on error
    // paths.
    EXPECT_NE(outputs, nullptr) << "the outputs array is handed out first";
    // Absent or empty items become nullptr; present ones are retained so they survive until Drop.
    for (std::uint32_t i = 0; i < 5; ++i) out_[i] = outputs && outputs->GetAt(i) ? outputs->GetAt(i)->Retain() : nullptr;
    return status;
  }
  void Drop() {
    for (auto*& o : out_) {
      TNRefObject::Release(o);
      o = nullptr;
    }
  }
  TNQualityRecord Quality() const {
    std::uint8_t b[40];
    // The quality record is a 40-byte attribute on output item 4, read as a link.
    EXPECT_EQ(static_cast<TNLink*>(out_[4])->GetAttribute(TNShmCalculator::kTagQuality, 40, b), 0);
    return TNQualityRecord::Decode(b);
  }
  TNNoiseStrengthRecord Strength() const {
    std::uint8_t b[8];
    // The noise-strength record is an 8-byte attribute on output item 0.
    EXPECT_EQ(static_cast<TNLink*>(out_[0])->GetAttribute(TNShmCalculator::kTagStrength, 8, b), 0);
    return TNNoiseStrengthRecord::Decode(b);
  }

  TNProfileObject* source_ = nullptr;
  TNProfileObject* printer_ = nullptr;
  FakeNode* node_ = nullptr;
  TNRefObject* out_[5] = {};
};

TEST_F(ShmTest, StagesDecideTheOutputs) {
  const struct {
    const char* what;
    bool nodeSharpen, nodeNoise;
    std::uint8_t sharpen;
    std::uint16_t mask;
    bool strength, fitted, matrix1, matrices23;
  } cases[] = {
      {"both, mask 7", true, true, 1, 7, true, true, true, true},
      {"both, mask 1", true, true, 1, 1, true, true, true, false},
      {"noise only", true, true, 0, 7, true, false, true, true},
      {"noise only, node says no sharpening", false, true, 1, 1, true, false, true, false},
      {"sharpening only", true, false, 1, 7, false, true, true, true},
      {"sharpening only, mask 3", true, false, 1, 3, false, true, true, false},
  };
  // Strength appears only when the node's noise switch is on; a fitted matrix needs both the
  // node's and the settings' sharpening; items 2 and 3 appear only in the mask 7 cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    node_->on[0] = c.nodeNoise;
    node_->on[1] = c.nodeSharpen;
    Settings s;
    s.sharpen = c.sharpen;
    s.mask = c.mask;
    StandInCalculator calc;
    ASSERT_EQ(Run(calc, Inputs(s)), 0);
    EXPECT_EQ(out_[0] != nullptr, c.strength);
    ASSERT_EQ(out_[1] != nullptr, c.matrix1);
    auto* m1 = TNObjectCast<TNShmMatrix>(out_[1]);
    EXPECT_EQ(!m1->IsDefault(), c.fitted);
    for (int i : {2, 3}) {
      ASSERT_EQ(out_[i] != nullptr, c.matrices23);
      if (out_[i]) {
        EXPECT_TRUE(TNObjectCast<TNShmMatrix>(out_[i])->IsDefault());
      }
    }
    const TNQualityRecord q = Quality();
    EXPECT_EQ(q.computed, 1);
    EXPECT_EQ(q.quality, 55.0);
    if (c.strength) {
      EXPECT_EQ(Strength().strength, 0.7f);
      EXPECT_EQ(Strength().order, 0.7f);
    }
    // Ranks: noise before sharpening before resize.
    EXPECT_EQ(calc.stages[2][1], c.nodeNoise ? 1 : 0);
    // Sharpening counts only if both the node query and the settings switch say yes, e.g. node
    // false with sharpen 1 gives 0.
    EXPECT_EQ(calc.stages[1][1], c.nodeSharpen && c.sharpen == 1 ? 1 : 0);
    // With both stages on, row 2 carries 1 and row 1 carries 2 in column 0.
    if (c.nodeNoise && c.nodeSharpen && c.sharpen) {
      EXPECT_EQ(calc.stages[2][0], 1);
      EXPECT_EQ(calc.stages[1][0], 2);
    }
    if (c.fitted) {
      // The matrix is the fitted response of the model, times the scale.
      TNShmModel model(1.2, 2.0);
      ASSERT_TRUE(model.Build());
      double r[8][8];
      model.Fill(r);
      // Coefficient k sits at row k / 8, column k % 8 of the model response, scaled per
      // coefficient.
      for (int k = 0; k < 64; ++k)
        EXPECT_EQ(m1->Coefficients()[k], static_cast<float>(r[k / 8][k % 8]) * TNShmMatrix::kScale[k]) << k;
    }
  }
  Drop();
}

TEST_F(ShmTest, OffsetIsAddedAndClamped) {
  // Each row is {computed gain, offset, expected gain}: 3.5 + 1 = 4.5 clamps to 4.0, 3.5 - 6 =
  // -2.5 clamps to -2.0, and 1.0 + 0.5 = 1.5 passes unchanged.
  const double cases[][3] = {{3.5, 1.0, 4.0}, {3.5, -6.0, -2.0}, {1.0, 0.5, 1.5}};
  for (const auto& c : cases) {
    StandInCalculator calc;
    calc.results.gain = c[0];
    Settings s;
    s.offset = static_cast<float>(c[1]);
    ASSERT_EQ(Run(calc, Inputs(s)), 0);
    EXPECT_EQ(Quality().gain, c[2]);
  }
  Drop();
}

// With the fixed switch set, the calculator is never called and the fixed gain, noise and width go
// straight into the records; the fixed noise fills both strength and order.
TEST_F(ShmTest, FixedValuesTakeThePlaceOfTheComputation) {
  StandInCalculator calc;
  Settings s;
  s.fixed = 1;
  s.offset = 1.0f;
  s.fixedGain = 1.25;
  s.fixedNoise = 2.5;
  s.fixedWidth = 1.5;
  ASSERT_EQ(Run(calc, Inputs(s)), 0);
  EXPECT_EQ(calc.calls, 0);
  EXPECT_EQ(Strength().strength, 2.5f);
  EXPECT_EQ(Strength().order, 2.5f);
  const TNQualityRecord q = Quality();
  EXPECT_EQ(q.gain, 1.25) << "no offset on fixed values";
  EXPECT_EQ(q.noise, 2.5);
  EXPECT_EQ(q.width, 1.5);
  EXPECT_EQ(q.quality, 0.0);
  EXPECT_EQ(q.computed, 0);
  EXPECT_FALSE(TNObjectCast<TNShmMatrix>(out_[1])->IsDefault());
  // End to end: the fixed strength makes the printer's weights, whose
  // channel-0 pair has the residual of (2.5, 2.5).
  auto* dctIn = new TNObjectArray;
  dctIn->SetAt(printer_, 0);
  std::uint8_t sets[4] = {3, 0, 0, 0};
  TNLink* setsLink = RecordLink(TNDctCalculator::kTagWeightSets, sets, 4);
  dctIn->SetAt(setsLink, 1);
  // The SHM output's strength record becomes item 2 of the DCT calculator's input, after the
  // printer profile and the weight-set record; the weights come out in items 1 to 3.
  dctIn->SetAt(out_[0], 2);
  TNRefObject::Release(setsLink);
  auto* dct = new TNDctCalculator(0, nullptr);
  TNObjectArray* dctOut = nullptr;
  ASSERT_EQ(dct->Connect(&dctOut, nullptr, dctIn, nullptr), 0);
  for (std::uint32_t i = 1; i <= 3; ++i) {
    auto* w = dctOut->GetAtAs<TNDctWeights>(i);
    EXPECT_NEAR(TNDctCalculator::ResidualAt(w->Strength(0), w->Order(0)), TNDctCalculator::ResidualAt(2.5f, 2.5f),
                1e-6);
  }
  TNObject::Destroy(dct);
  // A fixed gain out of the model's range.
  s.fixedGain = 4.5;
  EXPECT_EQ(Run(calc, Inputs(s)), TN_SHM_MODEL_RANGE);
  EXPECT_EQ(out_[4], nullptr);
  Drop();
}

TEST_F(ShmTest, MissingInputsAndStages) {
  StandInCalculator calc;
  const struct {
    int skip;
    int status;
  } missing[] = {{0, TN_SHM_NO_SOURCE}, {1, TN_SHM_NO_DESTINATION}, {2, TN_SHM_NO_DCT}, {3, TN_SHM_NO_NODE},
                 {4, TN_MISSING}};
  // Each missing slot 0 to 4 yields its own status; the settings slot reports the generic
  // TN_MISSING.
  for (const auto& m : missing) EXPECT_EQ(Run(calc, Inputs(Settings{}, m.skip)), m.status) << m.skip;
  // The resize stage needs item 5 and its record.
  node_->on[2] = true;
  // Once the node turns resize on, slot 5 becomes required.
  EXPECT_EQ(Run(calc, Inputs(Settings{}, 5)), TN_SHM_NO_RESIZE);
  TNObjectArray* in = Inputs(Settings{});
  // The node object is not a link, so the resize record cannot be read from it.
  in->SetAt(node_, 5);  // not a link
  EXPECT_EQ(Run(calc, in), TN_SHM_RESIZE_RECORD);
  Settings half;
  half.zoom = 0.5;
  ASSERT_EQ(Run(calc, Inputs(half)), 0);
  EXPECT_EQ(calc.zoom, 0.5);
  // The resize stage lands in row 0 of the stage table.
  EXPECT_EQ(calc.stages[0][0], 3);
  node_->on[2] = false;
  // An unreadable DCT record, a profile item of another class, a node item
  // that cannot answer the stage query.
  in = Inputs(Settings{});
  // A link with no attributes serves as an unreadable DCT record, a source of the wrong class, a
  // node that cannot answer the stage query and a settings link without records.
  auto* empty = new TNLink;
  in->SetAt(empty, 2);
  EXPECT_EQ(Run(calc, in), TN_SHM_DCT_RECORD);
  in = Inputs(Settings{}, -1, empty);
  EXPECT_EQ(Run(calc, in), TN_WRONG_CLASS);
  in = Inputs(Settings{});
  in->SetAt(empty, 3);
  EXPECT_EQ(Run(calc, in), TN_WRONG_CLASS);
  in = Inputs(Settings{});
  in->SetAt(empty, 4);  // the settings link without its records
  EXPECT_EQ(Run(calc, in), TN_ATTR_ABSENT);
  TNRefObject::Release(empty);
  // Neither stage, or a false answer of the calculator.
  Settings none;
  none.sharpen = 0;
  node_->on[0] = false;
  // Sharpening is switched off in the settings and noise at the node, so no stage is left to
  // compute.
  EXPECT_EQ(Run(calc, Inputs(none)), TN_SHM_NO_STAGE);
  node_->on[0] = true;
  calc.answer = false;
  // A false answer from the calculator becomes TN_SHM_COMPUTE.
  EXPECT_EQ(Run(calc, Inputs(Settings{})), TN_SHM_COMPUTE);
  Drop();
}

TEST_F(ShmTest, DamagedCopiesOfOurProfiles) {
  const iccw::ProfileContent monitor = iccw::MonitorProfileContent();
  const iccw::ProfileContent printer = iccw::PrinterProfileContent(0);
  const auto curves = [](const iccw::ProfileContent& c) {
    return std::vector<iccw::Tag>{{iccw::Sig("KES1"), iccw::EncodeCurveSet(c.sharpness)},
                                  {iccw::Sig("KES3"), iccw::EncodeCurveSet(c.noise)}};
  };
  // Rebuilds a profile from our content's KES1, KES3 and KES4 tags, then applies one damage before
  // encoding.
  const auto with = [&](const iccw::ProfileContent& c, std::function<void(std::vector<iccw::Tag>&)> change) {
    std::vector<iccw::Tag> tags = curves(c);
    tags.push_back({iccw::Sig("KES4"), iccw::EncodePitch(c.pitchMm[0], c.pitchMm[1])});
    change(tags);
    return MakeProfile(tags);
  };
  // Removes only the first tag with the signature; a missing tag leaves the list as it is.
  const auto drop = [](const char* sig) {
    return [sig](std::vector<iccw::Tag>& tags) {
      for (auto it = tags.begin(); it != tags.end(); ++it)
        if (it->signature == iccw::SigOf(sig)) {
          tags.erase(it);
          return;
        }
    };
  };
  // Replaces the data of every tag with the signature.
  const auto replace = [](const char* sig, iccw::Bytes bytes) {
    return [sig, bytes](std::vector<iccw::Tag>& tags) {
      for (auto& t : tags)
        if (t.signature == iccw::SigOf(sig)) t.data = bytes;
    };
  };
  iccw::CurveEntry kind2 = printer.sharpness[0];
  kind2.kind = 2;
  // Kind 2 entries carry twice n values, all set to 100 here.
  kind2.values.resize(2u * kind2.n, 100);
  iccw::CurveEntry single = printer.sharpness[0];
  single.n = 1;
  single.values.resize(1);
  iccw::CurveEntry shorter = printer.noise[0];
  // A noise curve of 40 samples, so its count no longer matches the sharpness curve of the same
  // profile.
  shorter.n = 40;
  shorter.values.resize(40);
  const struct {
    const char* what;
    bool sourceSide;
    iccw::Bytes profile;
    int status;
  } cases[] = {
      {"no KES4", false, with(printer, drop("KES4")), TN_SHM_NO_PITCH},
      {"KES4 of another type", false, with(printer, replace("KES4", iccw::EncodeQuad({1, 2, 3, 4}))),
       TN_SHM_PITCH_TYPE},
      {"no KES1", true, with(monitor, drop("KES1")), TN_SHM_NO_CURVE},
      {"no KES3 at the printer", false, with(printer, drop("KES3")), TN_SHM_NO_CURVE},
      {"KES1 of another type", true, with(monitor, replace("KES1", iccw::EncodePitch(1, 1))), TN_SHM_CURVE_TYPE},
      {"two curves", false, with(printer, replace("KES1", iccw::EncodeCurveSet({printer.sharpness[0], kind2}))),
       TN_SHM_CURVE_COUNT},
      {"no curve", true, with(monitor, replace("KES3", iccw::EncodeCurveSet({}))), TN_SHM_CURVE_COUNT},
      {"kind 2", true, with(monitor, replace("KES1", iccw::EncodeCurveSet({kind2}))), TN_SHM_CURVE_KIND},
      {"one entry", false, with(printer, replace("KES1", iccw::EncodeCurveSet({single}))), TN_SHM_CURVE_SHORT},
      {"source counts differ", true, with(monitor, replace("KES3", iccw::EncodeCurveSet({shorter}))),
       TN_SHM_SOURCE_COUNTS},
      {"printer counts differ", false, with(printer, replace("KES3", iccw::EncodeCurveSet({shorter}))),
       TN_SHM_DEST_COUNTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TNProfileObject* damaged = Profile(c.profile);
    StandInCalculator calc;
    // sourceSide picks whether the damaged profile takes the source slot or the destination slot.
    TNObjectArray* in = c.sourceSide ? Inputs(Settings{}, -1, damaged) : Inputs(Settings{}, -1, nullptr, damaged);
    EXPECT_EQ(Run(calc, in), c.status);
    // Every damage is caught before the calculator runs.
    EXPECT_EQ(calc.calls, 0);
    TNRefObject::Release(damaged);
  }
  // Intact: the calculator sees our 65 samples and the printer's pitch.
  StandInCalculator calc;
  ASSERT_EQ(Run(calc, Inputs(Settings{})), 0);
  EXPECT_EQ(calc.count, 65);
  // The pitch passed on is the first value of the printer's KES4 pair.
  EXPECT_NEAR(calc.pitch, printer.pitchMm[0], 1e-8);
  Drop();
}

TEST_F(ShmTest, RealCalculatorFromMonitorToPrinter) {
  double first[5] = {};
  // The real calculator runs twice, and every value from the second run must equal the first.
  for (int run = 0; run < 2; ++run) {
    TNShmCalculator calc(0, nullptr);
    ASSERT_EQ(Run(calc, Inputs(Settings{})), 0);
    const TNQualityRecord q = Quality();
    const TNNoiseStrengthRecord n = Strength();
    for (double v : {q.gain, q.noise, q.width, q.quality}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(q.quality, 0.0);
    EXPECT_EQ(q.computed, 1);
    // These bounds match the gain clamp range and the tolerated width and strength spans.
    EXPECT_GE(q.gain, -2.0);
    EXPECT_LE(q.gain, 4.0);
    EXPECT_GE(q.width, 1.0);
    EXPECT_LE(q.width, 5.0);
    EXPECT_GE(n.strength, 0.0f);
    EXPECT_LE(n.strength, 5.0f);
    EXPECT_EQ(n.strength, n.order);
    EXPECT_FALSE(TNObjectCast<TNShmMatrix>(out_[1])->IsDefault());
    const double now[5] = {q.gain, q.noise, q.width, q.quality, n.strength};
    if (run == 1) {
      for (int k = 0; k < 5; ++k) EXPECT_EQ(now[k], first[k]) << "reruns are identical";
    }
    std::memcpy(first, now, sizeof first);

    // The strength record feeds the DCT calculator with our printer profile.
    auto* dctIn = new TNObjectArray;
    dctIn->SetAt(printer_, 0);
    std::uint8_t sets[4] = {3, 0, 0, 0};
    TNLink* setsLink = RecordLink(TNDctCalculator::kTagWeightSets, sets, 4);
    dctIn->SetAt(setsLink, 1);
    dctIn->SetAt(out_[0], 2);
    TNRefObject::Release(setsLink);
    auto* dct = new TNDctCalculator(0, nullptr);
    TNObjectArray* dctOut = nullptr;
    const int status = dct->Connect(&dctOut, nullptr, dctIn, nullptr);
    // The chroma derivation takes orders up to 5 only.
    if (n.order <= 5.0f) {
      EXPECT_EQ(status, 0);
    }
    // Logs the computed values as a test property for inspection.
    RecordProperty("gain", std::to_string(q.gain) + " width " + std::to_string(q.width) + " noise " + std::to_string(n.strength) + " quality " + std::to_string(q.quality));
    TNObject::Destroy(dct);
  }
  Drop();
}

}  // namespace
