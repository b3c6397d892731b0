// Transforms from real version-2 profiles of the system's packages, compared
// loosely with lcms2 on the same profiles and pixels, and the real profiles
// that still cannot be used.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "builtin_profiles.h"
#include "color/icc/eval.h"
#include "color/icc/eval_fast.h"
#include "color/icc/matrix_curves.h"
#include "color/icc/records.h"
#include "ctkit/icc.h"
#include "icc_fixture.h"

namespace {

using icctest::Bytes;
using icctest::LeakCheck;

struct Releaser {
  void operator()(IccTransform* t) const { IccTransformRelease(t); }
};
using TransformPtr = std::unique_ptr<IccTransform, Releaser>;

struct Stats {
  int maxDiff = 0;
  double meanDiff = 0;
};

TransformPtr Ours(std::uint32_t sf, std::uint32_t df, const Bytes& src, const Bytes& dst, std::int32_t* status) {
  return TransformPtr(IccTransformCreate(sf, df, 50, 1, nullptr, nullptr, src.data(), dst.data(),
                                         static_cast<std::uint32_t>(src.size()),
                                         static_cast<std::uint32_t>(dst.size()), status));
}

// Runs both engines over the same pixels; `peerIn` may differ from `in`
// when the two take different layouts (grey).
Stats Compare(IccTransform* ours, const Bytes& src, const Bytes& dst, cmsUInt32Number peerIn,
              cmsUInt32Number peerOut, const std::vector<std::uint8_t>& in,
              const std::vector<std::uint8_t>& peerPixels, int outChannels, int pixels) {
  cmsHPROFILE a = cmsOpenProfileFromMem(src.data(), static_cast<cmsUInt32Number>(src.size()));
  cmsHPROFILE b = cmsOpenProfileFromMem(dst.data(), static_cast<cmsUInt32Number>(dst.size()));
  cmsHTRANSFORM peer = cmsCreateTransform(a, peerIn, b, peerOut, INTENT_PERCEPTUAL, 0);
  EXPECT_NE(peer, nullptr);
  std::vector<std::uint8_t> mine(static_cast<std::size_t>(pixels * outChannels)), theirs(mine.size());
  EXPECT_EQ(IccTransformRun(ours, in.data(), mine.data(), pixels), 1);
  cmsDoTransform(peer, peerPixels.data(), theirs.data(), static_cast<cmsUInt32Number>(pixels));
  cmsDeleteTransform(peer);
  cmsCloseProfile(a);
  cmsCloseProfile(b);
  Stats s;
  double sum = 0;
  for (std::size_t k = 0; k < mine.size(); ++k) {
    const int d = std::abs(int(mine[k]) - int(theirs[k]));
    s.maxDiff = std::max(s.maxDiff, d);
    sum += d;
  }
  s.meanDiff = sum / static_cast<double>(mine.size());
  return s;
}

std::vector<std::uint8_t> RandomPixels(int count, int channels) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(count * channels));
  std::mt19937 rng(12345);
  for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  return p;
}

// Tolerances measured on these profiles (see the closing note of the
// change): the grid sampling, 16-point four-input grids and the rounding of
// each engine keep the two apart by a few levels on average.
struct Pair {
  const char* source;
  const char* destination;
  std::uint32_t sourceFormat, destinationFormat;
  cmsUInt32Number peerIn, peerOut;
  int inChannels, outChannels;
  int maxTolerance;
  double meanTolerance;
};

class RealProfiles : public ::testing::TestWithParam<Pair> {};

TEST_P(RealProfiles, CloseToThePeer) {
  const Pair& p = GetParam();
  ICC_REQUIRE_PROFILE(srcPath, p.source);
  ICC_REQUIRE_PROFILE(dstPath, p.destination);
  const Bytes src = icctest::ReadFileBytes(srcPath), dst = icctest::ReadFileBytes(dstPath);
  LeakCheck leaks;
  std::int32_t status = 0;
  TransformPtr t = Ours(p.sourceFormat, p.destinationFormat, src, dst, &status);
  ASSERT_TRUE(t) << status;
  constexpr int kPixels = 20000;
  const auto in = RandomPixels(kPixels, p.inChannels);
  std::vector<std::uint8_t> peerPixels = in;
  const Stats s = Compare(t.get(), src, dst, p.peerIn, p.peerOut, in, peerPixels, p.outChannels, kPixels);
  EXPECT_LE(s.maxDiff, p.maxTolerance);
  EXPECT_LE(s.meanDiff, p.meanTolerance);
  std::printf("%s -> %s: max %d mean %.3f\n", p.source, p.destination, s.maxDiff, s.meanDiff);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, RealProfiles,
    ::testing::Values(
        Pair{"default_cmyk.icc", "srgb.icc", PF_CMYK_8, PF_RGB_8, TYPE_CMYK_8, TYPE_RGB_8, 4, 3, 14, 0.6},
        Pair{"srgb.icc", "default_cmyk.icc", PF_RGB_8, PF_CMYK_8, TYPE_RGB_8, TYPE_CMYK_8, 3, 4, 12, 2.0},
        Pair{"srgb.icc", "compatibleWithAdobeRGB1998.icc", PF_RGB_8, PF_RGB_8, TYPE_RGB_8, TYPE_RGB_8, 3, 3, 8, 0.6},
        Pair{"srgb.icc", "srgb.icc", PF_RGB_8, PF_RGB_8, TYPE_RGB_8, TYPE_RGB_8, 3, 3, 1, 0.05}));

