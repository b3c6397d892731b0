// Building, creating, running and releasing transforms.
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "builtin_profiles.h"
#include "color/icc/build.h"
#include "color/icc/eval.h"
#include "color/icc/kept_grids.h"
#include "color/icc/matrix_curves.h"
#include "color/icc/profile.h"
#include "color/icc/profile_resources.h"
#include "ctkit/icc.h"
#include "host_diagnostics.h"
#include "icc_fixture.h"
#include "platform/platform.h"
#include "runtime/resources.h"

namespace {

using namespace ctkit::icc;
using icctest::Bytes;
using icctest::LeakCheck;
using iccgen::Sig;

// Lets a unique_ptr own a transform, so a failed ASSERT that returns early still releases it.
struct Releaser {
  void operator()(IccTransform* t) const { IccTransformRelease(t); }
};
using TransformPtr = std::unique_ptr<IccTransform, Releaser>;

// Copies a built-in profile on first use and returns the same object afterwards. The cache is
// never resized, so the reference and its data pointer stay valid for the rest of the run. Slots
// are indexed by id - 100, so an id has to lie between 100 and 355; an id that is not in the list
// gives an empty array.
const Bytes& Builtin(std::uint32_t id) {
  static std::vector<Bytes> cache(256);
  if (cache[id - 100].empty()) {
    for (const auto& p : ctkit::builtin::kBuiltinProfiles) {
      if (p.id == id) cache[id - 100].assign(p.data, p.data + p.size);
    }
  }
  return cache[id - 100];
}

// Creates a transform from profiles in memory. An empty dst is passed as a null block of size 0,
// which makes the library use its built-in destination profile. The 1 after the illuminant says
// that the caller supplies profiles; with 0, as in later tests, both sides are built in.
TransformPtr FromBlocks(std::uint32_t sf, std::uint32_t df, const Bytes& src, const Bytes& dst,
                        std::int32_t* status, std::int32_t illuminant = 50) {
  return TransformPtr(IccTransformCreate(sf, df, illuminant, 1, nullptr, nullptr, src.data(),
                                         dst.empty() ? nullptr : dst.data(),
                                         static_cast<std::uint32_t>(src.size()),
                                         static_cast<std::uint32_t>(dst.size()), status));
}

// A power curve as 16-bit entries, rounded to nearest, where CurveGamma floors. n must be at least
// 2, because the step divides by n - 1.
std::vector<std::uint16_t> GammaTable(double g, int n = 1024) {
  std::vector<std::uint16_t> t(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) t[k] = static_cast<std::uint16_t>(std::lround(std::pow(k / double(n - 1), g) * 65535));
  return t;
}

// Rows are X, Y, Z and columns are red, green, blue, adapted to D50 like the table below.
constexpr double kSrgb[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                                {0.2225045, 0.7168786, 0.0606169},
                                {0.0139322, 0.0971045, 0.7141733}};
// Adobe-RGB-compatible primaries adapted to D50.
constexpr double kWide[3][3] = {{0.6097559, 0.2052401, 0.1492240},
                                {0.3111242, 0.6256560, 0.0632197},
                                {0.0194811, 0.0608902, 0.7448387}};

// Registers the built-in profiles around each test. The registry is shared by the process and one
// test empties it, so TearDown restores it even after a failed ASSERT has left the test early.
class Transforms : public ::testing::Test {
 protected:
  void SetUp() override { icctest::RegisterBuiltins(); }
  void TearDown() override { icctest::RegisterBuiltins(); }
};

TEST_F(Transforms, ColourSpaceCheckedForTheFourFormatsOnly) {
  LeakCheck leaks;
  const Bytes gray = icctest::GrayProfile(GammaTable(2.2, 256), Sig("XYZ "));
  const Bytes &rgb = Builtin(105), &lab = Builtin(106), &cmyk = Builtin(107);
  struct Case {
    const char* name;
    std::uint32_t sourceFormat, destinationFormat;
    // References avoid copying whole profiles. A {} in the table binds to an empty temporary that
    // lives as long as the array, and FromBlocks turns it into the built-in destination.
    const Bytes &source, &destination;
    bool builds;
  };
  const Case cases[] = {
      {"RGB profile as CMYK", PF_CMYK_8, PF_RGB_8, rgb, {}, false},
      {"CMYK profile as Lab", PF_RGB_8, PF_LAB_8, rgb, cmyk, false},
      {"GRAY profile as RGB", PF_RGB_8, PF_CMYK_8, gray, cmyk, false},
      {"Lab profile as CMY", PF_CMY_8, PF_RGB_8, lab, rgb, false},
      // Every other format takes any profile: the reversed order, the
      // 16-bit formats, kinds no profile describes.
      {"GRAY profile as B,G,R source", PF_BGR_8, PF_RGB_8, gray, rgb, true},
      {"GRAY profile as B,G,R destination", PF_CMYK_8, PF_BGR_8, cmyk, gray, true},
      {"Lab profile as B,G,R", PF_CMYK_8, PF_BGR_8, cmyk, lab, true},
      {"a kind no profile describes", 0x70019, PF_RGB_8, rgb, rgb, true},
      // A table whose device channels are not the format's is still refused,
      // and so is the three-channel matrix/TRC model on four channels.
      {"RGB profile as 16-bit CMYK", PF_CMYK_16, PF_RGB_8, rgb, rgb, false},
      {"CMYK profile as B,G,R", PF_BGR_8, PF_CMYK_8, cmyk, cmyk, false},
      {"CMYK profile as 16-bit RGB", PF_RGB_16, PF_CMYK_8, cmyk, cmyk, false},
      // Formats the evaluators cannot read or write are refused at creation.
      {"one 8-bit channel", 0x40011, PF_RGB_8, rgb, {}, false},
      {"one channel, Lab", PF_LAB_8, 0xA0009, lab, lab, false},
      {"B,G,R to CMYK", PF_BGR_8, PF_CMYK_8, rgb, cmyk, true},
      {"CMYK to B,G,R", PF_CMYK_8, PF_BGR_8, cmyk, rgb, true},
      {"16-bit RGB to 16-bit CMYK", PF_RGB_16, PF_CMYK_16, rgb, cmyk, true},
  };
  for (const Case& c : cases) {
    std::int32_t status = 0;
    TransformPtr t = FromBlocks(c.sourceFormat, c.destinationFormat, c.source, c.destination, &status);
    EXPECT_EQ(t != nullptr, c.builds) << c.name;
    // Every refusal in the table reports the same status, whether the colour space, the table's
    // channel count or the pixel format was at fault.
    EXPECT_EQ(status, c.builds ? 1 : -788) << c.name;
  }
}

TEST_F(Transforms, ShortcutOnlyForOneColorantMatrix) {
  LeakCheck leaks;
  // a and b share their colorants and differ only in their curves. The two matrices then cancel,
  // leaving a per-channel curve mapping that needs no grid.
  const Bytes a = icctest::MatrixProfile(kSrgb, GammaTable(2.2));
  const Bytes b = icctest::MatrixProfile(kSrgb, GammaTable(1.8));
  const Bytes wide = icctest::MatrixProfile(kWide, GammaTable(2.2));
  std::int32_t status = 0;
  TransformPtr same = FromBlocks(PF_RGB_8, PF_RGB_8, a, b, &status);
  ASSERT_TRUE(same);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(same->evaluate, EvaluateMatrixRgb);
  // The whole transform is one combined record, which EvaluateMatrixRgb works from directly.
  EXPECT_NE(same->combinedMatrixCurves, nullptr);
  EXPECT_EQ(same->gridLut, nullptr);
  EXPECT_EQ(same->sourcePhase, 0);

  TransformPtr differ = FromBlocks(PF_RGB_8, PF_RGB_8, a, wide, &status);
  ASSERT_TRUE(differ);
  EXPECT_EQ(differ->evaluate, EvaluateGrid);
  EXPECT_EQ(differ->combinedMatrixCurves, nullptr);
  EXPECT_NE(differ->inputMatrixCurves, nullptr);
  EXPECT_NE(differ->outputMatrixCurves, nullptr);
  // Different colorants mix the channels, so the input and output records are both built and
  // sampled into a grid of 33 points per input.
  EXPECT_EQ(differ->gridLut->gridPoints, 33u);

  // Against the exact colorimetry: linearise, source colorants, inverse
  // destination colorants, re-encode. A saturated colour is where the
  // shortcut's curves-then-matrix order went wrong.
  double inv[9];
  // InvertMatrix3 takes nine values in row order, so the table is flattened.
  const double wm[9] = {kWide[0][0], kWide[0][1], kWide[0][2], kWide[1][0], kWide[1][1],
                        kWide[1][2], kWide[2][0], kWide[2][1], kWide[2][2]};
  ASSERT_TRUE(InvertMatrix3(wm, inv));
  // Includes saturated colours, where mixing is strongest, and a neutral, which should stay
  // neutral.
  const std::uint8_t samples[][3] = {{255, 0, 0}, {0, 200, 40}, {30, 60, 250}, {128, 128, 128}, {240, 180, 20}};
  int worst = 0;
  for (const auto& s : samples) {
    double lin[3], xyz[3] = {0, 0, 0};
    // 2.2 is the exponent of both profiles' curves, so the re-encoding below uses 1 / 2.2.
    for (int c = 0; c < 3; ++c) lin[c] = std::pow(s[c] / 255.0, 2.2);
    for (int r = 0; r < 3; ++r) for (int c = 0; c < 3; ++c) xyz[r] += kSrgb[r][c] * lin[c];
    std::uint8_t out[3];
    ASSERT_EQ(IccTransformRun(differ.get(), s, out, 1), 1);
    for (int r = 0; r < 3; ++r) {
      double v = 0;
      for (int c = 0; c < 3; ++c) v += inv[r * 3 + c] * xyz[c];
      // Clamped before the root: a colour outside the destination's range can give a negative v,
      // whose fractional power is NaN.
      const double expected = std::pow(std::clamp(v, 0.0, 1.0), 1 / 2.2) * 255;
      worst = std::max(worst, static_cast<int>(std::lround(std::fabs(out[r] - expected))));
    }
  }
  // Three levels of 255 leave room for 8-bit output and for interpolation between grid nodes.
  EXPECT_LE(worst, 3);
}

TEST_F(Transforms, TablesDecideTheEvaluator) {
  LeakCheck leaks;
  std::int32_t status = 0;
  TransformPtr toCmyk = FromBlocks(PF_RGB_8, PF_CMYK_8, Builtin(105), Builtin(107), &status);
  ASSERT_TRUE(toCmyk);
  EXPECT_EQ(toCmyk->evaluate, EvaluateGrid);
  // Three inputs get 33 points each, or 35937 nodes. Four inputs get 16, or 65536 nodes, since 33
  // there would need over a million.
  EXPECT_EQ(toCmyk->gridLut->gridPoints, 33u);
  EXPECT_EQ(toCmyk->gridLut->outputCount, 4u);
  // The pixel reader and writer follow from the formats alone, not from the profiles.
  EXPECT_EQ(toCmyk->unpack, SelectUnpacker(PF_RGB_8));
  EXPECT_EQ(toCmyk->pack, SelectPacker(PF_CMYK_8));
  EXPECT_NE(toCmyk->outputLut, nullptr);

  TransformPtr fromCmyk = FromBlocks(PF_CMYK_8, PF_BGR_8, Builtin(107), Builtin(105), &status);
  ASSERT_TRUE(fromCmyk);
  EXPECT_EQ(fromCmyk->gridLut->gridPoints, 16u);
  // Phase 1 is a side that works through a Lab table and phase 0 one that uses an XYZ matrix.
  // Going from 1 to 0 is why PcsLabToXyz is chosen.
  EXPECT_EQ(fromCmyk->sourcePhase, 1);
  EXPECT_EQ(fromCmyk->destinationPhase, 0);
  EXPECT_EQ(fromCmyk->pcsConversion, PcsLabToXyz);
  EXPECT_EQ(fromCmyk->pack, SelectPacker(PF_BGR_8));

  // Absolute colorimetric intent in the header keeps the A2B0 table.
  Bytes absolute = Builtin(107);
  // Offset 64 of the header holds the rendering intent, and 3 is absolute colorimetric.
  icctest::Put32(absolute, 64, 3);
  TransformPtr abs = FromBlocks(PF_CMYK_8, PF_RGB_8, absolute, Builtin(105), &status);
  ASSERT_TRUE(abs);
  // The intent moves the source to phase 3, yet it still reads its table and joins the destination
  // through the same conversion.
  EXPECT_EQ(abs->sourcePhase, 3);
  EXPECT_NE(abs->inputLut, nullptr);
  EXPECT_EQ(abs->pcsConversion, PcsLabToXyz);
}

// No pixel format takes a GRAY profile, so the grey stage is tried as the
// output stage of a built RGB transform, through the unsampled pipeline.
TEST_F(Transforms, GreyOutputStageInvertsItsToneCurve) {
  LeakCheck leaks;
  const Bytes rgb = icctest::MatrixProfile(kSrgb, GammaTable(1.8));
  // Grey and RGB use the same exponent, so a correct output stage gives back the input level.
  const Bytes gray = icctest::GrayProfile(GammaTable(1.8, 256), Sig("XYZ "));
  std::int32_t status = 0;
  TransformPtr t = FromBlocks(PF_RGB_8, PF_BGR_8, rgb, icctest::MatrixProfile(kWide, {}), &status);
  ASSERT_TRUE(t);
  // The test keeps the profile and the grey record in its own pointers, separate from what the
  // transform owns.
  ProfilePtr grayProfile(IccProfileOpenMemory(gray.data(), gray.size()));
  MatrixCurvesPtr grey(BuildGrayStage(grayProfile.get(), kMcFromPcs));
  ASSERT_TRUE(grey);
  // Remembers the transform's own record, which has to be put back before the end.
  IccMatrixCurves* const built = t->outputMatrixCurves;
  // From here until the pointer is restored, the grey record has two holders, and leaving early
  // would release it twice and lose the original. Use EXPECT in this stretch, not ASSERT, which
  // returns from the function.
  t->outputMatrixCurves = grey.get();
  // Neutral in, the same level out: the tone curve is undone, not applied twice.
  for (int v : {0, 40, 128, 200, 254}) {
    const std::uint8_t in[3] = {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)};
    std::uint8_t out[3];
    // Calls the pipeline directly because the grid was sampled before the swap and would still
    // give the old output stage.
    EXPECT_EQ(EvaluatePipeline(t.get(), in, out, 1), 1);
    // At 128 the 1.8 curve goes down to 0.289 of full scale and the inverse brings it back to 128.
    // Applying the curve twice would give about 27.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], v, 3) << v << " channel " << c;
  }
  t->outputMatrixCurves = built;
}

