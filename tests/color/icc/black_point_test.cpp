// Black points against lcms2 on the same profiles and pixels: the fixed
// perceptual black of version-4 destinations, and black-point compensation
// asked for, whose black points come from the profiles' own tables.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "color/icc/black_point.h"
#include "color/icc/profile.h"
#include "ctkit/icc.h"
#include "icc_fixture.h"

namespace {

using icctest::Bytes;
using icctest::LeakCheck;

struct Releaser {
  void operator()(IccTransform* t) const { IccTransformRelease(t); }
};
using TransformPtr = std::unique_ptr<IccTransform, Releaser>;

constexpr int kPixels = 20000;
constexpr std::int32_t kBpc = ICC_INTENT_BLACK_POINT_COMPENSATION;

struct Stats {
  int maxDiff = 0;
  double meanDiff = 0;
};

std::vector<std::uint8_t> RandomPixels(int channels) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(kPixels * channels));
  std::mt19937 rng(777);
  for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  return p;
}

int Channels(std::uint32_t format) { return static_cast<int>((format >> PF_CHANNELS_SHIFT) & PF_CHANNELS_MASK); }

std::uint32_t FormatOf(const Bytes& profile) {
  return profile[16] == 'C' && profile[19] == 'K' ? PF_CMYK_8 : PF_RGB_8;
}

// `intent` may carry ICC_INTENT_BLACK_POINT_COMPENSATION; -1 is the
// engine's own creation call. lcms2 gets the same intent and flag.
Stats Compare(const Bytes& src, const Bytes& dst, std::int32_t intent, const std::vector<std::uint8_t>* pixels = nullptr) {
  const std::uint32_t sf = FormatOf(src), df = FormatOf(dst);
  std::int32_t status = 0;
  const auto ss = static_cast<std::uint32_t>(src.size()), ds = static_cast<std::uint32_t>(dst.size());
  TransformPtr ours(intent < 0 ? IccTransformCreate(sf, df, 50, 1, nullptr, nullptr, src.data(), dst.data(), ss, ds,
                                                    &status)
                               : IccTransformCreateIntent(sf, df, 50, intent, 1, nullptr, nullptr, src.data(),
                                                          dst.data(), ss, ds, &status));
  EXPECT_TRUE(ours) << status;
  if (!ours) return {999, 999};
  const bool bpc = intent >= 0 && (intent & ICC_INTENT_BLACK_POINT_COMPENSATION) != 0;
  const cmsUInt32Number peerIntent = intent < 0 ? INTENT_PERCEPTUAL : (intent & 3);
  cmsHPROFILE a = cmsOpenProfileFromMem(src.data(), ss);
  cmsHPROFILE b = cmsOpenProfileFromMem(dst.data(), ds);
  cmsHTRANSFORM peer = cmsCreateTransform(a, sf == PF_CMYK_8 ? TYPE_CMYK_8 : TYPE_RGB_8, b,
                                          df == PF_CMYK_8 ? TYPE_CMYK_8 : TYPE_RGB_8, peerIntent,
                                          bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
  EXPECT_NE(peer, nullptr);
  const auto in = pixels != nullptr ? *pixels : RandomPixels(Channels(sf));
  const int count = static_cast<int>(in.size()) / Channels(sf);
  std::vector<std::uint8_t> mine(static_cast<std::size_t>(count * Channels(df))), theirs(mine.size());
  EXPECT_EQ(IccTransformRun(ours.get(), in.data(), mine.data(), count), 1);
  if (peer != nullptr) cmsDoTransform(peer, in.data(), theirs.data(), static_cast<cmsUInt32Number>(count));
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

// The CMYK pixels where the black point shows: black alone, the four inks
// together, and the colour inks over solid black.
std::vector<std::uint8_t> DarkRamps() {
  std::vector<std::uint8_t> p;
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    for (const std::uint8_t px : {std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, b, b, b, b, b, b, b, b,
                                  std::uint8_t{255}}) {
      p.push_back(px);
    }
  }
  return p;
}

struct Case {
  const char* source;
  const char* destination;
  std::int32_t intent;  // -1: IccTransformCreate
  int maxTolerance;
  double meanTolerance;
  int rampMaxTolerance = -1;  // CMYK sources: on DarkRamps()
};

class AgainstThePeer : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstThePeer, BlackPointsAgree) {
  const Case& c = GetParam();
  ICC_REQUIRE_PROFILE(srcPath, c.source);
  ICC_REQUIRE_PROFILE(dstPath, c.destination);
  const Bytes src = icctest::ReadFileBytes(srcPath), dst = icctest::ReadFileBytes(dstPath);
  LeakCheck leaks;
  const Stats s = Compare(src, dst, c.intent);
  std::printf("%-26s -> %-26s intent %4d: max %3d mean %.3f\n", c.source, c.destination, c.intent, s.maxDiff,
              s.meanDiff);
  EXPECT_LE(s.maxDiff, c.maxTolerance);
  EXPECT_LE(s.meanDiff, c.meanTolerance);
  if (c.rampMaxTolerance >= 0) {
    const auto ramps = DarkRamps();
    const Stats r = Compare(src, dst, c.intent, &ramps);
    std::printf("%-26s    dark ramps: max %3d mean %.3f\n", "", r.maxDiff, r.meanDiff);
    EXPECT_LE(r.maxDiff, c.rampMaxTolerance);
  }
}

