// Transform sequences: neighbour checks, splicing and removal, spans and
// scratch rows, merging, identities, splitting a converter's tables, the
// optimiser's span choice, ramp and grid, optimised against unoptimised
// results, the colour cache, and the stream form with its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "colour/tn_colorcache.h"
#include "colour/tn_colour_settings.h"
#include "colour/tn_convertertransform.h"
#include "colour/tn_curvetransform.h"
#include "colour/tn_densitytransform.h"
#include "colour/tn_matrixtransform.h"
#include "colour/tn_transformsequence.h"
#include "colour_fixture.h"
#include "foundation/kit/short_stream.h"
#include "foundation/tn_processor.h"
#include "lut_kit.h"

namespace {

// Passes its input through unchanged (same type both sides) and remembers
// the first input row of every channel, of its first run and of its last.
// Its form code is the density model's, which no merge looks at.
class Probe : public TNTransform {
 public:
  explicit Probe(const TNTransformDesc& d) : TNTransform(&d) {}
  void RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rows, std::int32_t length,
                   std::int32_t inCh, std::int32_t outCh) override {
    // The same width sizes both the recorded row and the output copy: 1 byte for 8-bit types, 2
    // otherwise, as At assumes.
    const std::size_t bytes = BytesPerSample(desc_.inType);
    for (int c = 0; c < std::min(inCh, 3); ++c)
      last[c].assign(static_cast<const std::uint8_t*>(in[c][0]), static_cast<const std::uint8_t*>(in[c][0]) + length * bytes);
    // The post-increment makes only the very first call true, so first keeps the rows of the first
    // run while last is overwritten on every run.
    if (runs++ == 0)
      for (int c = 0; c < 3; ++c) first[c] = last[c];
    for (std::int32_t c = 0; c < std::min(inCh, outCh); ++c)
      for (std::int32_t r = 0; r < rows; ++r) std::memcpy(out[c][r], in[c][r], length * bytes);
  }
  void Invert() override { SwapSides(); }
  std::int32_t FormCode() const override { return TN_FORM_DENSITY; }
  // Tests set the identity flag to make the optimiser treat this probe as removable.
  bool IsIdentity() const override { return identity; }
  // Writes only the common header with the density form code and no body of its own.
  std::int32_t Write(std::FILE* f) const override { return WriteHeader(f, FormCode()); }
  std::int32_t Read(std::FILE*) override { return 1; }
  // Reads sample i of a recorded row, one byte wide or two bytes little-endian: bytes 0x34, 0x12
  // give 0x1234.
  std::uint32_t At(const std::vector<std::uint8_t>& row, std::size_t i) const {
    return BytesPerSample(desc_.inType) == 1 ? row[i] : row[2 * i] | (row[2 * i + 1] << 8);
  }
  std::vector<std::uint8_t> first[3], last[3];
  int runs = 0;
  bool identity = false;
};

// Wraps a freshly allocated object with TNRef::Adopt, so each test holds it through the returned
// reference.
template <class T, class... Args>
TNRef<T> New(Args&&... args) {
  return TNRef<T>::Adopt(new T(std::forward<Args>(args)...));
}

// Builds one single-entry 16-bit curve per input channel, holding gamma scaled by 256: 2.2 gives
// lround(563.2) = 563 and 0.45 gives 115. Build is called once all channels are set.
TNRef<TNCurveTransform> Gamma(const TNTransformDesc& d, double gamma) {
  auto t = New<TNCurveTransform>(&d);
  for (std::uint32_t c = 0; c < d.inChannels; ++c) {
    TNCurveRecord* curve = TNNewCurve(1, TN_SAMPLE_UINT16);
    static_cast<std::uint16_t*>(curve->data)[0] = static_cast<std::uint16_t>(std::lround(gamma * 256));
    t->SetCurve(curve, c);
  }
  t->Build();
  return t;
}

// Copies the coefficients into pool memory and hands that pointer to the matrix transform. The
// coefficients are read row-major, row o and column q at o * 3 + q, as the product check in
// MergesAndIdentities shows.
TNRef<TNMatrixTransform> Matrix(const TNTransformDesc& d, const std::vector<float>& c) {
  auto* values = static_cast<float*>(TNPoolAlloc(TNMainPool, c.size() * sizeof(float)));
  std::copy(c.begin(), c.end(), values);
  return New<TNMatrixTransform>(&d, values);
}

// Each row sums to 1 (0.8 + 0.15 + 0.05), so equal components stay equal and gray maps to gray.
const std::vector<float> kMix = {0.8f, 0.15f, 0.05f, 0.1f, 0.8f, 0.1f, 0.05f, 0.1f, 0.85f};

class SequenceTest : public ColourTest {
 protected:
  // Resets the process-wide switches the tests change (SIMD, cache mode, mask and size) before the
  // base teardown, so one test's settings cannot leak into the next.
  void TearDown() override {
    TNSetMMX(true);
    TNSetColorCacheMode(0);
    TNSetColorCacheMask(0xFFFF);
    TNSetColorCacheSize(1 << 18);
    ColourTest::TearDown();
  }
};

