// How fltLoad converts the lines of four-separation files: one conversion
// from CMYK to B, G, R rows through the built-in profiles, created before the
// first line, run once per line and released after the last.
#pragma once

#include <cstdint>

#include "ctkit/color.h"

namespace ctkit::filter {

// The engine operations the loader calls. Tests put a recording engine in
// place of the module's own.
struct CmykEngine {
  std::int32_t (*create)(ConversionHandle** handle, ColorSpaceId source, ColorSpaceId destination,
                         const ConversionParams* params);
  std::int32_t (*run)(const ConversionHandle* handle, const void* source, void* destination,
                      std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                      std::int32_t destinationAlignment);
  std::int32_t (*release)(ConversionHandle* handle);
};

// Replaces the engine used by later loads; null restores the module's own.
void SetCmykEngine(const CmykEngine* engine);

// The records the loader hands to the engine.
inline constexpr std::int32_t kCmykWhiteCode = 50;
inline constexpr std::int32_t kCmykBlackRatio = 250;

// Builds the engine's source pixels of one line from the four separation
// runs: each sample complemented, in C, M, Y, K order.
void BuildCmykLine(const std::uint8_t* c, const std::uint8_t* m, const std::uint8_t* y,
                   const std::uint8_t* k, std::uint8_t* source, std::int32_t width);

}  // namespace ctkit::filter
