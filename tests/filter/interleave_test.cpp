#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "filter/interleave.h"
#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::filter {
namespace {

TEST(Interleave, ReferenceOrder) {
  const std::uint8_t r[] = {1, 4}, g[] = {2, 5}, b[] = {3, 6};
  std::uint8_t row[6];
  InterleaveBgr(r, g, b, row, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(row, row + 6), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
}

// Every form the processor runs, pinned by its feature mask, against the
// reference at widths around the block of 16.
TEST(Interleave, EveryFormMatchesTheReference) {
  const std::uint32_t have = platform::CpuFeatures();
  std::mt19937 random(12345);
  for (const std::uint32_t features : {0u, static_cast<std::uint32_t>(platform::kCpuSsse3)}) {
    if ((have & features) != features) continue;
    const InterleaveFn form = InterleaveFor(features);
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
      form(r.data(), g.data(), b.data(), actual.data(), width);
      EXPECT_EQ(actual, expected) << features << " " << width;
    }
  }
}

TEST(Interleave, ChoiceFollowsTheFeatureMask) {
  EXPECT_EQ(InterleaveFor(0), &InterleaveBgr);
  const InterleaveFn ssse3 = InterleaveBgrSsse3();
#if CTKIT_X86
  ASSERT_NE(ssse3, nullptr);
  EXPECT_EQ(InterleaveFor(platform::kCpuSsse3), ssse3);
#else
  EXPECT_EQ(ssse3, nullptr);
  EXPECT_EQ(InterleaveFor(~0u), &InterleaveBgr);
#endif
  // The load's choice is the one for this processor, made once: a mask
  // forced later does not change it.
  const InterleaveFn chosen = ChosenInterleave();
  EXPECT_EQ(chosen, InterleaveFor(platform::CpuFeatures()));
  platform::ForceCpuFeatures(0);
  EXPECT_EQ(ChosenInterleave(), chosen);
  platform::ForceCpuFeatures(~0u);
}

}  // namespace
}  // namespace ctkit::filter