TEST_F(SequenceTest, NeighboursSplicingAndRemoval) {
  // Each case inserts left at 0, then right at 1, and expects the first non-zero status. Desc
  // takes channels in and out, sample type in and out, bits in and out, then colour space in and
  // out.
  struct Case {
    TNTransformDesc left, right;
    int status;
  } cases[] = {
      {Desc(3, 3, 3, 5, 8, 16, 0, 3), Desc(3, 3, 5, 5, 16, 16, 3, 4), 0},
      {Desc(3, 3, 3, 5, 8, 16, 0, 4), Desc(3, 3, 5, 5, 16, 16, 10, 3), 0},  // space 10 fits any
      {Desc(3, 4, 3, 5, 8, 16), Desc(3, 3, 5, 5, 16, 16), TN_IMAGE_MISMATCH},
      {Desc(3, 3, 3, 3, 8, 8), Desc(3, 3, 5, 5, 16, 16), TN_SAMPLE_TYPE},
      {Desc(3, 3, 3, 5, 8, 16, 0, 3), Desc(3, 3, 5, 5, 16, 16, 4, 4), TN_COLOUR_SPACE},
      {Desc(3, 9, 3, 5, 8, 16), Desc(9, 3, 5, 5, 16, 16), TN_IMAGE_MISMATCH},  // scratch holds 8 channels
  };
  // In the cases a space of 3 meets 3, space 10 meets anything, 4 output channels meet 3 inputs,
  // an 8-bit type meets a 16-bit one, and space 3 meets 4.
  for (const Case& c : cases) {
    auto seq = New<TNTransformSequence>();
    auto l = New<Probe>(c.left);
    auto r = New<Probe>(c.right);
    // StatusOf runs the call and gives back the status it reports, 0 when it completes.
    const int first = StatusOf([&] { seq->Insert(l.Get(), 0); });
    // The right member is tried only if the left was accepted, so a failure is charged to the
    // insert that caused it.
    const int status = first != 0 ? first : StatusOf([&] { seq->Insert(r.Get(), 1); });
    EXPECT_EQ(status, c.status);
    if (c.status != 0) {
      // A refused left leaves 0 members and a refused right leaves 1; either way no half-inserted
      // member stays.
      EXPECT_LE(seq->MemberCount(), 1) << "a refused insert changes nothing";
    }
  }

  // a goes from 8 to 16 bits and space 0 to 3, b from space 3 to 4, and c from 3 channels to 1, 16
  // to 12 bits and space 4 to 7, so a, b, c chain and a directly before c does not.
  auto a = New<Probe>(Desc(3, 3, 3, 5, 8, 16, 0, 3));
  auto b = New<Probe>(Desc(3, 3, 5, 5, 16, 16, 3, 4));
  auto c = New<Probe>(Desc(3, 1, 5, 5, 16, 12, 4, 7));
  auto inner = New<TNTransformSequence>();
  inner->Insert(a.Get(), 0);
  inner->Insert(b.Get(), 1);
  // With two members the valid insert positions are 0 to 2, so 3 is out of range.
  EXPECT_EQ(StatusOf([&] { inner->Insert(c.Get(), 3); }), TN_INDEX_RANGE);
  inner->Insert(c.Get(), 2);
  auto seq = New<TNTransformSequence>();
  // Inserting a sequence splices in its three members one by one rather than nesting it, so
  // Member(1) is b itself and the count returned is 3.
  EXPECT_EQ(seq->Insert(inner.Get(), 0), 3) << "a sequence is spliced";
  EXPECT_EQ(seq->Member(1), b.Get());
  // The sequence's descriptor takes its input side from the first member and its output side from
  // the last, here a's 8-bit type and c's single 12-bit channel.
  EXPECT_EQ(seq->Desc().inType, 3);
  EXPECT_EQ(seq->Desc().outChannels, 1);
  EXPECT_EQ(seq->Desc().outBits, 12);
  EXPECT_EQ(seq->MemberForm(2), TN_FORM_DENSITY);
  EXPECT_EQ(StatusOf([&] { seq->MemberForm(3); }), TN_INDEX_RANGE);
  // Removing b would leave a (output space 3) directly before c (input space 4), so the removal is
  // refused and all three stay.
  EXPECT_EQ(StatusOf([&] { seq->Remove(1); }), TN_COLOUR_SPACE) << "a then c do not fit";
  EXPECT_EQ(seq->MemberCount(), 3);
  // With c gone the output side comes from b: 3 channels in space 4.
  seq->Remove(2);
  EXPECT_EQ(seq->Desc().outChannels, 3);
  EXPECT_EQ(seq->Desc().outSpace, 4);
  seq->Remove(0);
  EXPECT_EQ(seq->Desc().inType, 5);
  // Emptying the sequence zeroes channels and bits and sets types and spaces to 10, the value that
  // case 2 above shows fits any neighbour, and an empty sequence reports itself as an identity.
  seq->Remove(0);
  const TNTransformDesc& e = seq->Desc();
  EXPECT_EQ(e.inChannels + e.outChannels + e.inBits + e.outBits, 0);
  EXPECT_EQ(e.inType, 10);
  EXPECT_EQ(e.outSpace, 10);
  EXPECT_TRUE(seq->IsIdentity());
  Planes<std::uint8_t> in(3, 1, 4), out(3, 1, 4);
  seq->Run(in.Rows(), out.Rows(), 1, 4);  // an empty sequence runs nothing
}

TEST_F(SequenceTest, SpansRunThroughScratchRows) {
  // Three identical 8-bit pass-through probes, so the chain in, scratch, scratch, out must give
  // back the input exactly.
  auto a = New<Probe>(Desc(3, 3, 3, 3, 8, 8));
  auto b = New<Probe>(Desc(3, 3, 3, 3, 8, 8));
  auto c = New<Probe>(Desc(3, 3, 3, 3, 8, 8));
  auto seq = New<TNTransformSequence>();
  for (auto* p : {a.Get(), b.Get(), c.Get()}) seq->Insert(p, seq->MemberCount());
  Planes<std::uint8_t> in(3, 2, 5), out(3, 2, 5);
  // Only channel 1, row 1 gets distinct values; in == out compares every plane, so the marked row
  // shows any misrouted row.
  for (int x = 0; x < 5; ++x) in.At(1, 1, x) = static_cast<std::uint8_t>(x + 40);
  // With length 0 no member is called at all, which the zero run count of a confirms.
  seq->Run(in.Rows(), out.Rows(), 2, 0);
  EXPECT_EQ(a->runs, 0) << "row length 0 runs nothing";
  seq->Run(in.Rows(), out.Rows(), 2, 5);
  EXPECT_TRUE(in == out);
  // After the 5-sample run the total is 3: each member ran once for both rows together, not once
  // per row.
  EXPECT_EQ(a->runs + b->runs + c->runs, 3);
}

