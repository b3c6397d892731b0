// Profiles whose contents contradict their headers are refused with -788
// and nothing built; real profiles, whose headers tell the truth, still pass.
#include <filesystem>
#include <string>
#include <vector>

#include "builtin_profiles.h"
#include "color/icc/profile.h"
#include "color/icc/profile_checks.h"
#include "ctkit/icc.h"
#include "icc_fixture.h"

namespace {

using icctest::Bytes;
using icctest::LeakCheck;
using iccgen::Sig;

// Changes only the header: the colour space at byte 16 and, unless `pcs` is 0, the connection
// space at byte 20. The tags stay as they were, which is what creates the contradiction. The
// profile is taken by value, so the caller's bytes are untouched.
Bytes Relabelled(Bytes profile, std::uint32_t colorSpace, std::uint32_t pcs = 0) {
  icctest::Put32(profile, 16, colorSpace);
  if (pcs != 0) icctest::Put32(profile, 20, pcs);
  return profile;
}

Bytes Lut(int inputs, int outputs) { return icctest::Lut16Tag(inputs, outputs, 2, 2, 2); }

// Returns just the status; the two intent masks are required by the call but not looked at. 1
// means the profile was accepted and -788 that it contradicts its header.
std::int32_t Intents(const Bytes& profile) {
  std::uint32_t asSource = 0, asDestination = 0;
  return IccProfileIntents(nullptr, profile.data(), static_cast<std::uint32_t>(profile.size()), &asSource,
                           &asDestination);
}

TEST(HeaderAgreement, ContradictingProfilesAreRefusedOnEitherSide) {
  const Bytes rgb = icctest::BuiltinBytes(ICC_PROFILE_RGB);
  const Bytes cmyk = icctest::BuiltinBytes(ICC_PROFILE_CMYK);
  const Bytes goodCmyk = icctest::ProfileWithTags(Sig("CMYK"), Sig("Lab "), {{Sig("A2B0"), Lut(4, 3)}});
  struct Case {
    const char* name;
    Bytes profile;
    bool asSource;  // else the destination of a CMYK source
    std::uint32_t format;
    std::int32_t status;
  };
  // The relabelled cases keep good contents under a false header; the table cases keep the header
  // and vary the channel counts of the tables. The last two agree, so a check that refused
  // everything would fail here.
  const Case cases[] = {
      {"RGB matrix profile relabelled CMYK", Relabelled(rgb, Sig("CMYK")), true, PF_CMYK_8, -788},
      // Formats whose colour space is not checked learn it from the contents.
      {"RGB matrix profile relabelled CMYK, as B,G,R", Relabelled(rgb, Sig("CMYK")), true, PF_BGR_8, -788},
      {"RGB matrix profile with an unknown colour space", Relabelled(rgb, Sig("ABCD")), true, PF_BGR_8, -788},
      {"RGB matrix profile with a Lab connection space", Relabelled(rgb, Sig("RGB "), Sig("Lab ")), true,
       PF_RGB_8, -788},
      {"RGB matrix profile relabelled CMYK, as destination", Relabelled(rgb, Sig("CMYK")), false, PF_BGR_8, -788},
      {"CMYK table profile relabelled RGB", Relabelled(cmyk, Sig("RGB ")), true, PF_RGB_8, -788},
      {"CMYK table profile relabelled RGB, as destination", Relabelled(cmyk, Sig("RGB ")), false, PF_BGR_8, -788},
      {"a table with four connection channels",
       icctest::ProfileWithTags(Sig("CMYK"), Sig("Lab "), {{Sig("A2B0"), Lut(4, 4)}}), true, PF_CMYK_8, -788},
      // Every table the profile could be read through must agree, not only
      // the one this build reads.
      {"a saturation table of three inputs in a CMYK profile",
       icctest::ProfileWithTags(Sig("CMYK"), Sig("Lab "), {{Sig("A2B0"), Lut(4, 3)}, {Sig("A2B2"), Lut(3, 3)}}),
       true, PF_CMYK_8, -788},
      {"a connection space that is no connection space",
       icctest::ProfileWithTags(Sig("CMYK"), Sig("RGB "), {{Sig("A2B0"), Lut(4, 3)}}), true, PF_CMYK_8, -788},
      {"a CMYK table profile that agrees", goodCmyk, true, PF_CMYK_8, 1},
      {"an RGB matrix profile that agrees", rgb, true, PF_BGR_8, 1},
  };
  icctest::RegisterBuiltins();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeakCheck leaks;
    // Asking for the intents and building a transform must reach the same verdict, so one expected
    // status serves both.
    EXPECT_EQ(Intents(c.profile), c.status);
    const auto size = static_cast<std::uint32_t>(c.profile.size());
    std::int32_t status = 0;
    // As a source, the profile is paired with a null destination of size 0. As a destination, it
    // follows the built-in CMYK profile, which agrees with its header, so a refusal can only come
    // from the profile under test.
    IccTransform* t =
        c.asSource ? IccTransformCreate(c.format, PF_RGB_8, 50, 1, nullptr, nullptr, c.profile.data(), nullptr, size,
                                        0, &status)
                   : IccTransformCreate(PF_CMYK_8, c.format, 50, 1, nullptr, nullptr, cmyk.data(), c.profile.data(),
                                        static_cast<std::uint32_t>(cmyk.size()), size, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(t != nullptr, c.status == 1);
    // Refused cases pass null here. The release has to come before the end of the iteration, where
    // LeakCheck goes out of scope.
    IccTransformRelease(t);
  }
}

// Only the side that falls back on the model needs one that agrees: a Lab
// profile with tables on both sides may carry curves it never uses.
TEST(HeaderAgreement, ModelTagsCountOnlyWhereASideHasNoPerceptualTable) {
  // A curve tag with a count of zero, which ICC defines as the identity. It is enough to make the
  // tag present.
  const Bytes trc = {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes bothSides = icctest::ProfileWithTags(
      Sig("Lab "), Sig("Lab "), {{Sig("A2B0"), Lut(3, 3)}, {Sig("B2A0"), Lut(3, 3)}, {Sig("rTRC"), trc}});
  // Without B2A0 the way back from the connection space has no table and falls back on the model.
  // The red curve then counts, and it does not fit a Lab profile.
  const Bytes oneSide =
      icctest::ProfileWithTags(Sig("Lab "), Sig("Lab "), {{Sig("A2B0"), Lut(3, 3)}, {Sig("rTRC"), trc}});
  // A grey profile has no tables at all and uses the model on both sides, but through kTRC; the
  // stray red curve must not turn it into an RGB one.
  const Bytes grey = icctest::ProfileWithTags(Sig("GRAY"), Sig("XYZ "), {{Sig("kTRC"), trc}, {Sig("rTRC"), trc}});
  for (const auto& [bytes, agrees] : {std::pair{bothSides, true}, std::pair{oneSide, false}, std::pair{grey, true}}) {
    LeakCheck leaks;
    ctkit::icc::ProfilePtr p(ctkit::icc::IccProfileOpenMemory(bytes.data(), bytes.size()));
    // Opening succeeds for all three, the disagreeing one included: the contradiction is found by
    // the separate check, not by the parser.
    ASSERT_TRUE(p);
    EXPECT_EQ(ctkit::icc::ProfileAgreesWithHeader(p.get()), agrees);
  }
}

TEST(HeaderAgreement, ChannelsOfEveryColourSpace) {
  // The nCLR names carry their channel count as one hexadecimal digit, from 2 to F, so ACLR is 10.
  // Digits outside that range and unknown names give 0, which stands for no usable colour space.
  const std::pair<const char*, std::uint32_t> spaces[] = {
      {"GRAY", 1}, {"RGB ", 3}, {"Lab ", 3}, {"XYZ ", 3}, {"CMY ", 3}, {"CMYK", 4}, {"YCbr", 3},
      {"2CLR", 2}, {"9CLR", 9}, {"ACLR", 10}, {"FCLR", 15}, {"1CLR", 0}, {"GCLR", 0}, {"ABCD", 0},
  };
  for (const auto& [name, channels] : spaces) {
    const char s[5] = {name[0], name[1], name[2], name[3], 0};
    EXPECT_EQ(ctkit::icc::ColorSpaceChannels(Sig(s)), channels) << name;
  }
}

// Every profile of Debian's icc-profiles-free, colord-data and libgs-common
// that is installed, except the named-colour ones (whose one-channel index
// tables no transform can use), and the project's own.
TEST(HeaderAgreement, RealProfilesAgreeWithTheirHeaders) {
  std::vector<std::pair<std::string, Bytes>> profiles;
  // The built-in profiles go in first, so there is something to check on a machine with no system
  // profiles.
  for (const auto& builtin : ctkit::builtin::kBuiltinProfiles) {
    profiles.emplace_back(builtin.fileName, Bytes(builtin.data, builtin.data + builtin.size));
  }
  std::error_code ignored;
  // With the error code passed, a directory that does not exist yields an empty range instead of
  // an exception.
  for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/share/color/icc", ignored)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".icc" && ext != ".ICM")) continue;
    Bytes bytes = icctest::ReadFileBytes(entry.path().string());
    // The size test must come first: a file shorter than the 128-byte header may not have bytes 12
    // to 15, where the profile class is read.
    if (bytes.size() < 128 || (bytes[12] == 'n' && bytes[13] == 'm' && bytes[14] == 'c' && bytes[15] == 'l')) continue;
    profiles.emplace_back(entry.path().string(), std::move(bytes));
  }
  for (const auto& [name, bytes] : profiles) EXPECT_EQ(Intents(bytes), 1) << name;
  // The skip comes after the checks, so the built-in profiles have been tested even when the test
  // is reported as skipped.
  if (profiles.size() == std::size(ctkit::builtin::kBuiltinProfiles)) GTEST_SKIP() << "no system profiles installed";
}

TEST(HeaderAgreement, TheSystemsRgbProfileRelabelledCmykIsRefused) {
  ICC_REQUIRE_PROFILE(path, "srgb.icc");
  const Bytes srgb = Relabelled(icctest::ReadFileBytes(path), Sig("CMYK"));
  LeakCheck leaks;
  std::int32_t status = 0;
  IccTransform* t = IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 1, nullptr, nullptr, srgb.data(), nullptr,
                                       static_cast<std::uint32_t>(srgb.size()), 0, &status);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(status, -788);
  // The expectations above do not stop the test, so a transform built against expectation is still
  // released here.
  IccTransformRelease(t);
}

}  // namespace
