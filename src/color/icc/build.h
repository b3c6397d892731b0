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

// Owns both profiles from the call on, whatever the outcome. Status 1, -3
// when the record cannot be had, -788 when a profile does not fit its format
// or a stage cannot be built. `white` is the reference white of this build.
// A `grid` other than kGridPoints is for where sampling time matters more
// than the result (the fuzz target).
IccTransform* IccTransformBuild(IccProfile* source, std::uint32_t sourceFormat,
                                IccProfile* destination, std::uint32_t destinationFormat,
                                std::int32_t* status, const ReferenceWhite& white,
                                const GridPoints& grid = kGridPoints);

std::int32_t SetupPcsConversion(IccTransform* t, const ReferenceWhite& white);
std::int32_t SampleGrid(IccTransform* t, std::uint32_t points);

}  // namespace ctkit::icc
