// The chooser every fast row goes through.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/simd.h"

namespace {

void RowA() {}
void RowB() {}
void Scalar() {}

// The strongest form whose features are all reported wins, the scalar form
// when none is; a form not built (null) is passed over.
TEST(RowChoice, StrongestReportedFormWins) {
  using Fn = void (*)();
  namespace pf = ctkit::platform;
  const pf::RowForm<Fn> chain[] = {{1u, &RowA}, {2u | 4u, &RowB}, {8u, nullptr}};
  struct Case {
    std::uint32_t features;
    Fn chosen;
  };
  const Case cases[] = {{0u, &Scalar}, {1u, &RowA}, {1u | 2u, &RowA} /* RowB needs 2 and 4 */,
                        {2u | 4u, &RowB}, {8u, &Scalar}, {~0u, &RowB}};
  for (const Case& c : cases) EXPECT_EQ(pf::ChooseRows<Fn>(c.features, &Scalar, chain), c.chosen) << c.features;
}

// The x86 guard agrees with what the processor reports: x86 processors the
// build runs on all have SSE2, others report no x86 features at all.
TEST(RowChoice, TheX86GuardMatchesTheProcessor) {
  namespace pf = ctkit::platform;
  const bool sse2 = (pf::CpuFeatures() & pf::kCpuSse2) != 0;
  EXPECT_EQ(sse2, CTKIT_X86 == 1);
}

}  // namespace
