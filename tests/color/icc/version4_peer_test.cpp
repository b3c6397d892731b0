// Version-4 profiles against lcms2 on the same profiles and pixels: the
// version-4 RGB and CMYK profiles of Debian's packages, and version-4 table
// profiles (lutAtoB/lutBtoA) that lcms2 writes here from a version-2 one,
// with different tables per rendering intent.
//
// Both engines compensate the black point of perceptual and saturation
// transforms into a version-4 profile, so each is compared with lcms2 at the
// same intent.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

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

constexpr int kPixels = 20000;

std::vector<std::uint8_t> RandomPixels(int count, int channels, unsigned seed = 12345) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(count * channels));
  std::mt19937 rng(seed);
  for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  return p;
}

cmsUInt32Number PeerType(std::uint32_t format) {
  return format == PF_CMYK_8 ? TYPE_CMYK_8 : TYPE_RGB_8;
}

// Our transform and lcms2's with `peerIntent` over the same random pixels.
Stats Compare(IccTransform* ours, const Bytes& src, const Bytes& dst, std::uint32_t sf, std::uint32_t df,
              cmsUInt32Number peerIntent) {
  cmsHPROFILE a = cmsOpenProfileFromMem(src.data(), static_cast<cmsUInt32Number>(src.size()));
  cmsHPROFILE b = cmsOpenProfileFromMem(dst.data(), static_cast<cmsUInt32Number>(dst.size()));
  cmsHTRANSFORM peer = cmsCreateTransform(a, PeerType(sf), b, PeerType(df), peerIntent, 0);
  EXPECT_NE(peer, nullptr);
  const int inChannels = static_cast<int>((sf >> PF_CHANNELS_SHIFT) & PF_CHANNELS_MASK);
  const int outChannels = static_cast<int>((df >> PF_CHANNELS_SHIFT) & PF_CHANNELS_MASK);
  const auto in = RandomPixels(kPixels, inChannels);
  std::vector<std::uint8_t> mine(static_cast<std::size_t>(kPixels * outChannels)), theirs(mine.size());
  EXPECT_EQ(IccTransformRun(ours, in.data(), mine.data(), kPixels), 1);
  if (peer != nullptr) cmsDoTransform(peer, in.data(), theirs.data(), kPixels);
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

TransformPtr Ours(std::uint32_t sf, std::uint32_t df, const Bytes& src, const Bytes& dst, std::int32_t* status,
                  std::int32_t intent = -1) {
  const auto ss = static_cast<std::uint32_t>(src.size()), ds = static_cast<std::uint32_t>(dst.size());
  if (intent < 0) {
    return TransformPtr(IccTransformCreate(sf, df, 50, 1, nullptr, nullptr, src.data(), dst.data(), ss, ds, status));
  }
  return TransformPtr(
      IccTransformCreateIntent(sf, df, 50, intent, 1, nullptr, nullptr, src.data(), dst.data(), ss, ds, status));
}

// ---- Debian's version-4 profiles ------------------------------------------------

struct Debian {
  const char* name;  // under the system's profile folders
  std::uint32_t format;
  int maxTolerance;      // measured maximum plus a margin
  double meanTolerance;  // measured mean plus a margin
};

class DebianVersion4 : public ::testing::TestWithParam<Debian> {};

// Each profile as the source of a transform to the version-2 sRGB profile and
// as the destination of one from it, both through the engine's own
// (perceptual) creation call.
TEST_P(DebianVersion4, BuildsAndAgreesWithThePeerOnBothSides) {
  const Debian& p = GetParam();
  ICC_REQUIRE_PROFILE(path, p.name);
  ICC_REQUIRE_PROFILE(srgbPath, "srgb.icc");
  const Bytes v4 = icctest::ReadFileBytes(path), srgb = icctest::ReadFileBytes(srgbPath);
  ASSERT_GE(v4.size(), 128u);
  ASSERT_EQ(v4[8], 4) << "not a version-4 profile";
  LeakCheck leaks;
  for (const bool asSource : {true, false}) {
    std::int32_t status = 0;
    const std::uint32_t sf = asSource ? p.format : PF_RGB_8, df = asSource ? PF_RGB_8 : p.format;
    const Bytes& src = asSource ? v4 : srgb;
    const Bytes& dst = asSource ? srgb : v4;
    TransformPtr t = Ours(sf, df, src, dst, &status);
    ASSERT_TRUE(t) << p.name << (asSource ? " as source: " : " as destination: ") << status;
    const Stats s = Compare(t.get(), src, dst, sf, df, INTENT_PERCEPTUAL);
    std::printf("%-28s %-11s max %3d mean %.3f\n", p.name, asSource ? "source" : "destination", s.maxDiff,
                s.meanDiff);
    EXPECT_LE(s.maxDiff, p.maxTolerance) << (asSource ? "source" : "destination");
    EXPECT_LE(s.meanDiff, p.meanTolerance) << (asSource ? "source" : "destination");
  }
}

// Measured on these pixels: the wide-gamut RGB sources differ from lcms2 the
// most where colours outside sRGB are clipped between grid nodes, exactly
// as the version-2 profiles of the same primaries do (a98.icc and
// compatibleWithAdobeRGB1998.icc as sources: max 18, mean 0.32); the two
// CMYK profiles hold 5-point lut16 grids, which the two engines interpolate
// differently.
INSTANTIATE_TEST_SUITE_P(
    Profiles, DebianVersion4,
    ::testing::Values(Debian{"colord/AdobeRGB1998.icc", PF_RGB_8, 21, 0.45},
                      Debian{"colord/AppleRGB.icc", PF_RGB_8, 11, 0.45},
                      Debian{"colord/BestRGB.icc", PF_RGB_8, 27, 0.45},
                      Debian{"colord/BetaRGB.icc", PF_RGB_8, 28, 0.45},
                      Debian{"colord/Bluish.icc", PF_RGB_8, 2, 0.2},
                      Debian{"colord/BruceRGB.icc", PF_RGB_8, 15, 0.45},
                      Debian{"colord/CIE-RGB.icc", PF_RGB_8, 21, 0.45},
                      Debian{"colord/ColorMatchRGB.icc", PF_RGB_8, 15, 0.4},
                      Debian{"colord/DonRGB4.icc", PF_RGB_8, 25, 0.45},
                      Debian{"colord/ECI-RGBv1.icc", PF_RGB_8, 22, 0.45},
                      Debian{"colord/ECI-RGBv2.icc", PF_RGB_8, 25, 0.45},
                      Debian{"colord/EktaSpacePS5.icc", PF_RGB_8, 23, 0.45},
                      Debian{"colord/Gamma5000K.icc", PF_RGB_8, 2, 0.2},
                      Debian{"colord/Gamma5500K.icc", PF_RGB_8, 2, 0.2},
                      Debian{"colord/Gamma6500K.icc", PF_RGB_8, 2, 0.2},
                      Debian{"colord/NTSC-RGB.icc", PF_RGB_8, 24, 0.45},
                      Debian{"colord/PAL-RGB.icc", PF_RGB_8, 10, 0.5},
                      Debian{"colord/ProPhotoRGB.icc", PF_RGB_8, 27, 0.5},
                      Debian{"colord/Rec709.icc", PF_RGB_8, 5, 0.5},
                      Debian{"colord/SMPTE-C-RGB.icc", PF_RGB_8, 14, 0.55},
                      Debian{"colord/SwappedRedAndGreen.icc", PF_RGB_8, 2, 0.25},
                      Debian{"colord/WideGamutRGB.icc", PF_RGB_8, 27, 0.5},
                      Debian{"colord/sRGB.icc", PF_RGB_8, 2, 0.25},
                      Debian{"ghostscript/ps_rgb.icc", PF_RGB_8, 23, 0.6},
                      Debian{"ghostscript/ps_cmyk.icc", PF_CMYK_8, 62, 3.3},
                      Debian{"ghostscript/gray_to_k.icc", PF_CMYK_8, 31, 2.0}));

// ---- Version-4 table profiles written by lcms2 -----------------------------------

// The device side's curves are powers, so that curve values and grid nodes
// differ; the matrices have offsets, so that both matter.
constexpr double kAGammaIn = 0.8;   // A curves of A2Bn
constexpr double kAGammaOut = 1.2;  // A curves of B2An

struct SamplerCargo {
  cmsHTRANSFORM transform;
};

// A2Bn grid: device values through the A curves' inverse, the v2 profile's
// Lab, then through the inverse of matrix 1.25 x - 0.125.
int SampleDeviceToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  cmsUInt16Number cmyk[4], lab[3];
  for (int k = 0; k < 4; ++k) {
    cmyk[k] = static_cast<cmsUInt16Number>(std::lround(std::pow(in[k] / 65535.0, 1.0 / kAGammaIn) * 65535.0));
  }
  cmsDoTransform(static_cast<SamplerCargo*>(cargo)->transform, cmyk, lab, 1);
  for (int k = 0; k < 3; ++k) {
    out[k] = static_cast<cmsUInt16Number>(std::lround((lab[k] / 65535.0 + 0.125) / 1.25 * 65535.0));
  }
  return 1;
}