// Tolerances: the measured figures plus a small margin. The largest
// differences on random pixels are not in the shadows but where saturated
// cyans leave sRGB: there the clipped colours are interpolated in this
// engine's 16-point CMYK grid and lcms2's 17-point one, and lcms2's own
// 8-bit result lies up to 11 levels from its unoptimised pipeline.
INSTANTIATE_TEST_SUITE_P(
    Version4Destinations, AgainstThePeer,
    ::testing::Values(
        // The engine's own call and the explicit perceptual and saturation
        // intents into colord's version-4 sRGB.
        Case{"default_cmyk.icc", "colord/sRGB.icc", -1, 13, 1.0, 6},
        Case{"default_cmyk.icc", "colord/sRGB.icc", ICC_INTENT_PERCEPTUAL, 13, 1.0, 6},
        Case{"default_cmyk.icc", "colord/sRGB.icc", ICC_INTENT_SATURATION, 13, 1.0, 6},
        Case{"default_cmyk.icc", "colord/AdobeRGB1998.icc", -1, 10, 1.0, 6},
        Case{"default_cmyk.icc", "colord/ProPhotoRGB.icc", -1, 6, 1.0, 6},
        // A version-4 table destination: the fixed perceptual black.
        Case{"srgb.icc", "ps_cmyk.icc", -1, 20, 2.5},
        Case{"default_cmyk.icc", "ps_cmyk.icc", -1, 20, 3.5},
        Case{"colord/sRGB.icc", "ps_cmyk.icc", -1, 20, 2.5}));

INSTANTIATE_TEST_SUITE_P(
    Asked, AgainstThePeer,
    ::testing::Values(
        // A colorimetric printer source: its perceptual separation's black,
        // which the two engines find 0.4 L* apart; the shadows below it
        // clip, so dark colours near it differ most.
        Case{"default_cmyk.icc", "srgb.icc", ICC_INTENT_RELATIVE | kBpc, 28, 1.0, 12},
        Case{"default_cmyk.icc", "srgb.icc", ICC_INTENT_PERCEPTUAL | kBpc, 14, 1.0},
        // A table destination: the round trip of its neutral axis.
        Case{"srgb.icc", "default_cmyk.icc", ICC_INTENT_RELATIVE | kBpc, 14, 2.0},
        Case{"srgb.icc", "default_cmyk.icc", ICC_INTENT_PERCEPTUAL | kBpc, 14, 2.0},
        Case{"colord/sRGB.icc", "default_cmyk.icc", ICC_INTENT_PERCEPTUAL | kBpc, 14, 2.0}));

