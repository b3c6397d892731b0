// Curve arithmetic and the matrix/TRC and grey stage builders.
#include <cmath>

#include "color/icc/matrix_curves.h"
#include "color/icc/profile.h"
#include "icc_fixture.h"

namespace {

using namespace ctkit::icc;
using icctest::Bytes;
using icctest::LeakCheck;
using iccgen::Sig;

// The returned CurvePtr owns the curve, so tests pass get() to the functions under test and free
// nothing by hand. MakeCurve({0, 65535}) is the shortest identity curve and serves as the neutral
// input throughout these tests.
CurvePtr MakeCurve(std::initializer_list<std::uint16_t> e) {
  CurvePtr c(CurveNew(static_cast<std::int32_t>(e.size())));
  std::copy(e.begin(), e.end(), c->entries());
  return c;
}

TEST(CurveArithmetic, InvertingTheIdentityStoresTheLastProbe) {
  // Declared ahead of the curves so that it is destroyed after them; put later, it would still see
  // live allocations at its end.
  LeakCheck leaks;
  CurvePtr id = MakeCurve({0, 65535});
  CurvePtr inv(CurveInvert(256, id.get()));
  ASSERT_TRUE(inv);
  // An exact inverse would hold i * 257, that is 0, 257, 514, 771, 1028. The search ends on a
  // probe up to 2 away from that, and these exact values are pinned, so a more accurate search
  // would fail here.
  const std::uint16_t expected[] = {2, 258, 514, 772, 1030};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(inv->entries()[i], expected[i]) << i;
  EXPECT_EQ(inv->entries()[255], 65535);
  // One entry cannot span a range, so a length of 1 is refused with null.
  EXPECT_EQ(CurveInvert(1, id.get()), nullptr);
}

TEST(CurveArithmetic, CurveValueInterpolatesAndHitsTheEnds) {
  CurvePtr c = MakeCurve({100, 200, 1000});
  // An input maps to position v * 2 / 65535 in a three-entry curve, so 0 and 65535 land exactly on
  // the first and last entries.
  EXPECT_EQ(CurveValue(c.get(), 0), 100);
  EXPECT_EQ(CurveValue(c.get(), 65535), 1000);
  // 32768 → p = 1.0000153, between 200 and 1000.
  EXPECT_EQ(CurveValue(c.get(), 32768), 200);
  // p = 16384 * 2 / 65535 = 0.5000076, halfway between 100 and 200: 150.0008, stored as 150.
  EXPECT_EQ(CurveValue(c.get(), 16384), 150);
}

TEST(CurveArithmetic, ScaleTruncatesAndClamps) {
  LeakCheck leaks;
  CurvePtr c = MakeCurve({0, 3, 65535});
  // The factor is 16.16 fixed point, so 32768 is 0.5: 3 becomes 1.5 and is cut to 1, 65535 becomes
  // 32767.5 and is cut to 32767.
  CurvePtr half(CurveScale(c.get(), 32768));
  EXPECT_EQ(half->entries()[1], 1);
  EXPECT_EQ(half->entries()[2], 32767);
  // 131072 is 2.0, and 131070 does not fit 16 bits, so it stops at 65535 instead of wrapping. The
  // factor -1.0 below stops at 0 in the same way.
  CurvePtr twice(CurveScale(c.get(), 131072));
  EXPECT_EQ(twice->entries()[2], 65535);
  CurvePtr negative(CurveScale(c.get(), -65536));
  EXPECT_EQ(negative->entries()[2], 0);
}

TEST(CurveArithmetic, ComposeWithTheIdentityIsCloseToTheCurve) {
  LeakCheck leaks;
  CurvePtr gamma(CurveGamma(256, 2.2));
  CurvePtr id = MakeCurve({0, 65535});
  CurvePtr composed(CurveCompose(gamma.get(), id.get()));
  ASSERT_TRUE(composed);
  // The result keeps the 256 entries of the gamma curve, not the two of the identity.
  EXPECT_EQ(composed->count, 256);
  for (int i = 0; i < 256; ++i) {
    EXPECT_NEAR(composed->entries()[i], gamma->entries()[i], 2) << i;
  }
}

TEST(MatrixInverse, GaussJordanWithPivotingAndSingularRefusal) {
  // Row-major. The first pivot is 0, so elimination without an exchange would divide by zero.
  const double m[9] = {0, 2, 0, 1, 0, 0, 0, 0, 4};  // needs a row exchange
  double inv[9];
  ASSERT_TRUE(InvertMatrix3(m, inv));
  const double expected[9] = {0, 1, 0, 0.5, 0, 0, 0, 0, 0.25};
  for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(inv[k], expected[k]);
  // The second row is twice the first, so no pivot is left for one column and the function returns
  // false.
  const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  EXPECT_FALSE(InvertMatrix3(singular, inv));
}

TEST(MatrixCurvesRecord, FlagsAndFixedPointMatrix) {
  LeakCheck leaks;
  CurvePtr id = MakeCurve({0, 65535});
  IccCurve* const ids[3] = {id.get(), id.get(), id.get()};
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The direction is passed in, while the matrix and curve flags follow from the content: identity
  // values set neither, which lets later code skip both steps.
  MatrixCurvesPtr plain(MatrixCurvesNew(identity, ids, kMcToPcs));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->flags, kMcToPcs);
  EXPECT_EQ(plain->matrix[0], 65536);
  EXPECT_EQ(plain->curveParams.lastIndex, 1);

