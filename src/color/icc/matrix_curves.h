// Matrix/TRC and grey stages: building IccMatrixCurves records forward,
// inverted and combined, and the curve arithmetic this needs.
#pragma once

#include <cstdint>
#include <memory>

#include "color/icc/records.h"
#include "color/icc/tags.h"

namespace ctkit::icc {

IccMatrixCurves* MatrixCurvesNew(const double* matrix, IccCurve* const* curves,
                                 std::uint32_t direction);
IccMatrixCurves* MatrixCurvesNewNoMatrix(IccCurve* const* curves, std::uint32_t direction);
void MatrixCurvesRelease(IccMatrixCurves* record);

struct MatrixCurvesReleaser {
  void operator()(IccMatrixCurves* r) const { MatrixCurvesRelease(r); }
};
using MatrixCurvesPtr = std::unique_ptr<IccMatrixCurves, MatrixCurvesReleaser>;

// Value of a curve at a 16-bit input, by linear interpolation.
std::uint16_t CurveValue(const IccCurve* curve, std::uint32_t x);
IccCurve* CurveScale(const IccCurve* curve, std::int32_t factor);
IccCurve* CurveInvert(std::int32_t n, const IccCurve* curve);
IccCurve* CurveCompose(const IccCurve* a, const IccCurve* b);

// Gauss-Jordan inverse with partial pivoting; false on a zero pivot.
bool InvertMatrix3(const double* m, double* inverse);

// A GRAY profile's kTRC scaled by its header illuminant. A destination
// (direction 8) gets the three scaled curves inverted to 256 entries, so that
// device values come out through the inverse of the tone curve.
IccMatrixCurves* BuildGrayStage(IccProfile* profile, std::uint32_t direction);
// Each answers true with its stage set in the transform, false when the
// profiles cannot give it; `gray` is set when the side was a GRAY profile
// (which forbids the grid).
bool BuildInputMatrixStage(IccTransform* t, bool* gray);
bool BuildOutputMatrixStage(IccTransform* t, bool* gray);
bool BuildRgbMatrixLink(IccTransform* t);
// inverse(destination colorants) × source colorants; false when either is
// unreadable or the destination's matrix is singular.
bool RgbLinkMatrix(IccProfile* source, IccProfile* destination, double* combined);

}  // namespace ctkit::icc
