// The physical-size fields a written header carries so that fltInfo gives
// back the resolution it was written with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ctkit::filter {

// "+" and 13 characters of a decimal number, in inches.
using SizeField = std::array<char, 14>;

// A size field for `pixels` pixels at `ppi` pixels per inch from which
// fltInfo's reading (ParseReal, ResolutionOf) gives back exactly `ppi`: the
// most precise plain decimal that fits, or failing that an integer with an
// exponent. Empty when `pixels` or `ppi` is not positive or no 13
// characters do (only for resolutions in the millions).
std::optional<SizeField> SizeFieldFor(std::int32_t pixels, std::int32_t ppi);

}  // namespace ctkit::filter