// The one-record shortcut on a pair with different primaries: what the
// builder no longer does, measured against the same peer.
TEST(RealProfileShortcut, DifferentPrimariesWouldBeFarOff) {
  ICC_REQUIRE_PROFILE(srcPath, "srgb.icc");
  ICC_REQUIRE_PROFILE(dstPath, "compatibleWithAdobeRGB1998.icc");
  const Bytes src = icctest::ReadFileBytes(srcPath), dst = icctest::ReadFileBytes(dstPath);
  LeakCheck leaks;
  std::int32_t status = 0;
  TransformPtr t = Ours(PF_RGB_8, PF_RGB_8, src, dst, &status);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->evaluate, ctkit::icc::EvaluateGrid);
  // Stand the shortcut up on the same record.
  ASSERT_TRUE(ctkit::icc::BuildRgbMatrixLink(t.get()));
  const auto grid = t->evaluate;
  const auto gridRows = t->fastRows;
  t->evaluate = ctkit::icc::EvaluateMatrixRgb;
  t->fastRows = ctkit::icc::SelectFastRows(t.get());
  constexpr int kPixels = 20000;
  const auto in = RandomPixels(kPixels, 3);
  const Stats shortcut = Compare(t.get(), src, dst, TYPE_RGB_8, TYPE_RGB_8, in, in, 3, kPixels);
  t->evaluate = grid;
  t->fastRows = gridRows;
  const Stats built = Compare(t.get(), src, dst, TYPE_RGB_8, TYPE_RGB_8, in, in, 3, kPixels);
  std::printf("shortcut: max %d mean %.3f; grid: max %d mean %.3f\n", shortcut.maxDiff, shortcut.meanDiff,
              built.maxDiff, built.meanDiff);
  EXPECT_GT(shortcut.maxDiff, 20);
  EXPECT_LT(built.maxDiff, shortcut.maxDiff);
}

