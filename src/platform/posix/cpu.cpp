// Processor feature flags.
#include <atomic>

#include "platform/platform.h"

namespace ctkit::platform {
namespace {

std::uint32_t DetectFeatures() {
  std::uint32_t features = 0;
#if defined(__x86_64__) || defined(__i386__)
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

std::atomic<std::uint32_t> gForcedMask{~0u};

}  // namespace

std::uint32_t CpuFeatures() {
  static const std::uint32_t detected = DetectFeatures();
  return detected & gForcedMask.load(std::memory_order_relaxed);
}

void ForceCpuFeatures(std::uint32_t mask) {
  gForcedMask.store(mask, std::memory_order_relaxed);
}

}  // namespace ctkit::platform