TEST_F(SequenceTest, InvertReversesOrRefusesBeforeChanging) {
  const TNTransformDesc d8 = Desc(3, 3, 3, 5, 8, 16), d16 = Desc(3, 3, 5, 5, 16, 16);
  auto curve = Gamma(d8, 2.2);
  auto matrix = Matrix(d16, kMix);
  auto seq = New<TNTransformSequence>();
  seq->Insert(curve.Get(), 0);
  seq->Insert(matrix.Get(), 1);
  // Invert reverses the order and inverts each member in place: the matrix moves to 0 and the
  // curve's own descriptor now reads 16-bit in.
  seq->Invert();
  EXPECT_EQ(seq->Member(0), matrix.Get());
  EXPECT_EQ(seq->Desc().inType, 5);
  EXPECT_EQ(seq->Desc().outType, 3);
  EXPECT_EQ(curve->Desc().inType, 5);

  // Each tail holds a curve that can be inverted ahead of a member that cannot, a singular matrix
  // or a kind-3 converter. Invert must refuse before touching the curve: its input type and place
  // stay as they were.
  for (bool singular : {false, true}) {
    auto c = Gamma(d8, 2.2);
    auto tail = New<TNTransformSequence>();
    tail->Insert(c.Get(), 0);
    // The first two rows are equal, so the determinant is 0.
    if (singular) tail->Insert(Matrix(d16, {1, 1, 0, 1, 1, 0, 0, 0, 1}).Get(), 1);
    else tail->Insert(New<TNConverterTransform>(&d16, 3, nullptr, 0.0f, 0.0f).Get(), 1);
    EXPECT_EQ(StatusOf([&] { tail->Invert(); }), singular ? int{TN_SINGULAR_MATRIX} : int{TN_NOT_SUPPORTED});
    EXPECT_EQ(c->Desc().inType, 3) << "nothing inverted";
    EXPECT_EQ(tail->Member(0), c.Get());
  }
  // The same matrix object at two positions is refused, since inverting it in place would change
  // both positions at once.
  auto twice = New<TNTransformSequence>();
  twice->Insert(matrix.Get(), 0);
  twice->Insert(matrix.Get(), 1);
  EXPECT_EQ(StatusOf([&] { twice->Invert(); }), TN_NOT_SUPPORTED);
}

TEST_F(SequenceTest, MergesAndIdentities) {
  const TNTransformDesc d8 = Desc(3, 3, 3, 5, 8, 16), d16 = Desc(3, 3, 5, 5, 16, 16);
  auto seq = New<TNTransformSequence>();
  // Two curves, three matrices and an identity probe, expected to optimise to one curve and one
  // matrix.
  seq->Insert(Gamma(d8, 2.2).Get(), 0);
  seq->Insert(Gamma(d16, 0.8).Get(), 1);
  // No intermediate result clips, so the product gives the same colours.
  const std::vector<float> m2 = {0.6f, 0.3f, 0, 0, 1, 0, 0.2f, 0, 0.8f}, m3 = {0.5f, 0, 0, 0, 0.9f, 0, 0, 0, 1};
  seq->Insert(Matrix(d16, kMix).Get(), 2);
  seq->Insert(Matrix(d16, m2).Get(), 3);
  seq->Insert(Matrix(d16, m3).Get(), 4);
  auto identity = New<Probe>(d16);
  identity->identity = true;
  seq->Insert(identity.Get(), 5);

  // Channel c steps by c + 1 per sample and wraps at 256, so the three channels differ along the
  // row.
  Planes<std::uint8_t> in(3, 1, 256);
  for (int x = 0; x < 256; ++x)
    for (int c = 0; c < 3; ++c) in.At(c, 0, x) = static_cast<std::uint8_t>((x * (c + 1)) & 255);
  Planes<std::uint16_t> before(3, 1, 256), after(3, 1, 256);
  seq->Run(in.Rows(), before.Rows(), 1, 256);
  seq->Optimize();
  // ASSERT rather than EXPECT, because the casts below depend on these forms.
  ASSERT_EQ(seq->MemberCount(), 2);
  ASSERT_EQ(seq->MemberForm(0), TN_FORM_CURVE);
  ASSERT_EQ(seq->MemberForm(1), TN_FORM_MATRIX);
  // The merged curve is tabulated with one entry per 8-bit input code.
  EXPECT_EQ(static_cast<TNCurveTransform*>(seq->Member(0))->Curve(0)->count, 256u);
  // The third times the second times the first.
  const auto& m = *static_cast<TNMatrixTransform*>(seq->Member(1));
  // Expected coefficient: sum over k of m3[o][k] times (m2 times kMix)[k][q]. For o = q = 0: m2
  // times kMix in column 0 gives 0.51, 0.1 and 0.2, and m3's first row (0.5, 0, 0) gives 0.255.
  for (int o = 0; o < 3; ++o)
    for (int q = 0; q < 3; ++q) {
      double expect = 0;
      for (int k = 0; k < 3; ++k) {
        double inner = 0;
        for (int l = 0; l < 3; ++l) inner += m2[k * 3 + l] * kMix[l * 3 + q];
        expect += m3[o * 3 + k] * inner;
      }
      EXPECT_NEAR(m.Coefficient(o, q), expect, 1e-6);
    }
  seq->Run(in.Rows(), after.Rows(), 1, 256);
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < 256; ++x) EXPECT_NEAR(after.At(c, 0, x), before.At(c, 0, x), 2) << c << " " << x;

  // A sequence of only identities loses every member and returns to the empty descriptor with type
  // 10.
  auto only = New<TNTransformSequence>();
  only->Insert(identity.Get(), 0);
  only->Insert(identity.Get(), 1);
  only->Optimize();
  EXPECT_EQ(only->MemberCount(), 0) << "identities vanish";
  EXPECT_EQ(only->Desc().inType, 10);
}