TEST_F(Transforms, SaturatedConnectionValueGivesZerosAndEmptySlotPassesThrough) {
  LeakCheck leaks;
  // Colorants of 2.0 with linear curves put white at twice full scale, beyond what the connection
  // value can hold, while level 100 gives 0.78 and stays in range.
  const double doubled[3][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
  const Bytes bright = icctest::MatrixProfile(doubled, {});
  std::int32_t status = 0;
  TransformPtr t = FromBlocks(PF_RGB_8, PF_BGR_8, bright, icctest::MatrixProfile(kSrgb, {}), &status);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->pcsConversion, PcsScaleXyz);
  const std::uint8_t in[6] = {255, 255, 255, 100, 100, 100};
  // Filled with 9 so that zeros in the result must have been written.
  std::uint8_t out[6] = {9, 9, 9, 9, 9, 9};
  // The unsampled pipeline, and the grid sampled from it.
  EXPECT_EQ(EvaluatePipeline(t.get(), in, out, 2), 1);
  // The OR of the three bytes is 0 only if each of them is.
  EXPECT_EQ(out[0] | out[1] | out[2], 0);
  // The overflow blanks only its own pixel; the next one in the row is still converted.
  EXPECT_GT(out[3], 0);
  std::uint8_t viaGrid[6] = {9, 9, 9, 9, 9, 9};
  // White is a corner node of the grid, so the zeros sampled there come through exactly.
  EXPECT_EQ(IccTransformRun(t.get(), in, viaGrid, 2), 1);
  EXPECT_EQ(viaGrid[0] | viaGrid[1] | viaGrid[2], 0);

  // Lab to Lab relative: no conversion function; the identity survives.
  TransformPtr lab = FromBlocks(PF_LAB_8, PF_LAB_8, Builtin(106), Builtin(106), &status);
  ASSERT_TRUE(lab);
  // Both sides are already in the same connection space. An empty slot is a valid state meaning
  // pass through, so it must be tested before it is called.
  EXPECT_EQ(lab->pcsConversion, nullptr);
  const std::uint8_t px[3] = {200, 100, 150};
  std::uint8_t back[3];
  IccTransformRun(lab.get(), px, back, 1);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], px[c], 1);
}

