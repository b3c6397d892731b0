// The physical-size fields of a Scitex CT header that ctconv writes so that
// a reader gets back the resolution it was given.
#ifndef CTCONV_CT_SIZE_FIELD_H
#define CTCONV_CT_SIZE_FIELD_H

#include <array>
#include <cstdint>
#include <optional>

namespace ctconv {

// "+" and 13 characters of a decimal number.
using SizeField = std::array<char, 14>;

// The resolution a reader computes from a count of pixels and a size field in
// inches: pixels ÷ size, truncated toward zero; empty when that is no
// 32-bit number or the size is 0.
std::optional<std::int32_t> ResolutionFromField(std::int32_t pixels, const SizeField& field);

// A size field in inches for `pixels` pixels at `ppi` pixels per inch, chosen
// so that ResolutionFromField gives back exactly `ppi`: the most precise
// plain decimal that fits, or failing that an integer with an exponent.
// Empty when no 13 characters do (only for resolutions in the millions).
std::optional<SizeField> SizeFieldFor(std::int32_t pixels, std::int32_t ppi);

}  // namespace ctconv

#endif