  // The 1.000001 still stores as 65536 after rounding; it is 0.5 and -0.25 that make this a real
  // matrix. The 3 passed with the direction adds nothing beyond the matrix and curve flags.
  const double m[9] = {0.5, -0.25, 0, 0, 1.000001, 0, 0, 0, 1};
  CurvePtr gamma(CurveGamma(256, 2.0));
  IccCurve* const mixed[3] = {gamma.get(), id.get(), gamma.get()};
  MatrixCurvesPtr r(MatrixCurvesNew(m, mixed, kMcFromPcs | 3));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->flags, kMcFromPcs | kMcMatrix | kMcCurves);
  EXPECT_EQ(r->matrix[0], 32768);
  EXPECT_EQ(r->matrix[1], -16383);  // trunc(-16384 + 0.5): toward zero
  // A curve of another length is resampled to the first curve's 256 entries.
  EXPECT_EQ(r->curveParams.points, 256u);
  EXPECT_EQ(r->curves[1][0], 0);
  // Entry 128 of a 256-entry identity is 128 * 257 = 32896.
  EXPECT_EQ(r->curves[1][128], 32896);
  EXPECT_EQ(r->curves[1][255], 65535);

  // 40000 * 65536 = 2621440000 is past the signed 32-bit maximum of 2147483647, so the record is
  // refused rather than wrapped.
  const double tooBig[9] = {40000, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(MatrixCurvesNew(tooBig, ids, kMcToPcs), nullptr);
  MatrixCurvesPtr noMatrix(MatrixCurvesNewNoMatrix(ids, kMcCombined));
  ASSERT_TRUE(noMatrix);
  EXPECT_EQ(noMatrix->flags, kMcCombined);
  // Without a matrix the middle diagonal entry is 0, not 65536. The matrix may therefore be
  // applied only when kMcMatrix is set.
  EXPECT_EQ(noMatrix->matrix[4], 0);
  MatrixCurvesRelease(nullptr);
}

// The transform only borrows the profiles. It is a plain local that is not handed to
// IccTransformRelease, so each test wraps the records that the stage builders store in it.
IccTransform MakeSides(IccProfile* source, IccProfile* destination) {
  IccTransform t{};
  t.sourceProfile = source;
  t.destinationProfile = destination;
  t.sourceFormat = t.destinationFormat = PF_RGB_8;
  return t;
}

TEST(MatrixStages, IdentityProfileGivesDirectionOnly) {
  LeakCheck leaks;
  const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Bytes bytes = icctest::MatrixProfile(identity, {});
  ProfilePtr p(IccProfileOpenMemory(bytes.data(), bytes.size()));
  IccTransform t = MakeSides(p.get(), p.get());
  bool gray = false;
  ASSERT_TRUE(BuildInputMatrixStage(&t, &gray));
  MatrixCurvesPtr in(t.inputMatrixCurves);
  EXPECT_EQ(in->flags, kMcToPcs);
  EXPECT_FALSE(gray);
}