// B2An grid: nodes through the inverse of matrix 0.8 x + 0.1 to Lab, the v2
// profile's device values, then through the A curves' inverse.
int SampleLabToDevice(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  cmsUInt16Number lab[3], cmyk[4];
  for (int k = 0; k < 3; ++k) {
    const double v = std::clamp((in[k] / 65535.0 - 0.1) / 0.8, 0.0, 1.0);
    lab[k] = static_cast<cmsUInt16Number>(std::lround(v * 65535.0));
  }
  cmsDoTransform(static_cast<SamplerCargo*>(cargo)->transform, lab, cmyk, 1);
  for (int k = 0; k < 4; ++k) {
    out[k] = static_cast<cmsUInt16Number>(std::lround(std::pow(cmyk[k] / 65535.0, 1.0 / kAGammaOut) * 65535.0));
  }
  return 1;
}

cmsStage* Curves(int n, double gamma) {
  cmsToneCurve* c = cmsBuildGamma(nullptr, gamma);
  std::vector<cmsToneCurve*> all(static_cast<std::size_t>(n), c);
  cmsStage* s = cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(n), all.data());
  cmsFreeToneCurve(c);
  return s;
}

cmsStage* Matrix(double scale, double offset) {
  const double m[9] = {scale, 0, 0, 0, scale, 0, 0, 0, scale};
  const double o[3] = {offset, offset, offset};
  return cmsStageAllocMatrix(nullptr, 3, 3, m, o);
}

