// The identity test of 3×3 matrices, shared by the table reader, the
// matrix-and-curves records and the RGB link.
#pragma once

#include <cmath>

namespace ctkit::icc {

// True when every element of the row-major 3×3 matrix lies within
// `tolerance` of the identity's (inclusive); an element that is not a
// number never does. The callers keep different tolerances because each
// decides a flag whose value the results depend on:
inline bool IsIdentityMatrix(const double* m, double tolerance) {
  for (int k = 0; k < 9; ++k) {
    const double identity = (k % 4 == 0) ? 1.0 : 0.0;
    if (!(std::fabs(m[k] - identity) <= tolerance)) return false;
  }
  return true;
}

// A lut8/lut16 matrix (s15.16 as stored) within six steps of the identity
// is skipped by the evaluator.
inline constexpr double kLutMatrixTolerance = 0.0001;
// A matrix-and-curves record's s15.16 matrix: below one step, so only the
// exact identity skips the matrix.
inline constexpr double kStageMatrixTolerance = 0.00001;
// The combined matrix of two RGB profiles, in double before any rounding:
// within one s15.16 step the two profiles share their colorants and the
// one-record shortcut is exact.
inline constexpr double kRgbLinkTolerance = 1.0 / 65536.0;

}  // namespace ctkit::icc
