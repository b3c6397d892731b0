// A conversion run over blocks the module allocated itself.
#pragma once

#include <cstdint>

#include "ctkit/color.h"

namespace ctkit::color {

// ConversionRun with every check and status of the public entry, except the
// readability and writability probes of the source and destination ranges:
// the caller vouches that both are whole blocks of its own of at least the
// run's extent. Caller memory always goes through ConversionRun.
std::int32_t ConversionRunOnModuleBuffers(const ConversionHandle* handle, const void* source, void* destination,
                                          std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                                          std::int32_t destinationAlignment);

}  // namespace ctkit::color