// Grey profiles on a three-channel format that is not checked: neutral
// pixels through the grey stage on either side, against lcms2 with one grey
// channel. A grey source reads each channel through the grey curve, so a
// neutral pixel is its grey level; a grey destination writes the grey level
// to all three channels. lcms2's optimised 8-bit grey rows are far off in
// the shadows (level 1 of a linear grey gives 6 where its own unoptimised
// pipeline gives 13 and the exact value is 12.7), so its unoptimised
// pipeline is the reference.
TEST(RealGreyProfiles, NeutralsAgreeWithThePeerOnBothSides) {
  int ran = 0;
  for (const char* name : {"sgray.icc", "ghostscript/ps_gray.icc", "Gray.icc"}) {
    const std::string grayPath = icctest::SystemProfile(name), rgbPath = icctest::SystemProfile("srgb.icc");
    if (grayPath.empty() || rgbPath.empty()) continue;
    ++ran;
    const Bytes gray = icctest::ReadFileBytes(grayPath), rgb = icctest::ReadFileBytes(rgbPath);
    LeakCheck leaks;
    std::vector<std::uint8_t> levels(256), neutrals(256 * 3);
    for (int v = 0; v < 256; ++v) {
      levels[v] = static_cast<std::uint8_t>(v);
      for (int c = 0; c < 3; ++c) neutrals[3 * v + c] = static_cast<std::uint8_t>(v);
    }
    for (const bool graySource : {true, false}) {
      std::int32_t status = 0;
      TransformPtr t = graySource ? Ours(PF_BGR_8, PF_RGB_8, gray, rgb, &status) : Ours(PF_RGB_8, PF_BGR_8, rgb, gray, &status);
      ASSERT_TRUE(t) << name << ": " << status;
      EXPECT_EQ(t->gridLut, nullptr);
      EXPECT_EQ(t->evaluate, ctkit::icc::EvaluatePipeline);
      std::vector<std::uint8_t> mine(256 * 3), theirs(graySource ? 256 * 3 : 256);
      ASSERT_EQ(IccTransformRun(t.get(), neutrals.data(), mine.data(), 256), 1);
      cmsHPROFILE a = cmsOpenProfileFromMem(graySource ? gray.data() : rgb.data(),
                                            static_cast<cmsUInt32Number>(graySource ? gray.size() : rgb.size()));
      cmsHPROFILE b = cmsOpenProfileFromMem(graySource ? rgb.data() : gray.data(),
                                            static_cast<cmsUInt32Number>(graySource ? rgb.size() : gray.size()));
      cmsHTRANSFORM peer = cmsCreateTransform(a, graySource ? TYPE_GRAY_8 : TYPE_RGB_8, b,
                                              graySource ? TYPE_RGB_8 : TYPE_GRAY_8, INTENT_PERCEPTUAL,
                                              cmsFLAGS_NOOPTIMIZE);
      ASSERT_NE(peer, nullptr);
      cmsDoTransform(peer, graySource ? levels.data() : neutrals.data(), theirs.data(), 256);
      cmsDeleteTransform(peer);
      cmsCloseProfile(a);
      cmsCloseProfile(b);
      int worst = 0;
      for (int v = 0; v < 256; ++v) {
        for (int c = 0; c < 3; ++c) {
          const int expected = graySource ? theirs[3 * v + c] : theirs[v];
          worst = std::max(worst, std::abs(int(mine[3 * v + c]) - expected));
        }
      }
      std::printf("%s as %s: max %d\n", name, graySource ? "source" : "destination", worst);
      EXPECT_LE(worst, 3) << name << (graySource ? " as source" : " as destination");
    }
  }
  if (ran == 0) GTEST_SKIP() << "no grey profile installed";
}

// Readers that go by intent (lcms2, and libvips through it) find every
// intent in the built-in profiles, so an embedded built-in profile is used
// at the relative intent such readers choose.
TEST(BuiltinProfilesForThePeer, EveryIntentSupportedOnBothSides) {
  for (const auto& p : ctkit::builtin::kBuiltinProfiles) {
    if (p.id == ICC_PROFILE_LAB) continue;  // an abstract identity, read by its perceptual tables
    cmsHPROFILE h = cmsOpenProfileFromMem(p.data, p.size);
    ASSERT_NE(h, nullptr) << p.fileName;
    for (cmsUInt32Number intent = 0; intent < 4; ++intent) {
      EXPECT_TRUE(cmsIsIntentSupported(h, intent, LCMS_USED_AS_INPUT)) << p.fileName << " intent " << intent;
      EXPECT_TRUE(cmsIsIntentSupported(h, intent, LCMS_USED_AS_OUTPUT)) << p.fileName << " intent " << intent;
    }
    cmsCloseProfile(h);
  }
}

// What still cannot be built from real profiles, and why.
TEST(RealProfileRefusal, UnusableProfilesAreRefusedAndLeaveNothing) {
  struct Case {
    const char* name;
    std::uint32_t format;
    std::int32_t intent;  // -1: the engine's own creation call
  };
  const Case cases[] = {
      // A named-colour profile: a PCS-to-device table only, so nothing takes
      // its colours to the connection space.
      {"colord/Crayons.icc", PF_LAB_8, -1},
      {"colord/Crayons.icc", PF_LAB_8, 1},
      // A grey profile on the RGB format that is checked.
      {"sgray.icc", PF_RGB_8, -1},
  };
  icctest::RegisterBuiltins();
  int ran = 0;
  for (const Case& c : cases) {
    const std::string path = icctest::SystemProfile(c.name);
    if (path.empty()) continue;
    const Bytes bytes = icctest::ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty());
    LeakCheck leaks;
    std::int32_t status = 0;
    const auto size = static_cast<std::uint32_t>(bytes.size());
    IccTransform* t =
        c.intent < 0 ? IccTransformCreate(c.format, PF_RGB_8, 50, 1, nullptr, nullptr, bytes.data(), nullptr, size, 0,
                                          &status)
                     : IccTransformCreateIntent(c.format, PF_RGB_8, 50, c.intent, 1, nullptr, nullptr, bytes.data(),
                                                nullptr, size, 0, &status);
    EXPECT_EQ(t, nullptr) << c.name;
    EXPECT_EQ(status, -788) << c.name;
    IccTransformRelease(t);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "none of the profiles installed";
}

}  // namespace