TEST_F(SequenceTest, MergingKeepsTheShiftOfACurveWhosePrecisionWasReduced) {
  const TNTransformDesc d16 = Desc(1, 1, 5, 5, 16, 16);
  auto square = Gamma(d16, 2.0), root = Gamma(d16, 0.5);
  // Reducing the 16-bit curve to 15 bits records a shift of 1, which the merged curve must keep.
  square->ReduceTo(15);
  ASSERT_EQ(square->Shift(), 1);
  // The inputs cover both ends of the range and the pair 32767 / 32768, where dropping one bit of
  // precision changes the index.
  const std::uint16_t inputs[] = {0, 32767, 32768, 49152, 65535};
  Planes<std::uint16_t> in(1, 1, 5), between(1, 1, 5), inTurn(1, 1, 5), merged(1, 1, 5);
  for (int x = 0; x < 5; ++x) in.At(0, 0, x) = inputs[x];
  // The reference runs the two curves one after the other; the merged curve must match it exactly,
  // not only nearly.
  square->Run(in.Rows(), between.Rows(), 1, 5);
  root->Run(between.Rows(), inTurn.Rows(), 1, 5);

  auto seq = New<TNTransformSequence>();
  seq->Insert(square.Get(), 0);
  seq->Insert(root.Get(), 1);
  seq->Optimize();
  ASSERT_EQ(seq->MemberCount(), 1);
  ASSERT_EQ(seq->MemberForm(0), TN_FORM_CURVE);
  EXPECT_EQ(static_cast<TNCurveTransform*>(seq->Member(0))->Shift(), 1);
  seq->Run(in.Rows(), merged.Rows(), 1, 5);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(merged.At(0, 0, x), inTurn.At(0, 0, x)) << "input " << inputs[x];
}

TEST_F(SequenceTest, ConverterTablesMoveIntoTheCurveInFront) {
  const TNDensityParams film{2.0, 0.1, 1.0, 1.2};
  // xyz keeps 16-bit space 3; dens goes from 16-bit type 5 in space 3 to 12-bit type 4 in space 2,
  // which the kind-2 converter produces.
  const TNTransformDesc xyz = Desc(3, 3, 5, 5, 16, 16, 3, 3), dens = Desc(3, 3, 5, 4, 16, 12, 3, 2);
  auto converter = New<TNConverterTransform>(&dens, 2, &film, 0.0f, 0.0f);
  auto reference = New<TNConverterTransform>(&dens, 2, &film, 0.0f, 0.0f);
  auto seq = New<TNTransformSequence>();
  seq->Insert(Gamma(Desc(3, 3, 3, 5, 8, 16, 0, 3), 2.2).Get(), 0);
  seq->Insert(Gamma(xyz, 1.1).Get(), 1);
  seq->Insert(converter.Get(), 2);
  Planes<std::uint8_t> in(3, 1, 300);
  std::mt19937 rng(8);
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < 300; ++x) in.At(c, 0, x) = static_cast<std::uint8_t>(rng());
  Planes<std::uint16_t> before(3, 1, 300), after(3, 1, 300);
  seq->Run(in.Rows(), before.Rows(), 1, 300);
  // Optimising moves the converter's tables into the curves in front and merges those curves into
  // one, so three members become two.
  seq->Optimize();
  ASSERT_EQ(seq->MemberCount(), 2) << "the tables merged with the curves in front";
  EXPECT_EQ(seq->MemberForm(0), TN_FORM_CURVE);
  EXPECT_TRUE(converter->IsSplit());
  EXPECT_EQ(converter->TableSide(), 3);
  // Once split, the converter refuses new offsets with TN_NOT_SUPPORTED.
  EXPECT_EQ(StatusOf([&] { converter->SetOffsets(0, 0); }), TN_NOT_SUPPORTED);
  seq->Run(in.Rows(), after.Rows(), 1, 300);
  // 8-bit input reaches the 16-bit tables through one merged curve: the
  // codes are the same, the differences follow.
  EXPECT_TRUE(before == after);
  // The unused reference converter is split by hand; the new transform is adopted and read as a
  // sequence whose first member is a curve.
  TNRef<TNTransform> pair = TNRef<TNTransform>::Adopt(reference->SplitTables());
  ASSERT_TRUE(pair);
  EXPECT_EQ(static_cast<TNTransformSequence&>(*pair.Get()).MemberForm(0), TN_FORM_CURVE);
  // A second split of the same converter returns null, and kind 1 offers no split at all.
  EXPECT_EQ(reference->SplitTables(), nullptr) << "split once";
  auto kind1 = New<TNConverterTransform>(&dens, 1, &film, 0.0f, 0.0f);
  EXPECT_EQ(kind1->SplitTables(), nullptr);
}

