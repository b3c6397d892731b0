// Three separation runs (R, G, B) of one line become a row of B, G, R pixels.
// InterleaveBgr is the reference; the SSSE3 row function gives the same bytes
// and is chosen once from the processor's features (platform/simd.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ctkit::filter {

using InterleaveFn = void (*)(const std::uint8_t* red, const std::uint8_t* green,
                              const std::uint8_t* blue, std::uint8_t* bgr, std::size_t width);

void InterleaveBgr(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                   std::uint8_t* bgr, std::size_t width);
// Whole blocks of 16 pixels with SSSE3, the rest by the reference; null
// where it is not built.
InterleaveFn InterleaveBgrSsse3();

// The strongest row function `features` allow.
InterleaveFn InterleaveFor(std::uint32_t features);
// The one for this processor, chosen on first use and kept.
InterleaveFn ChosenInterleave();

}  // namespace ctkit::filter
