// Shared helpers of the profile-engine tests: small profiles made in memory,
// real profiles from the system's packages, and leak checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "color/icc/records.h"
#include "ctkit/host.h"
#include "host_diagnostics.h"
#include "profile_writer.h"

namespace icctest {

using Bytes = std::vector<std::uint8_t>;

// Checks at the end of a scope that every host block obtained inside it
// was given back.
class LeakCheck {
 public:
  LeakCheck() : start_(HostDiagLiveBlocks()) {}
  ~LeakCheck() { EXPECT_EQ(HostDiagLiveBlocks(), start_) << "host blocks leaked"; }

 private:
  std::int64_t start_;
};

// A matrix/TRC RGB profile with the given colorant columns and one curve for
// all three channels.
Bytes MatrixProfile(const double (&colorants)[3][3], const std::vector<std::uint16_t>& trc);
// sRGB primaries with an identity TRC of `entries` entries (0 for count 0).
Bytes SimpleRgbProfile(int entries = 0);
// A GRAY profile with a kTRC.
Bytes GrayProfile(const std::vector<std::uint16_t>& trc, std::uint32_t pcs);
// A raw lut16 tag body (type header included).
Bytes Lut16Tag(int inputs, int outputs, int points, int inEntries, int outEntries,
               std::uint16_t gridValue = 0);
// Replaces the tag data of the first tag (profiles written with a single
// data tag) or builds a profile around one tag.
Bytes ProfileWithTags(std::uint32_t colorSpace, std::uint32_t pcs,
                      const std::vector<std::pair<std::uint32_t, Bytes>>& tags,
                      std::uint32_t intent = 0);
void Put32(Bytes& b, std::size_t at, std::uint32_t v);

// Bytes of a real profile, or empty when the file is missing.
Bytes ReadFileBytes(const std::string& path);
// Path of a profile from the system's packages, searched in the usual places;
// empty when it is not installed.
std::string SystemProfile(const std::string& name);

#define ICC_REQUIRE_PROFILE(var, name)                                  \
  const std::string var = ::icctest::SystemProfile(name);               \
  if (var.empty()) GTEST_SKIP() << "profile " << name << " not installed"

// Registers the project's four built-in profiles.
void RegisterBuiltins();
// The bytes of the built-in profile with the resource identifier `id`.
Bytes BuiltinBytes(std::uint32_t id);

struct TransformReleaser {
  void operator()(IccTransform* t) const;
};
using TransformPtr = std::unique_ptr<IccTransform, TransformReleaser>;
// A transform between two profiles in memory, built with the processor's
// features pinned to `features` (which fixes its fast rows).
TransformPtr CreateWithFeatures(std::uint32_t sourceFormat, std::uint32_t destinationFormat, const Bytes& source,
                                const Bytes& destination, std::uint32_t features, std::int32_t* status);

// Builds with `create` twice with nothing kept before, so that the second
// build takes the first one's kept copies, and checks that the second made
// nothing it does not keep (every host block it obtained is one the
// transform holds, where the first build made and dropped blocks of its
// own) and gives the first one's bytes: every stage on a seeded set of
// 16-bit inputs, the grid, and rows through the fast and scalar paths.
void ExpectKeptBuildLikeFresh(const char* name, const std::function<TransformPtr()>& create);

}  // namespace icctest