TEST_F(SequenceTest, OptimiserSpansVariantsRampAndGrid) {
  // Converter first, matrix and curve last: bounds (1, 1), nothing replaced.
  const TNDensityParams film{2.0, 0.1, 1.0, 1.2};
  {
    // A kind-6 converter first, then probe, matrix and curve: the optimiser chooses no span (-1)
    // and leaves all four members.
    auto seq = New<TNTransformSequence>();
    const TNTransformDesc lab = Desc(3, 3, 5, 5, 16, 16);
    seq->Insert(New<TNConverterTransform>(&lab, 6, nullptr, 0.0f, 0.0f).Get(), 0);
    seq->Insert(New<Probe>(lab).Get(), 1);
    seq->Insert(Matrix(lab, kMix).Get(), 2);
    seq->Insert(Gamma(lab, 1.5).Get(), 3);
    TNTransformOptimizer opt(seq.Get());
    opt.Run();
    EXPECT_EQ(opt.ChosenFirst(), -1);
    EXPECT_EQ(seq->MemberCount(), 4);
  }
  struct Case {
    int type, bits;
    // Expected ramp values at samples 0, 1, 2, 254 and 255: each sample times 2^bits / 256, with
    // the last sample at the maximum. For 12 bits, 254 * 16 = 4064 and 255 gives 4095.
    std::vector<std::uint32_t> ramp;  // samples 0, 1, 2, 254, 255
  } cases[] = {{3, 8, {0, 1, 2, 254, 255}}, {5, 16, {0, 256, 512, 254 * 256, 65535}}, {5, 12, {0, 16, 32, 4064, 4095}}};
  for (const Case& c : cases) {
    const TNTransformDesc d = Desc(3, 3, c.type, c.type, c.bits, c.bits);
    std::vector<TNRef<Probe>> probes;
    auto seq = New<TNTransformSequence>();
    // Four probes in one type and width; the optimiser replaces members 1 and 2 with a table,
    // leaving three members.
    for (int k = 0; k < 4; ++k) {
      probes.push_back(New<Probe>(d));
      seq->Insert(probes.back().Get(), k);
    }
    TNTransformOptimizer opt(seq.Get());
    opt.Run();
    // Four pass-through members: every variant gives error 0, the first wins.
    EXPECT_EQ(opt.ChosenFirst(), 1);
    EXPECT_EQ(opt.ChosenLast(), 2);
    ASSERT_EQ(seq->MemberCount(), 3);
    EXPECT_EQ(seq->MemberForm(1), TN_FORM_LUT);
    // The table builder's last run gave member 1 the grid on input 2; the
    // reference run gave member 0 the ramp on every input.
    const Probe& p0 = *probes[0].Get();
    const Probe& p1 = *probes[1].Get();
    // The grid on input 2 has 17 points: x * top / 16 for x below 16, then top - 1. For 8 bits
    // that is 0, 16, ..., 240, 255.
    const std::uint32_t top = 1u << c.bits;
    for (int x = 0; x < 16; ++x) EXPECT_EQ(p1.At(p1.last[2], x), std::uint32_t(x) * (top / 16)) << c.bits;
    EXPECT_EQ(p1.At(p1.last[2], 16), top - 1);
    const std::uint32_t at[5] = {0, 1, 2, 254, 255};
    // Member 0's first run received the ramp on all three channels.
    for (int ch = 0; ch < 3; ++ch)
      for (int k = 0; k < 5; ++k) EXPECT_EQ(p0.At(p0.first[ch], at[k]), c.ramp[k]) << c.bits << " sample " << at[k];
  }
  // A sequence with a member in printer density is never handed over.
  {
    const TNTransformDesc xyz = Desc(3, 3, 5, 5, 16, 16), dens = Desc(3, 3, 5, 4, 16, 12, 10, 2);
    auto seq = New<TNTransformSequence>();
    seq->Insert(New<Probe>(Desc(3, 3, 3, 5, 8, 16)).Get(), 0);
    seq->Insert(Matrix(xyz, kMix).Get(), 1);
    seq->Insert(New<Probe>(xyz).Get(), 2);
    seq->Insert(New<TNConverterTransform>(&dens, 2, &film, 0.0f, 0.0f).Get(), 3);
    // The kind-2 converter outputs space 2 from input space 10; with it present, Optimize keeps
    // all four members and builds no table.
    seq->Optimize();
    EXPECT_EQ(seq->MemberCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_NE(seq->MemberForm(i), TN_FORM_LUT);
  }
}

TEST_F(SequenceTest, TransformsRefuseCopiesAndTheOptimiserCopiesShareTheSequence) {
  const TNDensityParams film{2.0, 0.1, 1.0, 1.2};
  const TNTransformDesc d16 = Desc(3, 3, 5, 5, 16, 16);
  auto lut = MakeLut(d16, 5, [](int, int a, int, int) { return std::uint16_t(a); });
  lut->Build(17);
  const TNRef<TNTransform> forms[] = {
      TNRef<TNTransform>(Gamma(d16, 2.2).Get()),
      TNRef<TNTransform>(Matrix(d16, kMix).Get()),
      TNRef<TNTransform>(lut.Get()),
      TNRef<TNTransform>(New<TNTransformSequence>().Get()),
      TNRef<TNTransform>(New<TNDensityTransform>(&d16, 0, film).Get()),
      TNRef<TNTransform>(New<TNConverterTransform>(&d16, 3, nullptr, 0.0f, 0.0f).Get()),
  };
  // The live object count is taken once; a refused Clone must leave it unchanged, so no partial
  // copy survives.
  const std::int32_t live = TNObject::LiveCount;
  for (const auto& t : forms) {
    // Every transform form, the sequence included, refuses Clone with TN_NOT_SUPPORTED.
    EXPECT_EQ(StatusOf([&] { t->Clone(); }), TN_NOT_SUPPORTED) << "form " << t->FormCode();
    EXPECT_EQ(TNObject::LiveCount, live);
  }

  auto seq = New<TNTransformSequence>();
  for (int k = 0; k < 4; ++k) seq->Insert(New<Probe>(d16).Get(), k);
  TNTransformOptimizer opt(seq.Get());
  // The optimiser itself can be cloned; the copy is released with TNObject::Destroy below.
  TNObject* copy = opt.Clone();
  EXPECT_EQ(copy->ClassId(), 0x402a);
  // Running the copy shortens the original sequence from four members to three, so the copy works
  // on the same sequence, not a duplicate.
  static_cast<TNTransformOptimizer*>(copy)->Run();
  EXPECT_EQ(seq->MemberCount(), 3) << "the copy optimised the same sequence";
  TNObject::Destroy(copy);
}

TEST_F(SequenceTest, OptimisedSequenceStaysCloseToTheOriginal) {
  const TNTransformDesc d8 = Desc(3, 3, 3, 5, 8, 16), d16 = Desc(3, 3, 5, 5, 16, 16), out8 = Desc(3, 3, 5, 3, 16, 8);
  // Two independent, identical sequences, one optimised and one left as built, so their outputs
  // can be compared on the same input.
  auto build = [&] {
    auto seq = New<TNTransformSequence>();
    seq->Insert(Gamma(d8, 2.2).Get(), 0);
    seq->Insert(Matrix(d16, kMix).Get(), 1);
    // The probes sit between the curves and matrices so they cannot merge with each other, leaving
    // the optimiser a span to replace with a table.
    seq->Insert(New<Probe>(d16).Get(), 2);  // keeps the curves and matrices apart
    seq->Insert(Gamma(d16, 0.45).Get(), 3);
    seq->Insert(New<Probe>(d16).Get(), 4);
    seq->Insert(Gamma(out8, 1.0).Get(), 5);
    return seq;
  };
  auto plain = build();
  auto optimised = build();
  optimised->Optimize();
  bool table = false;
  for (int i = 0; i < optimised->MemberCount(); ++i) table = table || optimised->MemberForm(i) == TN_FORM_LUT;
  // At least one member must be a table, or the comparison below would not test one.
  EXPECT_TRUE(table);
  // A 17^3 grid of 8-bit colours and the gray ramp.
  std::vector<std::array<int, 3>> colours;
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b) colours.push_back({std::min(r * 16, 255), std::min(g * 16, 255), std::min(b * 16, 255)});
  for (int v = 0; v < 256; ++v) colours.push_back({v, v, v});
  const int n = static_cast<int>(colours.size());
  Planes<std::uint8_t> in(3, 1, n), a(3, 1, n), b(3, 1, n);
  for (int x = 0; x < n; ++x)
    for (int c = 0; c < 3; ++c) in.At(c, 0, x) = static_cast<std::uint8_t>(colours[x][c]);
  plain->Run(in.Rows(), a.Rows(), 1, n);
  optimised->Run(in.Rows(), b.Rows(), 1, n);
  int worst = 0;
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < n; ++x) worst = std::max(worst, std::abs(int(a.At(c, 0, x)) - int(b.At(c, 0, x))));
  std::printf("optimised against plain: within %d 8-bit codes\n", worst);
  EXPECT_LE(worst, 3);
}