TEST_F(Transforms, RunArgumentsAndEmptyRows) {
  LeakCheck leaks;
  std::int32_t status = 0;
  TransformPtr t = FromBlocks(PF_CMYK_8, PF_RGB_8, Builtin(107), Builtin(105), &status);
  ASSERT_TRUE(t);
  std::uint8_t dst[3] = {7, 7, 7};
  const std::uint8_t src[4] = {0, 0, 0, 0};
  // A count of 0 succeeds and leaves the destination untouched.
  EXPECT_EQ(IccTransformRun(t.get(), src, dst, 0), 1);
  EXPECT_EQ(dst[0], 7);
  EXPECT_EQ(IccTransformRun(nullptr, src, dst, 1), -13);
  // The null check comes before the count check, so an empty row does not hide a missing
  // transform. The evaluator, called directly, keeps the same order.
  EXPECT_EQ(IccTransformRun(nullptr, src, dst, 0), -13);
  EXPECT_EQ(EvaluateGrid(nullptr, src, dst, 0), -13);
  IccTransformRelease(nullptr);
}

TEST_F(Transforms, WhereProfilesComeFrom) {
  LeakCheck leaks;
  std::int32_t status = 0;
  // Block beats file name: the named file does not exist and is never looked at.
  TransformPtr t(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 1, "/nonexistent/a.icc", "/nonexistent/b.icc",
                                    Builtin(107).data(), Builtin(105).data(),
                                    static_cast<std::uint32_t>(Builtin(107).size()),
                                    static_cast<std::uint32_t>(Builtin(105).size()), &status));
  EXPECT_TRUE(t);
  EXPECT_EQ(status, 1);
  // Only a source: the destination is the built-in one, as with no caller profiles.
  TransformPtr onlySource = FromBlocks(PF_CMYK_8, PF_RGB_8, Builtin(107), {}, &status);
  TransformPtr builtins(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status));
  ASSERT_TRUE(onlySource && builtins);
  // Two CMYK pixels, one of them strongly coloured, so different destination profiles would be
  // likely to show.
  const std::uint8_t px[8] = {10, 200, 30, 0, 255, 255, 0, 128};
  std::uint8_t a[6], b[6];
  IccTransformRun(onlySource.get(), px, a, 2);
  IccTransformRun(builtins.get(), px, b, 2);
  EXPECT_EQ(0, std::memcmp(a, b, 6));

  // Each row is one unusable source and the status it must give; the destination is left out of
  // each.
  struct Case {
    const char* file;
    const void* block;
    std::uint32_t size;
    std::int32_t status;
  };
  // Longer than a profile header, so it passes the length check and is refused for its content,
  // with -787. The 100-byte block is too short and gives -13 without being read: its address, 16,
  // could not be.
  const Bytes junk(300, 0x41);
  const Case cases[] = {
      {nullptr, nullptr, 0, -13},
      {"/nonexistent/profile.icc", nullptr, 0, -8},
      {nullptr, Builtin(107).data(), 0, -13},
      {nullptr, reinterpret_cast<const void*>(std::uintptr_t{16}), 100, -13},
      {nullptr, junk.data(), 300, -787},
  };
  for (const Case& c : cases) {
    // Reset so that the previous row's status cannot satisfy this one.
    status = 0;
    EXPECT_EQ(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 1, c.file, nullptr, c.block, nullptr, c.size, 0, &status), nullptr);
    EXPECT_EQ(status, c.status) << (c.file ? c.file : "block");
  }
  // A bad destination block after a good source.
  EXPECT_EQ(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 1, nullptr, nullptr, Builtin(107).data(), junk.data(),
                               static_cast<std::uint32_t>(Builtin(107).size()), 300, &status), nullptr);
  EXPECT_EQ(status, -787);
  // The mirror case, with a destination file that does not exist. The source has been accepted by
  // then, and LeakCheck shows that it is released again.
  EXPECT_EQ(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 1, nullptr, "/nonexistent/b.icc", Builtin(107).data(),
                               nullptr, static_cast<std::uint32_t>(Builtin(107).size()), 0, &status), nullptr);
  EXPECT_EQ(status, -8);
}

