// The project's own built-in profiles: reproducible from the generator, and
// sensible as profiles.
#include <algorithm>
#include <cstring>

#include "builtin_profiles.h"
#include "color/icc/profile.h"
#include "color/icc/profile_resources.h"
#include "color/icc/tags.h"
#include "ctkit/icc.h"
#include "generate.h"
#include "icc_fixture.h"
#include "runtime/resources.h"

namespace {

using namespace ctkit::icc;
using icctest::LeakCheck;
using iccgen::Sig;

struct Releaser {
  void operator()(IccTransform* t) const { IccTransformRelease(t); }
};
using TransformPtr = std::unique_ptr<IccTransform, Releaser>;

TEST(BuiltinProfiles, CommittedBytesAreWhatTheGeneratorMakes) {
  for (const auto& p : ctkit::builtin::kBuiltinProfiles) {
    const iccgen::Bytes fresh = iccgen::GenerateBuiltinProfile(p.id);
    ASSERT_EQ(fresh.size(), p.size) << p.fileName;
    EXPECT_EQ(0, std::memcmp(fresh.data(), p.data, p.size)) << p.fileName << ": regenerate with iccgen";
  }
}

TEST(BuiltinProfiles, ColourSpacesAndTags) {
  LeakCheck leaks;
  struct Expect {
    std::uint32_t id, space, pcs;
    bool tables;
  };
  const Expect expected[] = {{105, Sig("RGB "), Sig("XYZ "), false},
                             {106, Sig("Lab "), Sig("Lab "), true},
                             {107, Sig("CMYK"), Sig("Lab "), true},
                             {110, Sig("CMY "), Sig("Lab "), true}};
  for (const Expect& e : expected) {
    const auto& p = *std::find_if(std::begin(ctkit::builtin::kBuiltinProfiles), std::end(ctkit::builtin::kBuiltinProfiles),
                                  [&](const auto& b) { return b.id == e.id; });
    ProfilePtr prof(IccProfileOpenMemory(p.data, p.size));
    ASSERT_TRUE(prof) << e.id;
    EXPECT_EQ(IccProfileColorSpace(prof.get()), e.space);
    EXPECT_EQ(IccProfilePcs(prof.get()), e.pcs);
    EXPECT_EQ(p.data[8], 2) << "version 2";
    if (e.tables) {
      LutPtr a2b(IccReadLut(prof.get(), Sig("A2B0"))), b2a(IccReadLut(prof.get(), Sig("B2A0")));
      EXPECT_TRUE(a2b && b2a) << e.id;
    } else {
      double m[9];
      EXPECT_TRUE(IccReadColorantMatrix(prof.get(), m));
      CurvePtr trc(IccReadCurve(prof.get(), Sig("rTRC")));
      ASSERT_TRUE(trc);
      EXPECT_EQ(trc->count, 1024);
    }
  }
}

// The printer profiles carry tables for every intent, read by readers that
// go by intent; the colorimetric and saturation tags share the perceptual
// tables' data, and those stay as they were before the other intents came.
TEST(BuiltinProfiles, PrinterTablesForEveryIntentAndPerceptualUnchanged) {
  struct Expect {
    std::uint32_t id;
    std::uint64_t a2b0, b2a0;  // FNV-1a of the perceptual tables' bytes, as first released
  };
  const Expect expected[] = {{107, 0xde69803bb5498edfull, 0xc4e52a94b2d9849cull},
                             {110, 0x24412aac41315e8aull, 0x7528306b84252e63ull}};
  auto fnv = [](const std::uint8_t* b, std::uint32_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint32_t k = 0; k < n; ++k) h = (h ^ b[k]) * 0x100000001b3ull;
    return h;
  };
  for (const Expect& e : expected) {
    const auto& p = *std::find_if(std::begin(ctkit::builtin::kBuiltinProfiles), std::end(ctkit::builtin::kBuiltinProfiles),
                                  [&](const auto& b) { return b.id == e.id; });
    ProfilePtr prof(IccProfileOpenMemory(p.data, p.size));
    ASSERT_TRUE(prof);
    auto entry = [&](const char (&tag)[5]) {
      const auto k = IccFindTag(prof.get(), Sig(tag));
      EXPECT_TRUE(k.has_value()) << e.id << " " << tag;
      return k ? std::pair{prof->tagOffsets[*k], prof->tagSizes[*k]} : std::pair{0u, 0u};
    };
    const auto a2b0 = entry("A2B0"), b2a0 = entry("B2A0");
    EXPECT_EQ(fnv(p.data + a2b0.first, a2b0.second), e.a2b0) << e.id;
    EXPECT_EQ(fnv(p.data + b2a0.first, b2a0.second), e.b2a0) << e.id;
    EXPECT_EQ(entry("A2B1"), a2b0);
    EXPECT_EQ(entry("A2B2"), a2b0);
    EXPECT_EQ(entry("B2A1"), b2a0);
    EXPECT_EQ(entry("B2A2"), b2a0);
    std::uint32_t asSource = 0, asDestination = 0;
    ASSERT_EQ(IccProfileIntents(nullptr, p.data, p.size, &asSource, &asDestination), 1);
    EXPECT_EQ(asSource, 0xFu);
    EXPECT_EQ(asDestination, 0xFu);
  }
}