// A version-4 CMYK output profile with Lab PCS whose tag of intent n holds
// lutAtoB and lutBtoA tables (A curves, grid of 9x7x8x5 or 17x15x13 points,
// M curves, matrix with offset, B curves) sampled from intent `from[n]` of
// the version-2 profile `v2`; `from[n]` < 0 leaves that intent out.
Bytes LcmsVersion4Cmyk(const Bytes& v2, const int (&from)[3], const cmsCIEXYZ& white) {
  cmsHPROFILE base = cmsOpenProfileFromMem(v2.data(), static_cast<cmsUInt32Number>(v2.size()));
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHPROFILE out = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(out, 4.3);
  cmsSetDeviceClass(out, cmsSigOutputClass);
  cmsSetColorSpace(out, cmsSigCmykData);
  cmsSetPCS(out, cmsSigLabData);
  cmsWriteTag(out, cmsSigMediaWhitePointTag, &white);
  const cmsTagSignature a2b[3] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag};
  const cmsTagSignature b2a[3] = {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag};
  for (int n = 0; n < 3; ++n) {
    if (from[n] < 0) continue;
    const auto intent = static_cast<cmsUInt32Number>(from[n]);
    SamplerCargo toLab{cmsCreateTransform(base, TYPE_CMYK_16, lab, TYPE_Lab_16, intent, cmsFLAGS_NOOPTIMIZE)};
    SamplerCargo toDevice{cmsCreateTransform(lab, TYPE_Lab_16, base, TYPE_CMYK_16, intent, cmsFLAGS_NOOPTIMIZE)};
    const cmsUInt32Number forward[4] = {9, 7, 8, 5}, backward[3] = {17, 15, 13};
    cmsPipeline* p = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bitGranular(nullptr, forward, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, SampleDeviceToLab, &toLab, 0);
    cmsPipelineInsertStage(p, cmsAT_END, Curves(4, kAGammaIn));
    cmsPipelineInsertStage(p, cmsAT_END, grid);
    cmsPipelineInsertStage(p, cmsAT_END, Curves(3, 1.0));
    cmsPipelineInsertStage(p, cmsAT_END, Matrix(1.25, -0.125));
    cmsPipelineInsertStage(p, cmsAT_END, Curves(3, 1.0));
    EXPECT_TRUE(cmsWriteTag(out, a2b[n], p));
    cmsPipelineFree(p);
    p = cmsPipelineAlloc(nullptr, 3, 4);
    grid = cmsStageAllocCLut16bitGranular(nullptr, backward, 3, 4, nullptr);
    cmsStageSampleCLut16bit(grid, SampleLabToDevice, &toDevice, 0);
    cmsPipelineInsertStage(p, cmsAT_END, Curves(3, 1.0));
    cmsPipelineInsertStage(p, cmsAT_END, Matrix(0.8, 0.1));
    cmsPipelineInsertStage(p, cmsAT_END, Curves(3, 1.0));
    cmsPipelineInsertStage(p, cmsAT_END, grid);
    cmsPipelineInsertStage(p, cmsAT_END, Curves(4, kAGammaOut));
    EXPECT_TRUE(cmsWriteTag(out, b2a[n], p));
    cmsPipelineFree(p);
    cmsDeleteTransform(toLab.transform);
    cmsDeleteTransform(toDevice.transform);
  }
  cmsUInt32Number size = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(out, nullptr, &size));
  Bytes bytes(size);
  EXPECT_TRUE(cmsSaveProfileToMem(out, bytes.data(), &size));
  cmsCloseProfile(out);
  cmsCloseProfile(lab);
  cmsCloseProfile(base);
  return bytes;
}