TEST_F(Transforms, FileProfilesBuildLikeMemoryProfiles) {
  LeakCheck leaks;
  char dir[512];
  ctkit::platform::TemporaryPath(dir, sizeof dir);
  // The name is appended directly, so the directory from TemporaryPath has to end with its
  // separator.
  const std::string path = std::string(dir) + "ctkit-icc-file-cmyk.icc";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(Builtin(107).data(), 1, Builtin(107).size(), f);
  // Closing flushes the buffered bytes; before that the library could find a shorter file.
  std::fclose(f);
  std::int32_t status = 0;
  TransformPtr file(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 1, path.c_str(), nullptr, nullptr, nullptr, 0, 0, &status));
  // Each samples its own grid: the same bytes would find the file's kept one.
  EmptyKeptGrids();
  TransformPtr mem = FromBlocks(PF_CMYK_8, PF_RGB_8, Builtin(107), {}, &status);
  // Removed ahead of the ASSERT, so a failure leaves no file behind.
  std::remove(path.c_str());
  ASSERT_TRUE(file && mem);
  // Compares every sampled node: 16^4 nodes of 3 outputs at 2 bytes each, 393216 bytes.
  EXPECT_EQ(0, std::memcmp(file->gridLut->grid, mem->gridLut->grid, 16 * 16 * 16 * 16 * 3 * 2));
}

