// Turning two opened profiles and two pixel formats into a transform.
#pragma once

#include <cstdint>

#include "color/icc/records.h"

namespace ctkit::icc {

// Points per axis of the grid a transform is sampled into.
struct GridPoints {
  std::uint32_t threeInputs;
  std::uint32_t fourInputs;
};
inline constexpr GridPoints kGridPoints{33, 16};

// The rendering intent of a build. kHeaderIntent is the engine's own choice:
// the perceptual tables (A2B0, B2A0), each side's connection space absolute
// when its header names absolute colorimetry. Intents 0..3 (perceptual,
// relative, saturation, absolute) use that intent's tables (A2B1/B2A1 for
// both colorimetric intents); the source's connection space is relative and
// the destination's absolute for intent 3 only, so that the source's media
// white takes part. A side whose profile has tables, but none for the
// intent, is refused.
inline constexpr std::int32_t kHeaderIntent = -1;

// Owns both profiles from the call on, whatever the outcome. Status 1, -3
// when the record cannot be had, -788 when a profile does not fit its format
// or a stage cannot be built. `white` is the reference white of this build.
// A `grid` other than kGridPoints is for where sampling time matters more
// than the result (the fuzz target).
IccTransform* IccTransformBuild(IccProfile* source, std::uint32_t sourceFormat,
                                IccProfile* destination, std::uint32_t destinationFormat,
                                std::int32_t* status, const ReferenceWhite& white,
                                const GridPoints& grid = kGridPoints,
                                std::int32_t intent = kHeaderIntent);

// The table tags of an intent: device to PCS (A2Bn) and PCS to device (B2An).
std::uint32_t DeviceToPcsTag(std::int32_t intent);
std::uint32_t PcsToDeviceTag(std::int32_t intent);
// Bits 1 << intent of the intents (0..3) a profile serves on the source side
// (`toPcs`) or the destination side: those it has tables for, or all four for
// a profile without tables whose matrix/TRC or grey model is present.
std::uint32_t ProfileIntents(IccProfile* profile, bool toPcs);

// Sets the transform's connection-space conversion from both sides' phases
// and media points; false (with no conversion set) when the media points
// cannot be converted.
bool SetupPcsConversion(IccTransform* t, const ReferenceWhite& white);
// Samples the transform's pipeline into a grid of `points` per axis, which
// becomes its grid table; false when the grid cannot be had. Large grids are
// shared out among up to `threads` threads (the calling one included); each
// node is the same whatever the count.
unsigned SamplingThreads();
bool SampleGrid(IccTransform* t, std::uint32_t points, unsigned threads = SamplingThreads());

}  // namespace ctkit::icc
