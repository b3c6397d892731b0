// Processor feature flags, read with cpuid. AVX2 also needs the system to
// save the YMM registers (OSXSAVE and XCR0 bits 1 and 2).
#include <cpuid.h>

#include "platform/cpu_detect.h"
#include "platform/platform.h"

namespace ctkit::platform {
namespace {

std::uint64_t ReadXcr0() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace

std::uint32_t DetectCpuFeatures() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  std::uint32_t features = 0;
  if (edx & bit_MMX) features |= kCpuMmx;
  if (edx & bit_SSE) features |= kCpuSse;
  if (edx & bit_SSE2) features |= kCpuSse2;
  if (ecx & bit_SSSE3) features |= kCpuSsse3;
  if (ecx & bit_SSE4_1) features |= kCpuSse41;
  const bool ymmSaved = (ecx & bit_OSXSAVE) && (ecx & bit_AVX) && (ReadXcr0() & 6) == 6;
  unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
  if (ymmSaved && __get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7) != 0 && (ebx7 & bit_AVX2)) {
    features |= kCpuAvx2;
  }
  return features;
}

}  // namespace ctkit::platform
