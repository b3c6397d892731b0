// Processor feature flags.
#include "platform/cpu_detect.h"
#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::platform {

// Each supported feature sets its own bit by OR; off x86 the block is compiled out and the result
// stays 0, so no feature is reported.
std::uint32_t DetectCpuFeatures() {
  std::uint32_t features = 0;
#if CTKIT_X86
  // Fills the data that the __builtin_cpu_supports calls below read.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("mmx")) features |= kCpuMmx;
  if (__builtin_cpu_supports("sse")) features |= kCpuSse;
  if (__builtin_cpu_supports("sse2")) features |= kCpuSse2;
  if (__builtin_cpu_supports("ssse3")) features |= kCpuSsse3;
  if (__builtin_cpu_supports("sse4.1")) features |= kCpuSse41;
  if (__builtin_cpu_supports("avx2")) features |= kCpuAvx2;
#endif
  return features;
}

}  // namespace ctkit::platform
