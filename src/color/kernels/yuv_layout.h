// YUV read from an arbitrary packed or planar layout (YuvLayout) and
// converted to the hub.
#pragma once

#include <cstdint>

#include "color/kernels/frame.h"

namespace ctkit::color {

// Converts width × rows pixels. When the layout or the buffers do not
// qualify (ranges not accessible, row sub-sampling on a packed layout,
// sub-sampling factors that do not divide one another, a padded planar
// source, or any figure that would read outside the probed source) nothing
// is converted. Returns CT_OK in every case, as the conversion run expects.
Status YuvLayoutToHub(const YuvLayout& layout, const std::uint8_t* source, std::uint8_t* destination,
                      std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                      std::int32_t destinationAlignment, std::int32_t hubRgb);

}  // namespace ctkit::color
