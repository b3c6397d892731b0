// The two halves of the profile fuzzing, one libFuzzer target each; the
// robustness test drives both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace icctest {

// Arbitrary bytes as a profile: every directory entry read as every tag
// kind, every stage a transform could build from it, a few pixels through
// each. No grid is sampled, so an input costs well under a millisecond.
void FuzzProfileReading(const std::uint8_t* data, std::size_t size);
// Arbitrary bytes as the source profile of a CMYK-to-RGB and an RGB-to-RGB
// transform, with the project's RGB profile as destination, sampled into a
// small grid; whatever builds converts a row through its fast and its
// per-pixel evaluators.
void FuzzTransformBuilding(const std::uint8_t* data, std::size_t size);

}  // namespace icctest