// Every allocation of a build that compensates black points, failed in
// turn: the build fails cleanly, leaving nothing, or gives exactly the
// colours of an undisturbed build; it never goes on without the black
// points it could not find.
TEST(BlackPoints, FailedAllocationsFailTheBuildOrChangeNothing) {
  ICC_REQUIRE_PROFILE(srcPath, "default_cmyk.icc");
  ICC_REQUIRE_PROFILE(dstPath, "colord/sRGB.icc");
  const Bytes src = icctest::ReadFileBytes(srcPath), dst = icctest::ReadFileBytes(dstPath);
  const auto ss = static_cast<std::uint32_t>(src.size()), ds = static_cast<std::uint32_t>(dst.size());
  const auto in = DarkRamps();
  const int count = static_cast<int>(in.size() / 4);
  auto build = [&](std::int32_t* status) {
    return TransformPtr(IccTransformCreateIntent(PF_CMYK_8, PF_RGB_8, 50, ICC_INTENT_RELATIVE | kBpc, 1, nullptr,
                                                 nullptr, src.data(), dst.data(), ss, ds, status));
  };
  std::vector<std::uint8_t> expected(static_cast<std::size_t>(count) * 3), got(expected.size());
  std::int64_t allocations = 0;
  {
    std::int32_t status = 0;
    const std::int64_t before = HostDiagAllocationCount();
    TransformPtr t = build(&status);
    allocations = HostDiagAllocationCount() - before;
    ASSERT_TRUE(t) << status;
    ASSERT_EQ(IccTransformRun(t.get(), in.data(), expected.data(), count), 1);
  }
  ASSERT_GT(allocations, 10);
  int failedBuilds = 0;
  for (std::int64_t n = 1; n <= allocations; ++n) {
    LeakCheck leaks;
    std::int32_t status = 0;
    HostDiagFailAllocation(n);
    TransformPtr t = build(&status);
    HostDiagFailAllocation(0);
    if (!t) {
      // -787: the copy of a profile could not be had.
      EXPECT_TRUE(status == -3 || status == -787 || status == -788) << n << ": " << status;
      ++failedBuilds;
      continue;
    }
    ASSERT_EQ(IccTransformRun(t.get(), in.data(), got.data(), count), 1);
    EXPECT_EQ(got, expected) << "allocation " << n;
  }
  EXPECT_GT(failedBuilds, 0);
}

// The black points themselves, found through this engine's stages, against
// lcms2's detection on the same profiles.
TEST(BlackPoints, AgreeWithThePeersDetection) {
  struct Probe {
    const char* name;
    std::int32_t intent;
    double tolerance;  // in Y; 0.001 is about half an L* unit at the blacks seen
  };
  const Probe probes[] = {
      {"default_cmyk.icc", 0, 0.001}, {"default_cmyk.icc", 1, 0.001}, {"default_cmyk.icc", 2, 0.001},
      {"ps_cmyk.icc", 0, 1e-6},       {"srgb.icc", 0, 1e-6},          {"colord/sRGB.icc", 0, 1e-6},
      {"gray_to_k.icc", 0, 1e-6},     {"sgray.icc", 1, 1e-6},         {"ps_gray.icc", 0, 1e-6},
      {"lab.icc", 0, 1e-6},
      // The separation of L* 0 read back: the two engines' evaluations of
      // this profile's version-4 tables differ near black (L* 5.6 against 3.1).
      {"ps_cmyk.icc", 1, 0.0035},
  };
  int ran = 0;
  for (const Probe& p : probes) {
    const std::string path = icctest::SystemProfile(p.name);
    if (path.empty()) continue;
    ++ran;
    LeakCheck leaks;
    ctkit::icc::ProfilePtr ours(ctkit::icc::IccProfileOpenFile(path.c_str()));
    ASSERT_TRUE(ours);
    cmsHPROFILE peer = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    cmsCIEXYZ in{}, out{};
    cmsDetectBlackPoint(&in, peer, static_cast<cmsUInt32Number>(p.intent), 0);
    cmsDetectDestinationBlackPoint(&out, peer, static_cast<cmsUInt32Number>(p.intent), 0);
    cmsCloseProfile(peer);
    bool failed = false;
    const ctkit::icc::Xyz source = ctkit::icc::SourceBlackPoint(ours.get(), p.intent, &failed);
    const ctkit::icc::Xyz destination = ctkit::icc::DestinationBlackPoint(ours.get(), p.intent, &failed);
    EXPECT_FALSE(failed) << p.name;
    std::printf("%-18s intent %d source %.5f %.5f %.5f (peer %.5f %.5f %.5f) destination %.5f %.5f %.5f (peer %.5f "
                "%.5f %.5f)\n",
                p.name, p.intent, source[0], source[1], source[2], in.X, in.Y, in.Z, destination[0], destination[1],
                destination[2], out.X, out.Y, out.Z);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(source[k], (&in.X)[k], p.tolerance) << p.name << " as source, intent " << p.intent;
      EXPECT_NEAR(destination[k], (&out.X)[k], p.tolerance) << p.name << " as destination, intent " << p.intent;
    }
  }
  if (ran == 0) GTEST_SKIP() << "none of the profiles installed";
}

}  // namespace