// 8-bit RGB to 12-bit printer density through a table and converter kind 2.
TNRef<TNTransformSequence> DensitySequence() {
  const TNDensityParams film{2.0, 0.1, 1.0, 1.2};
  const TNTransformDesc rgb = Desc(3, 3, 3, 5, 8, 16, 0, 3), dens = Desc(3, 3, 5, 4, 16, 12, 3, 2);
  // Each grid output is a weighted sum of the indices a, b and c times 4096, truncated and capped
  // at 32768. For o = 1, a = 1 and b = c = 0 it is 4096 * 0.3 = 1228.8, giving 1228.
  auto lut = MakeLut(rgb, 9, [](int o, int a, int b, int c) {
    return static_cast<std::uint16_t>(std::min(32768.0, 4096.0 * (a * (o == 0 ? 0.5 : 0.3) + b * 0.4 + c * (o == 2 ? 0.5 : 0.2))));
  });
  lut->Build(17);
  auto seq = New<TNTransformSequence>();
  seq->Insert(lut.Get(), 0);
  seq->Insert(New<TNConverterTransform>(&dens, 2, &film, 0.0f, 0.0f).Get(), 1);
  return seq;
}

// Channel-major planes at index (c * h + y) * w + x. The photo form is a smooth ramp plus noise 0
// to 2, for example x = 14, c = 1, y = 6 gives 4 + 2 plus noise; otherwise every byte is random.
// The seed is fixed, so each call gives the same image.
std::vector<std::uint8_t> PhotoOrRandom(bool photo, int w, int h) {
  std::vector<std::uint8_t> img(3 * w * h);
  std::mt19937 rng(12);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        img[(c * h + y) * w + x] = static_cast<std::uint8_t>(photo ? (x * (c + 1) / 7 + y / 3 + rng() % 3) & 255 : rng());
  return img;
}