TEST_F(Transforms, BuiltinLookupFailures) {
  LeakCheck leaks;
  std::int32_t status = 0;
  // Both sources of built-in profiles have to go: the registered ones, and the library's own,
  // which would otherwise answer the lookup.
  ctkit::runtime::ClearResources();
  ctkit::icc::SetLibraryProfileFallback(false);
  EXPECT_EQ(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status), nullptr);
  // 1813 is the status when no profile is registered at all. Once one exists but not the wanted
  // one, the status becomes 1814.
  EXPECT_EQ(status, 1813);
  // Registers only RGB, so the CMYK source in the next call is still missing.
  ASSERT_EQ(IccRegisterBuiltinProfile(ICC_PROFILE_RGB, Builtin(105).data(), static_cast<std::uint32_t>(Builtin(105).size())), 1);
  EXPECT_EQ(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status), nullptr);
  EXPECT_EQ(status, 1814);
  // The source opened before the destination lookup failed is closed again.
  EXPECT_EQ(IccTransformCreate(PF_RGB_8, PF_CMYK_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status), nullptr);
  EXPECT_EQ(status, 1814);
  // This format has no built-in profile kind, so it gets a status of its own, distinct from a
  // failed lookup.
  EXPECT_EQ(IccTransformCreate(0x40011, PF_RGB_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status), nullptr);
  EXPECT_EQ(status, ICC_NO_BUILTIN_PROFILE);
  EXPECT_EQ(IccRegisterBuiltinProfile(ICC_PROFILE_RGB, nullptr, 10), -13);
  // Turned on again because the switch is process-wide and later tests rely on it.
  ctkit::icc::SetLibraryProfileFallback(true);
}

