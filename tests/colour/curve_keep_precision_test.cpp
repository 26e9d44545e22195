// With keep-precision on (it stays on for the life of the process, so this
// program runs alone) curves keep their input precision.
#include <gtest/gtest.h>

#include "colour/tn_coloroptions.h"
#include "colour/tn_curvetransform.h"
#include "foundation/foundation_fixture.h"
#include "transform_kit.h"

namespace {

using KeepPrecisionTest = FoundationTest;

TEST_F(KeepPrecisionTest, CurvesKeepTheirInputBits) {
  TNSetKeepLutPrecision();
  const TNTransformDesc d = Desc(1, 1, 5, 5, 16, 12);
  auto t = TNRef<TNCurveTransform>::Adopt(new TNCurveTransform(&d));
  t->SetCurve(TNNewCurve(0, 5), 0);
  t->Build();
  t->ReducePrecision();
  EXPECT_EQ(t->Desc().inBits, 16);
  EXPECT_EQ(t->Shift(), 0);
  EXPECT_EQ(t->Curve(0)->count, 65536u);
}

}  // namespace