TEST_F(SequenceTest, CacheGivesTheSequencesResults) {
  const int w = 333, h = 40;
  // 2 images times 3 masks times 2 cache sizes times SIMD on or off: 24 runs.
  for (bool photo : {true, false})
    for (std::uint32_t mask : {0xFFFFu, 0xFEFEu, 0xFCFCu})
      for (std::int64_t size : {std::int64_t{1} << 13, std::int64_t{1} << 25})
        for (bool simd : {true, false}) {
          SCOPED_TRACE(testing::Message() << "photo " << photo << " mask " << std::hex << mask << std::dec << " size "
                                          << size << " simd " << simd);
          TNSetMMX(simd);
          TNSetColorCacheMask(mask);
          TNSetColorCacheSize(size);
          const std::vector<std::uint8_t> img = PhotoOrRandom(photo, w, h);
          Planes<std::uint8_t> in(3, h, w), masked(3, h, w);
          for (int c = 0; c < 3; ++c)
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) {
                in.At(c, y, x) = img[(c * h + y) * w + x];
                // The cache answers a colour with its masked components.
                masked.At(c, y, x) = static_cast<std::uint8_t>(in.At(c, y, x) & mask & 0xFF);
              }
          auto seq = DensitySequence();
          // Mode 1 makes Prepare attach a cache and mode 2 makes it build none, so the same
          // sequence gives the cached and uncached results.
          TNSetColorCacheMode(1);
          seq->Prepare(w);
          ASSERT_TRUE(seq->HasCache());
          Planes<std::uint16_t> cached(3, h, w), plain(3, h, w);
          seq->Run(in.Rows(), cached.Rows(), h, w);
          seq->Release();
          TNSetColorCacheMode(2);
          seq->Prepare(w);
          ASSERT_FALSE(seq->HasCache());
          // The uncached run gets the masked input, the colours the cache keys on, so both runs
          // should map the same colours.
          seq->Run(masked.Rows(), plain.Rows(), h, w);
          seq->Release();
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              ASSERT_EQ(cached.At(0, y, x), plain.At(0, y, x)) << x << "," << y;
              // Channel 0 must match exactly; channels 1 and 2 match the uncached value with its
              // two low bits cleared.
              for (int c = 1; c < 3; ++c) ASSERT_EQ(cached.At(c, y, x), plain.At(c, y, x) & 0xFFFC) << c;
            }
        }
}

TEST_F(SequenceTest, CacheQualificationAdviceAndRowLengths) {
  auto seq = DensitySequence();
  // Mode 0 leaves the decision to advice: with SIMD on and the full key, AdviseCache says no.
  TNSetColorCacheMode(0);
  TNSetMMX(true);
  EXPECT_FALSE(seq->AdviseCache()) << "SIMD members and the full key";
  TNSetMMX(false);
  EXPECT_TRUE(seq->AdviseCache()) << "a table member without SIMD";
  TNSetColorCacheMask(0xFEFE);
  TNSetMMX(true);
  EXPECT_TRUE(seq->AdviseCache()) << "a coarse key";
  TNSetColorCacheMask(0xFFFF);
  // With mode 0, SIMD on and the full mask again, Prepare attaches no cache, in line with the
  // advice.
  seq->Prepare(100);
  EXPECT_FALSE(seq->HasCache());
  TNSetColorCacheMode(1);
  seq->Prepare(100);
  EXPECT_TRUE(seq->HasCache());
  seq->Prepare(100);  // a second Prepare replaces the cache
  // Another row length than prepared re-sizes the batch.
  Planes<std::uint8_t> in(3, 2, 250);
  Planes<std::uint16_t> a(3, 2, 250), b(3, 2, 250);
  std::mt19937 rng(1);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 250; ++x) in.At(c, y, x) = static_cast<std::uint8_t>(rng());
  seq->Run(in.Rows(), a.Rows(), 2, 250);
  seq->Release();
  TNSetColorCacheMode(2);
  // In mode 2 after Release the run is uncached, giving the reference for the cached run above.
  seq->Run(in.Rows(), b.Rows(), 2, 250);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 250; ++x) EXPECT_EQ(a.At(1, y, x), b.At(1, y, x) & 0xFFFC);

  // Only 8-bit RGB input to printer density output qualifies.
  TNSetColorCacheMode(1);
  // Types 5 and 5 with 8 and 12 bits: 8-bit values in 16-bit samples, which does not qualify for
  // the cache.
  const TNTransformDesc d16 = Desc(3, 3, 5, 5, 8, 12);
  auto other = New<TNTransformSequence>();
  other->Insert(New<Probe>(d16).Get(), 0);
  other->Prepare(10);
  EXPECT_FALSE(other->HasCache()) << "8 bits held in 16-bit samples";
}