TEST_F(Transforms, ReferenceWhiteFromCodeOrChromaticity) {
  LeakCheck leaks;
  // An XYZ matrix source into the Lab table profile: phases 0 → 1, whose
  // scale is the reference white over the source illuminant.
  const Bytes rgb = icctest::SimpleRgbProfile();
  // Returns -1 for a missing transform, so the comparison fails with a message instead of
  // dereferencing null.
  auto scaleX = [&](IccTransform* t) { return t ? t->pcsScale[0] : -1; };
  const double illX = 0xF6D6 / 65536.0;
  struct Case {
    std::int32_t code;
    double x;
  };
  // Codes 0, 50, 60 and 100 all give the D50 white; the other four have their own.
  for (const Case c : {Case{0, 0.964294}, Case{50, 0.964294}, Case{60, 0.964294}, Case{100, 0.964294},
                       Case{55, 0.956543}, Case{65, 0.950166}, Case{75, 0.94942}, Case{93, 0.952988}}) {
    std::int32_t status = 0;
    TransformPtr t = FromBlocks(PF_RGB_8, PF_LAB_8, rgb, Builtin(106), &status, c.code);
    ASSERT_TRUE(t) << status;
    EXPECT_EQ(t->pcsConversion, PcsXyzToLab);
    // The scale is 16.16, rounded by adding 0.5. For D50 it is 0.964294 / 0.964203 * 65536 = 65542
    // and not 65536, because the header holds a slightly smaller X.
    EXPECT_EQ(scaleX(t.get()), static_cast<std::int32_t>(std::trunc(c.x / illX * 65536 + 0.5))) << c.code;
  }
  std::int32_t status = 0;
  auto xy = [&](double x, double y) {
    return TransformPtr(IccTransformCreateXy(PF_RGB_8, PF_LAB_8, x, y, 1, nullptr, nullptr, rgb.data(),
                                             Builtin(106).data(), static_cast<std::uint32_t>(rgb.size()),
                                             static_cast<std::uint32_t>(Builtin(106).size()), &status));
  };
  TransformPtr d65 = xy(0.3127, 0.329);
  // With Y taken as 1, a chromaticity gives X = x / y, here 0.3127 / 0.329 = 0.95046.
  EXPECT_EQ(scaleX(d65.get()), static_cast<std::int32_t>(std::trunc(0.3127 / 0.329 / illX * 65536 + 0.5)));
  // y = 0 cannot be divided by, so the D50 white is used and x is ignored.
  TransformPtr yZero = xy(0.7, 0.0);
  EXPECT_EQ(scaleX(yZero.get()), static_cast<std::int32_t>(std::trunc(0.964294 / illX * 65536 + 0.5)));
  // With built-in profiles and equal formats the chromaticity call refuses with -785, while the
  // call below, which takes an illuminant code, builds a transform for the same pair.
  EXPECT_EQ(IccTransformCreateXy(PF_RGB_8, PF_RGB_8, 0.3, 0.3, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status), nullptr);
  EXPECT_EQ(status, -785);
  TransformPtr equal(IccTransformCreate(PF_RGB_8, PF_RGB_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status));
  EXPECT_TRUE(equal);
  EXPECT_EQ(status, 1);
}