TEST(BuiltinProfiles, InkModelBehavesLikeAPrinter) {
  icctest::RegisterBuiltins();
  std::int32_t status = 0;
  TransformPtr toRgb(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status));
  TransformPtr toCmyk(IccTransformCreate(PF_RGB_8, PF_CMYK_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status));
  TransformPtr toCmy(IccTransformCreate(PF_RGB_8, PF_CMY_8, 50, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, &status));
  ASSERT_TRUE(toRgb && toCmyk && toCmy);
  const std::uint8_t inks[][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}, {255, 255, 255, 255}};
  std::uint8_t rgb[4][3];
  IccTransformRun(toRgb.get(), inks, rgb, 4);
  EXPECT_GE(rgb[0][0], 250);  // paper is white
  EXPECT_GE(rgb[0][2], 250);
  EXPECT_LT(rgb[1][0], rgb[1][2]);  // cyan takes red away
  EXPECT_LT(rgb[2][1], 90);         // solid black is dark and neutral
  EXPECT_NEAR(rgb[2][0], rgb[2][2], 8);
  EXPECT_LT(rgb[3][1], rgb[2][1]);  // four inks darker than black alone

  const std::uint8_t colours[][3] = {{255, 255, 255}, {160, 160, 160}, {40, 40, 40}, {255, 40, 40}};
  std::uint8_t cmyk[4][4], cmy[4][3];
  IccTransformRun(toCmyk.get(), colours, cmyk, 4);
  IccTransformRun(toCmy.get(), colours, cmy, 4);
  EXPECT_LE(cmyk[0][0] + cmyk[0][1] + cmyk[0][2] + cmyk[0][3], 8);  // no ink on white
  EXPECT_GT(cmyk[2][3], cmyk[1][3]);                                 // darker greys take more black
  EXPECT_GT(cmyk[2][3], 128);
  EXPECT_LT(cmyk[3][3], 20);  // a saturated red has no grey component to replace
  EXPECT_LE(cmyk[2][0] + cmyk[2][1] + cmyk[2][2] + cmyk[2][3], 3 * 255 + 8);  // ink limit
  EXPECT_GT(cmy[2][0], cmyk[2][0]);  // without black the colour inks carry the shadow
}

}  // namespace

// Built-in profile lookups the host's registrations do not answer fall back
// to the library's own profiles, where executables carry no resources; on
// Windows the profiles come from the host's executable and nothing else.
TEST(BuiltinProfiles, TheLibrarysOwnAnswerWhatNoRegistrationDoes) {
  namespace pf = ctkit::platform;
  ctkit::runtime::ClearResources();
#if defined(_WIN32)
  EXPECT_EQ(FindBuiltinProfile(ICC_PROFILE_CMYK).error, pf::kErrorResourceTypeNotFound);
#else
  for (const auto& profile : ctkit::builtin::kBuiltinProfiles) {
    const pf::ResourceView view = FindBuiltinProfile(profile.id);
    EXPECT_EQ(view.error, 0u) << profile.id;
    EXPECT_EQ(view.data, profile.data);
    EXPECT_EQ(view.size, profile.size);
  }
#endif
  EXPECT_EQ(FindBuiltinProfile(108).error, pf::kErrorResourceTypeNotFound);
  // A registered profile wins; the others still come from the library, and
  // an identifier nobody has is missing from a type that now exists.
  static const unsigned char own[] = {4, 5};
  ASSERT_EQ(IccRegisterBuiltinProfile(ICC_PROFILE_CMYK, own, sizeof own), 1);
  EXPECT_EQ(FindBuiltinProfile(ICC_PROFILE_CMYK).data, own);
  EXPECT_EQ(FindBuiltinProfile(108).error, pf::kErrorResourceNameNotFound);
  SetLibraryProfileFallback(false);
  EXPECT_EQ(FindBuiltinProfile(ICC_PROFILE_RGB).error, pf::kErrorResourceNameNotFound);
  EXPECT_EQ(FindBuiltinProfile(ICC_PROFILE_CMYK).data, own);
  SetLibraryProfileFallback(true);
#if !defined(_WIN32)
  EXPECT_EQ(FindBuiltinProfile(ICC_PROFILE_RGB).data, ctkit::builtin::kBuiltinProfiles[0].data);
#endif
  ctkit::runtime::ClearResources();
}
