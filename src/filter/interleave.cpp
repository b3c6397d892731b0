/*
 * Merges separate red, green and blue runs into B, G, R pixels, with a plain loop as the form
 * offered beside the SSSE3 one when choosing by CPU features.
 */
#include "filter/interleave.h"

#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::filter {

void InterleaveBgr(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                   std::uint8_t* bgr, std::size_t width) {
  for (std::size_t k = 0; k < width; ++k) {
    bgr[3 * k] = blue[k];
    bgr[3 * k + 1] = green[k];
    bgr[3 * k + 2] = red[k];
  }
}

InterleaveFn InterleaveFor(std::uint32_t features) {
  const platform::RowForm<InterleaveFn> chain[] = {{platform::kCpuSsse3, InterleaveBgrSsse3()}};
  return platform::ChooseRows<InterleaveFn>(features, &InterleaveBgr, chain);
}

InterleaveFn ChosenInterleave() {
  // A local static is initialised once, even when several threads make the first call together.
  static const InterleaveFn chosen = InterleaveFor(platform::CpuFeatures());
  return chosen;
}

#if !CTKIT_X86
InterleaveFn InterleaveBgrSsse3() { return nullptr; }
#endif

}  // namespace ctkit::filter