TEST_F(Transforms, EveryFailedAllocationReleasesEverything) {
  int failures = 0;
  bool built = false;
  // Fails a later allocation on each pass until the creation gets through. The limit of 200 only
  // stops a run that would never succeed.
  for (int n = 1; !built && n < 200; ++n) {
    // Declared before the transform, so it is destroyed after it, and each pass is checked
    // separately.
    LeakCheck leaks;
    std::int32_t status = 0;
    HostDiagFailAllocation(n);
    TransformPtr t(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status));
    // Cleared before the expectations, which may allocate themselves.
    HostDiagFailAllocation(0);
    built = t != nullptr;
    if (!built) {
      ++failures;
      // The status depends on the step that ran out of memory: opening a profile and building the
      // stages report their own codes.
      EXPECT_TRUE(status == -3 || status == -787 || status == -788) << n << ": " << status;
    }
  }
  EXPECT_TRUE(built);
  // Shows that failures were really injected; otherwise the first pass would succeed and nothing
  // would be tested.
  EXPECT_GE(failures, 5);
}

TEST_F(Transforms, OneTransformOnManyThreadsGivesTheSameBytes) {
  std::int32_t status = 0;
  TransformPtr t(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status));
  ASSERT_TRUE(t);
  constexpr int kPixels = 1 << 16;
  std::vector<std::uint8_t> src(kPixels * 4);
  std::mt19937 rng(7);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> single(kPixels * 3);
  IccTransformRun(t.get(), src.data(), single.data(), kPixels);
  // All outputs are allocated before any thread starts. The threads hold references to the
  // elements, which growing the outer vector would invalidate.
  std::vector<std::vector<std::uint8_t>> outs(4, std::vector<std::uint8_t>(kPixels * 3));
  std::vector<std::thread> threads;
  for (auto& out : outs) {
    // The threads share the transform and the source and write only to their own output, so a run
    // must keep no changing state in the transform.
    threads.emplace_back([&t, &src, &out] { IccTransformRun(t.get(), src.data(), out.data(), kPixels); });
  }
  // Joined before the comparison, since reading an output while its thread still writes would be a
  // data race.
  for (auto& th : threads) th.join();
  for (const auto& out : outs) EXPECT_EQ(out, single);
}

}  // namespace
