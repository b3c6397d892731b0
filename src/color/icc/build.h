// Turning two opened profiles and two pixel formats into a transform.
#pragma once

#include <cstdint>
#include <optional>

#include "color/icc/eval.h"
#include "color/icc/records.h"

namespace ctkit::icc {

// Points per axis of the grid a transform is sampled into.
struct GridPoints {
  std::uint32_t threeInputs;
  std::uint32_t fourInputs;
};
inline constexpr GridPoints kGridPoints{33, 16};

// The grid of the transforms IccTransformCreate* build: kGridPoints unless a
// harness that must keep every build cheap (the fuzz targets) set another
// for the whole process. Sizes outside 2..kGridPoints leave it as it is.
GridPoints CreationGrid();
void SetCreationGrid(const GridPoints& grid);

// The rendering intent of a build. kHeaderIntent is the engine's own choice:
// the perceptual tables (A2B0, B2A0), each side's connection space absolute
// when its header names absolute colorimetry. Intents 0..3 (perceptual,
// relative, saturation, absolute) use that intent's tables (A2B1/B2A1 for
// both colorimetric intents), or the perceptual ones where a profile has
// none for the intent; the source's connection space is relative and the
// destination's absolute for intent 3 only, so that the source's media
// white takes part. Intents 0..3 may carry ICC_INTENT_BLACK_POINT_COMPENSATION.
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

// The table tag a side reads for an intent (kHeaderIntent: perceptual): the
// intent's own, else the perceptual one; none when the profile has neither
// and its matrix/TRC or grey model serves.
std::optional<std::uint32_t> TableTag(const IccProfile* profile, std::int32_t intent, bool toPcs);
// The source's device-to-PCS stage (the destination's PCS-to-device stage)
// for an intent, set in the transform from its source (destination) profile
// and format; false when it cannot be built. `gray` as BuildInputMatrixStage.
bool BuildSourceStage(IccTransform* t, std::int32_t intent, bool* gray);
bool BuildDestinationStage(IccTransform* t, std::int32_t intent, bool* gray);

// Sets the transform's connection-space conversion from both sides' phases
// and media points; false (with no conversion set) when the media points
// cannot be converted.
bool SetupPcsConversion(IccTransform* t, const ReferenceWhite& white, const XyzScaling* blackPoints = nullptr);
// Samples the transform's pipeline into a grid of `points` per axis, which
// becomes its grid table; false when the grid cannot be had. Large grids are
// shared out among up to `threads` threads (the calling one included): with
// kWhenWorthIt only as many as the grid's cost pays for, which the calling
// thread measures on the first nodes; with kAlways all of them. Each node is
// the same whatever the count.
enum class Sharing { kWhenWorthIt, kAlways };
unsigned SamplingThreads();
bool SampleGrid(IccTransform* t, std::uint32_t points, unsigned threads = SamplingThreads(),
                Sharing sharing = Sharing::kWhenWorthIt);

}  // namespace ctkit::icc
