// Turning two opened profiles and two pixel formats into a transform.
#pragma once

#include <cstdint>

#include "color/icc/records.h"

namespace ctkit::icc {

// Owns both profiles from the call on, whatever the outcome. Status 1, -3
// when the record cannot be had, -788 when a profile does not fit its format
// or a stage cannot be built. `white` is the reference white of this build.
IccTransform* IccTransformBuild(IccProfile* source, std::uint32_t sourceFormat,
                                IccProfile* destination, std::uint32_t destinationFormat,
                                std::int32_t* status, const ReferenceWhite& white);

std::int32_t SetupPcsConversion(IccTransform* t, const ReferenceWhite& white);
std::int32_t SampleGrid(IccTransform* t, std::uint32_t points);

}  // namespace ctkit::icc