TEST(MatrixStages, SingularDestinationMatrixFailsTheOutputStage) {
  LeakCheck leaks;
  // The first two colorant columns are equal, so the matrix has no inverse. The output stage and
  // the direct RGB link both need that inverse and must fail.
  const double singular[3][3] = {{0.4, 0.4, 0.1}, {0.2, 0.2, 0.1}, {0.0, 0.0, 0.7}};
  const Bytes bytes = icctest::MatrixProfile(singular, {});
  ProfilePtr p(IccProfileOpenMemory(bytes.data(), bytes.size()));
  IccTransform t = MakeSides(p.get(), p.get());
  EXPECT_FALSE(BuildOutputMatrixStage(&t, nullptr));
  EXPECT_EQ(t.outputMatrixCurves, nullptr);
  EXPECT_FALSE(BuildRgbMatrixLink(&t));
}

TEST(MatrixStages, MissingTrcOrColorantFailsAndFreesWhatItRead) {
  LeakCheck leaks;
  Bytes bytes = icctest::SimpleRgbProfile(256);
  // The directory starts at 132, after the 128-byte header and the 4-byte count, with 12 bytes per
  // entry. Entry 6 loses its signature, so the lookup of that curve finds nothing.
  icctest::Put32(bytes, 132 + 12 * 6, Sig("xTRC"));  // the bTRC entry
  ProfilePtr p(IccProfileOpenMemory(bytes.data(), bytes.size()));
  IccTransform t = MakeSides(p.get(), p.get());
  EXPECT_FALSE(BuildInputMatrixStage(&t, nullptr));
  EXPECT_FALSE(BuildOutputMatrixStage(&t, nullptr));
  EXPECT_FALSE(BuildRgbMatrixLink(&t));
}

TEST(GrayStage, SourceScalesForwardDestinationInverts) {
  LeakCheck leaks;
  CurvePtr g(CurveGamma(256, 1.8));
  const Bytes bytes = icctest::GrayProfile(std::vector<std::uint16_t>(g->entries(), g->entries() + 256), Sig("XYZ "));
  ProfilePtr p(IccProfileOpenMemory(bytes.data(), bytes.size()));
  IccTransform t = MakeSides(p.get(), p.get());
  bool gray = false;
  ASSERT_TRUE(BuildInputMatrixStage(&t, &gray));
  MatrixCurvesPtr in(t.inputMatrixCurves);
  EXPECT_TRUE(gray);
  EXPECT_EQ(in->flags, kMcToPcs | kMcCurves);
  // Scaled by the header illuminant: X 0xF6D6 / 65536, Y 1, Z 0xD32D / 65536.
  for (int k : {0, 100, 255}) {
    // The product is cut, not rounded: the last entry gives 65535 * 63190 / 65536 = 63189.04,
    // stored as 63189. The 64-bit operand keeps the product from overflowing 32 bits.
    EXPECT_EQ(in->curves[0][k], std::int64_t{g->entries()[k]} * 0xF6D6 / 65536);
    EXPECT_EQ(in->curves[1][k], g->entries()[k]);
    EXPECT_EQ(in->curves[2][k], std::int64_t{g->entries()[k]} * 0xD32D / 65536);
  }
  // Cleared so that the output builder has to set it itself.
  gray = false;
  ASSERT_TRUE(BuildOutputMatrixStage(&t, &gray));
  MatrixCurvesPtr out(t.outputMatrixCurves);
  EXPECT_TRUE(gray);
  EXPECT_EQ(out->flags & kMcCombined, kMcFromPcs);
  EXPECT_EQ(out->flags & kMcMatrix, 0u);
  // The destination holds the inverse of the scaled Y curve.
  CurvePtr y(CurveScale(g.get(), 65536));
  // A factor of 65536 is 1.0, so the curve inverted here has the same values as g.
  CurvePtr expected(CurveInvert(256, y.get()));
  for (int k = 0; k < 256; ++k) ASSERT_EQ(out->curves[1][k], expected->entries()[k]) << k;
  // Shows the direction apart from the exact table: at 64 / 255 the forward curve is near 0.08 of
  // full scale and the inverse near 0.46.
  EXPECT_GT(out->curves[1][64], in->curves[1][64]);
}

}  // namespace