// The type signature of a tag, to be sure the fixture holds what it claims.
std::string TagType(const Bytes& profile, const char* tag) {
  const std::uint32_t count = (profile[128] << 24) | (profile[129] << 16) | (profile[130] << 8) | profile[131];
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint8_t* e = &profile[132 + 12 * k];
    if (std::equal(e, e + 4, tag)) {
      const std::uint32_t off = (e[4] << 24) | (e[5] << 16) | (e[6] << 8) | e[7];
      return std::string(reinterpret_cast<const char*>(&profile[off]), 4);
    }
  }
  return {};
}

struct IntentCase {
  std::int32_t intent;  // ours
  int maxTolerance;
  double meanTolerance;
};

class Version4Tables : public ::testing::TestWithParam<IntentCase> {};

// Ours with the intent against lcms2's with the same intent, both ways
// between the CMYK profile and colord's version-4 sRGB.
TEST_P(Version4Tables, IntentTablesAgreeWithThePeer) {
  const IntentCase& c = GetParam();
  ICC_REQUIRE_PROFILE(basePath, "default_cmyk.icc");
  ICC_REQUIRE_PROFILE(rgbPath, "colord/sRGB.icc");
  const Bytes base = icctest::ReadFileBytes(basePath), rgb = icctest::ReadFileBytes(rgbPath);
  const cmsCIEXYZ paper{0.93, 0.96, 0.78};
  const Bytes ours = LcmsVersion4Cmyk(base, {0, 1, 2}, paper);
  ASSERT_EQ(TagType(ours, "A2B0"), "mAB ");
  ASSERT_EQ(TagType(ours, "B2A2"), "mBA ");
  LeakCheck leaks;
  for (const bool cmykSource : {true, false}) {
    std::int32_t status = 0;
    const std::uint32_t sf = cmykSource ? PF_CMYK_8 : PF_RGB_8, df = cmykSource ? PF_RGB_8 : PF_CMYK_8;
    TransformPtr t = cmykSource ? Ours(sf, df, ours, rgb, &status, c.intent) : Ours(sf, df, rgb, ours, &status, c.intent);
    ASSERT_TRUE(t) << status;
    const auto peerIntent = static_cast<cmsUInt32Number>(c.intent);
    const Stats s = cmykSource ? Compare(t.get(), ours, rgb, sf, df, peerIntent)
                               : Compare(t.get(), rgb, ours, sf, df, peerIntent);
    std::printf("intent %d %-14s max %3d mean %.3f\n", c.intent, cmykSource ? "CMYK to RGB" : "RGB to CMYK",
                s.maxDiff, s.meanDiff);
    EXPECT_LE(s.maxDiff, c.maxTolerance) << (cmykSource ? "CMYK to RGB" : "RGB to CMYK");
    EXPECT_LE(s.meanDiff, c.meanTolerance) << (cmykSource ? "CMYK to RGB" : "RGB to CMYK");
  }
}

INSTANTIATE_TEST_SUITE_P(Intents, Version4Tables,
                         ::testing::Values(IntentCase{0, 15, 0.75}, IntentCase{1, 14, 0.65},
                                           IntentCase{2, 15, 0.75}, IntentCase{3, 12, 0.65}));

// The intent picks the tables: the engine's own call reads the perceptual
// ones, exactly as the explicit perceptual intent does on a profile whose
// header names perceptual; the colorimetric tables give other colours, and
// absolute colorimetry on paper that is not D50 others again.
TEST(Version4TableIntents, EachIntentReadsItsOwnTables) {
  ICC_REQUIRE_PROFILE(basePath, "default_cmyk.icc");
  ICC_REQUIRE_PROFILE(rgbPath, "colord/sRGB.icc");
  const Bytes base = icctest::ReadFileBytes(basePath), rgb = icctest::ReadFileBytes(rgbPath);
  const Bytes cmyk = LcmsVersion4Cmyk(base, {0, 1, 2}, cmsCIEXYZ{0.93, 0.96, 0.78});
  LeakCheck leaks;
  const auto in = RandomPixels(kPixels, 4);
  auto run = [&](std::int32_t intent) {
    std::int32_t status = 0;
    TransformPtr t = Ours(PF_CMYK_8, PF_RGB_8, cmyk, rgb, &status, intent);
    EXPECT_TRUE(t) << status;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kPixels) * 3);
    if (t) {
      EXPECT_EQ(IccTransformRun(t.get(), in.data(), out.data(), kPixels), 1);
    }
    return out;
  };
  const auto engine = run(-1), perceptual = run(0), relative = run(1), absolute = run(3);
  EXPECT_EQ(engine, perceptual);
  EXPECT_NE(perceptual, relative);
  EXPECT_NE(relative, absolute);
}

}  // namespace
