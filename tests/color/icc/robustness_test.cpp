// Untrusted profile bytes: real profiles, truncated and mutated, as the source
// of transforms; every outcome is a transform or a clean status, and nothing
// leaks. (Run under the sanitizers, this also catches any stray read.)
#include <random>

#include "ctkit/icc.h"
#include "icc_fixture.h"
#include "icc_fuzz_entry.h"

namespace {

using icctest::Bytes;
using icctest::LeakCheck;

void BuildAndRun(const Bytes& profile, std::uint32_t sourceFormat) {
  icctest::FuzzProfileReading(profile.data(), profile.size());
  icctest::FuzzTransformBuilding(profile.data(), profile.size());
  std::int32_t status = 0;
  IccTransform* t = IccTransformCreate(sourceFormat, PF_RGB_8, 50, 1, nullptr, nullptr, profile.data(),
                                       nullptr, static_cast<std::uint32_t>(profile.size()), 0, &status);
  if (t == nullptr) {
    EXPECT_NE(status, 1);
    return;
  }
  EXPECT_EQ(status, 1);
  std::uint8_t src[64 * 4], dst[64 * 3];
  for (int k = 0; k < 64 * 4; ++k) src[k] = static_cast<std::uint8_t>(k * 37);
  EXPECT_EQ(IccTransformRun(t, src, dst, 64), 1);
  IccTransformRelease(t);
}

TEST(UntrustedProfiles, TruncatedAndMutatedRealProfiles) {
  icctest::RegisterBuiltins();
  struct Seed {
    const char* name;
    std::uint32_t format;
  };
  const Seed seeds[] = {{"default_cmyk.icc", PF_CMYK_8}, {"srgb.icc", PF_RGB_8},
                        {"compatibleWithAdobeRGB1998.icc", PF_RGB_8}, {"sgray.icc", PF_BGR_8}};
  int tried = 0;
  std::mt19937 rng(20240601);
  for (const Seed& s : seeds) {
    const std::string path = icctest::SystemProfile(s.name);
    if (path.empty()) continue;
    const Bytes original = icctest::ReadFileBytes(path);
    LeakCheck leaks;
    // The unchanged profile must build where its colour space fits.
    if (s.format != PF_BGR_8) {
      std::int32_t status = 0;
      IccTransform* t = IccTransformCreate(s.format, PF_RGB_8, 50, 1, nullptr, nullptr, original.data(), nullptr,
                                           static_cast<std::uint32_t>(original.size()), 0, &status);
      EXPECT_NE(t, nullptr) << s.name << " " << status;
      IccTransformRelease(t);
    }
    // Truncations at every directory and tag boundary region.
    for (std::size_t cut : {std::size_t{0}, std::size_t{100}, std::size_t{131}, std::size_t{140},
                            original.size() / 3, original.size() / 2, original.size() - 1}) {
      BuildAndRun(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut)), s.format);
      ++tried;
    }
    // Byte mutations concentrated on the header, the directory and the
    // beginnings of the tags, where counts and offsets live.
    for (int round = 0; round < 80; ++round) {
      Bytes b = original;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        const std::size_t limit = (rng() % 2) ? std::min<std::size_t>(b.size(), 800) : b.size();
        const std::size_t at = rng() % limit;
        b[at] = (rng() % 3 == 0) ? 0xFF : static_cast<std::uint8_t>(rng());
      }
      BuildAndRun(b, s.format);
      ++tried;
    }
  }
  if (tried == 0) GTEST_SKIP() << "no real profiles installed";
}

}  // namespace
