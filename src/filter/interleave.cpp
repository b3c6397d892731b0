#include "filter/interleave.h"

#include "platform/platform.h"

namespace ctkit::filter {

void InterleaveBgr(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                   std::uint8_t* bgr, std::size_t width) {
  for (std::size_t k = 0; k < width; ++k) {
    bgr[3 * k] = blue[k];
    bgr[3 * k + 1] = green[k];
    bgr[3 * k + 2] = red[k];
  }
}

InterleaveFn SelectInterleave() {
#if defined(__x86_64__) || defined(__i386__)
  if (platform::CpuFeatures() & platform::kCpuSsse3) return InterleaveBgrSsse3;
#endif
  return InterleaveBgr;
}

}  // namespace ctkit::filter
