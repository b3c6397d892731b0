// The profile methods (2 and 4) of a direct-mode conversion run: the ICC
// transform over the caller's rows, and for YCCK the table step chained
// with the transform.
#pragma once

#include <cstdint>

#include "color/engine/conversion_handle.h"

namespace ctkit::color {

// Runs the transform of the conversion's active method over rows × width
// pixels; returns the transform's status, or CT_NO_MEMORY when a buffer
// cannot be had (the destination is then left as it was).
std::int32_t RunTransform(const ConversionHandle& handle, const std::uint8_t* source,
                          std::uint8_t* destination, std::int32_t width, std::int32_t rows,
                          std::int32_t sourceAlignment, std::int32_t destinationAlignment);

}  // namespace ctkit::color
