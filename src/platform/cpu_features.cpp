// The processor's features as the rest of the module sees them: detected
// once, narrowed by a mask that tests can force.
#include <atomic>

#include "platform/cpu_detect.h"
#include "platform/platform.h"

namespace ctkit::platform {
namespace {

std::atomic<std::uint32_t> gForcedMask{~0u};

}  // namespace

std::uint32_t CpuFeatures() {
  static const std::uint32_t detected = DetectCpuFeatures();
  return detected & gForcedMask.load(std::memory_order_relaxed);
}

void ForceCpuFeatures(std::uint32_t mask) {
  gForcedMask.store(mask, std::memory_order_relaxed);
}

}  // namespace ctkit::platform
