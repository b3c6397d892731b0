// Curves of the version-4 tag types: the parametric curve type ("para") and
// the curve elements of lutAtoBType and lutBtoAType tables.
#pragma once

#include <cstdint>

#include "color/icc/byte_reader.h"
#include "color/icc/records.h"

namespace ctkit::icc {

// Entries of the table a "para" tag is sampled into where a matrix/TRC stage
// needs a curve table: fine enough that linear interpolation between them
// stays well inside one 16-bit level of the function on every curve the
// profile format allows.
inline constexpr std::int32_t kParametricEntries = 4096;

// Number of parameters of parametric function 0..4; 0 for any other.
std::uint32_t ParametricParameterCount(std::uint32_t function);
// The ICC parametric function at x in 0..1, limited to 0..1 (NaN gives 0).
double ParametricValue(std::int32_t function, const double* params, double x);

// Reads one curve element ("curv" or "para", type header included) at the
// reader's position and moves past it. False when it is malformed, does not
// fit, or memory runs out; the curve then holds nothing.
bool ReadToneCurve(ByteReader& r, ToneCurve* curve);
// The curve at x in 0..1, limited to 0..1.
double ToneCurveValue(const ToneCurve& curve, double x);
void ToneCurveRelease(ToneCurve* curve);

}  // namespace ctkit::icc
