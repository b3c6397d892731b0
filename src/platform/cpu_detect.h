// What each system's cpu.cpp provides to cpu_features.cpp: the processor's
// features as the system lets them be used, read once.
#pragma once

#include <cstdint>

namespace ctkit::platform {

// kCpu* bits of the features the processor reports and the system supports.
std::uint32_t DetectCpuFeatures();

}  // namespace ctkit::platform