TEST_F(SequenceTest, StreamsWithEveryFormAndDamagedOnes) {
  const TNDensityParams film{2.0, 0.1, 1.0, 1.2};
  const TNTransformDesc d16 = Desc(3, 3, 5, 5, 16, 16);
  // One member of each form: curve, matrix, table, converters of kinds 3, 6 and 2, and a density
  // transform.
  auto seq = New<TNTransformSequence>();
  seq->Insert(Gamma(Desc(3, 3, 3, 5, 8, 16), 2.2).Get(), 0);
  seq->Insert(Matrix(d16, kMix).Get(), 1);
  auto lut = MakeLut(d16, 5, [](int o, int a, int b, int c) { return std::uint16_t((a * 9000 + b * 4000 + c * 2000 + o * 100) & 0xFFFF); });
  lut->Build(17);
  seq->Insert(lut.Get(), 2);
  seq->Insert(New<TNConverterTransform>(&d16, 3, nullptr, 0.0f, 0.0f).Get(), 3);
  seq->Insert(New<TNConverterTransform>(&d16, 6, nullptr, 0.0f, 0.0f).Get(), 4);
  seq->Insert(New<TNDensityTransform>(&d16, 0, film).Get(), 5);
  seq->Insert(New<TNConverterTransform>(&d16, 2, &film, 0.0f, 0.0f).Get(), 6);
  const std::vector<std::uint8_t> bytes = StreamOf(*seq.Get());
  TNRef<TNTransform> back = TNRef<TNTransform>::Adopt(ReadStream(bytes));
  ASSERT_TRUE(back);
  // Writing what was read must give back the same bytes, and the read copy must compute the same
  // outputs.
  EXPECT_EQ(StreamOf(*back.Get()), bytes);
  Planes<std::uint8_t> in(3, 1, 400);
  Planes<std::uint16_t> a(3, 1, 400), b(3, 1, 400);
  std::mt19937 rng(6);
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < 400; ++x) in.At(c, 0, x) = static_cast<std::uint8_t>(rng());
  seq->Run(in.Rows(), a.Rows(), 1, 400);
  back->Run(in.Rows(), b.Rows(), 1, 400);
  EXPECT_TRUE(a == b);

  // A density member cut short: the sequence answers its 20 and writes
  // nothing after it.
  auto cut = New<TNTransformSequence>();
  cut->Insert(New<TNDensityTransform>(&d16, 0, film).Get(), 0);
  cut->Insert(Matrix(d16, kMix).Get(), 1);
  const std::size_t whole = StreamOf(*cut.Get()).size();
  // At the full length Write returns 0; cut shorter it returns TN_SWAP_HEADER_WRITE. In both cases
  // the stream has taken exactly cutAt bytes.
  for (const std::size_t cutAt : {std::size_t{36 + 60}, whole}) {
    tnkit::ShortStream s(cutAt);
    EXPECT_EQ(cut->Write(s.Get()), cutAt == whole ? 0 : TN_SWAP_HEADER_WRITE) << cutAt;
    EXPECT_EQ(s.Taken(), cutAt);
  }

  // Damaged: a short two-member sequence of curves.
  auto small = New<TNTransformSequence>();
  auto g1 = Gamma(Desc(3, 3, 3, 3, 8, 8), 2.2);
  small->Insert(g1.Get(), 0);
  small->Insert(Gamma(Desc(3, 3, 3, 3, 8, 8), 0.5).Get(), 1);
  const std::vector<std::uint8_t> good = StreamOf(*small.Get());
  // Offset of the second member: the sequence's leading 36 bytes plus the first curve's whole
  // stream.
  const std::size_t member2 = 36 + StreamOf(*g1.Get()).size();
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    int status, detail;
  } cases[] = {
      {"huge count", [](auto& b) { PutLE32At(b, 32, 0x7FFFFFFF); }, 66, 203},
      {"count beyond the bytes", [](auto& b) { PutLE32At(b, 32, 1000); }, 66, 203},
      {"nested sequence", [&](auto& b) {
         // The leading 36 bytes of the good stream, with their count at offset 32 set to 1, are
         // inserted as a sequence inside the sequence.
         std::vector<std::uint8_t> nest(good.begin(), good.begin() + 36);
         PutLE32At(nest, 32, 1);
         b.insert(b.begin() + 36, nest.begin(), nest.end());
       }, 66, 203},
      {"member of 9 channels", [&](auto& b) { b[member2] = 9; b[member2 + 1] = 9; }, 66, 203},
      {"members do not fit", [&](auto& b) { PutLE32At(b, member2 + 4, 5); PutLE32At(b, member2 + 8, 5); }, 66, 203},
      {"outer side", [](auto& b) { b[1] = 2; }, 66, 203},
      {"unknown member form", [&](auto& b) { PutLE32At(b, member2 + 24, 9); }, 19, 204},
      {"cut", [](auto& b) { b.resize(b.size() - 10); }, 66, 204},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes2 = good;
    c.damage(bytes2);
    // The last error is cleared first so the detail read back comes from this read alone.
    TNLastError::Clear();
    int detail = 0;
    EXPECT_EQ(StatusAndDetail([&] {
                // If a damaged stream were accepted, the result is released so the loop leaks
                // nothing.
                if (TNTransform* t = ReadStream(bytes2)) TNRefObject::Release(t);
              }, &detail),
              c.status)
        << c.what;
    EXPECT_EQ(detail, c.detail) << c.what;
  }
}

}  // namespace

// The colour options file switches optimisation off; a malformed one stops it.
#include "foundation/data_root_fixture.h"

namespace {

class SequenceOptionsTest : public DataRootTest {};

TEST_F(SequenceOptionsTest, OptionsFileDecidesOnOptimisation) {
  // The options file lives under the imaging data root; each WriteFile replaces it before the next
  // Optimize.
  const std::string path = std::string(kImaging) + "clropt.dat";
  const TNTransformDesc d = Desc(3, 3, 3, 3, 8, 8);
  auto seq = New<TNTransformSequence>();
  seq->Insert(Gamma(d, 2.2).Get(), 0);
  seq->Insert(Gamma(d, 0.5).Get(), 1);
  // A first field of N switches optimisation off: both curves stay.
  WriteFile(path, "N,N,N,N\n0,0,0,0\n0\n4\n");
  seq->Optimize();
  EXPECT_EQ(seq->MemberCount(), 2) << "optimisation off";
  // The only difference from the line at 621 is the spaces after the commas; with them Optimize
  // fails with status 225 and changes nothing.
  WriteFile(path, "Y, N, N, N\n0,0,0,0\n0\n4\n");
  EXPECT_EQ(StatusOf([&] { seq->Optimize(); }), 225);
  EXPECT_EQ(seq->MemberCount(), 2);
  WriteFile(path, "Y,N,N,N\n0,0,0,0\n0\n4\n");
  // With the file well formed and the first field Y, the two 8-bit curves merge into one.
  seq->Optimize();
  EXPECT_EQ(seq->MemberCount(), 1);
}

}  // namespace
