#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "filter/interleave.h"
#include "platform/platform.h"

namespace ctkit::filter {
namespace {

TEST(Interleave, ReferenceOrder) {
  const std::uint8_t r[] = {1, 4}, g[] = {2, 5}, b[] = {3, 6};
  std::uint8_t row[6];
  InterleaveBgr(r, g, b, row, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(row, row + 6), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(Interleave, FastPathMatchesTheReference) {
  if (!(platform::CpuFeatures() & platform::kCpuSsse3)) GTEST_SKIP() << "no SSSE3";
  std::mt19937 random(12345);
  for (std::size_t width : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 4001u}) {
    std::vector<std::uint8_t> r(width), g(width), b(width);
    for (std::size_t i = 0; i < width; ++i) {
      r[i] = static_cast<std::uint8_t>(random());
      g[i] = static_cast<std::uint8_t>(random());
      b[i] = static_cast<std::uint8_t>(random());
    }
    // One guard byte past the row must stay untouched.
    std::vector<std::uint8_t> expected(3 * width + 1, 0xA5), actual(3 * width + 1, 0xA5);
    InterleaveBgr(r.data(), g.data(), b.data(), expected.data(), width);
    InterleaveBgrSsse3(r.data(), g.data(), b.data(), actual.data(), width);
    EXPECT_EQ(actual, expected) << width;
  }
}

TEST(Interleave, SelectionFollowsTheFeatureMask) {
  platform::ForceCpuFeatures(0);
  EXPECT_EQ(SelectInterleave(), &InterleaveBgr);
  platform::ForceCpuFeatures(~0u);
  if (platform::CpuFeatures() & platform::kCpuSsse3) {
    EXPECT_EQ(SelectInterleave(), &InterleaveBgrSsse3);
  }
}

}  // namespace
}  // namespace ctkit::filter
