// Faster row evaluators for 8-bit formats, with results identical to the
// per-pixel evaluators. One is chosen per transform when it is built.
#pragma once

#include <cstdint>

#include "color/icc/records.h"

namespace ctkit::icc {

// Rows shorter than this go to the per-pixel evaluators: the per-row tables
// would cost more than they save.
inline constexpr std::int32_t kFastRowMinimum = 16;

// The fast rows for a transform whose `evaluate` is EvaluateGrid or
// EvaluateMatrixRgb, from its formats, its stage record and the processor's
// features (weakest first, the strongest available wins); none when no fast
// row handles it. Called once, when the transform is built. Rows that read
// tables of their own get them here, in `fastTables` (replacing any built
// before); without memory for them the answer is none, and the per-pixel
// evaluators give the same bytes.
RowEvaluator SelectFastRows(IccTransform* t);
// Frees `fastTables`; IccTransformRelease calls it.
void ReleaseFastRowTables(IccTransform* t);

// The per-pixel evaluators themselves, the reference of the fast ones.
std::int32_t EvaluateGridScalar(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                                std::int32_t count);
std::int32_t EvaluateMatrixRgbScalar(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                                     std::int32_t count);
// The 16.16 value of channel c's curve (or the plain scaling) at x.
double MatrixCurvesCurveValue(const IccMatrixCurves* r, int c, Sample x);

}  // namespace ctkit::icc
