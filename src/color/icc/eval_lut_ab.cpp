// Evaluating version-4 tables, in double precision on values 0..1; the
// result is rounded to 16 bits once, at the end.
#include <cmath>

#include "color/icc/lut_ab.h"
#include "color/icc/tone_curve.h"

namespace ctkit::icc {
namespace {

double Limit01(double v) {
  if (!(v > 0.0)) return 0.0;
  return v < 1.0 ? v : 1.0;
}

void ApplyCurves(const ToneCurve* curves, std::uint32_t count, double* v) {
  for (std::uint32_t c = 0; c < count; ++c) v[c] = ToneCurveValue(curves[c], v[c]);
}

void ApplyMatrix(const double* m, double* v) {
  double r[3];
  for (int row = 0; row < 3; ++row) {
    r[row] = m[row * 3] * v[0] + m[row * 3 + 1] * v[1] + m[row * 3 + 2] * v[2] + m[9 + row];
  }
  for (int k = 0; k < 3; ++k) v[k] = Limit01(r[k]);
}

// Multilinear interpolation over a grid of any number of points per input:
// the 2^inputs corners of the cell, each weighted by the product of its
// fractions. The full-scale input uses the last node with no upper one.
void InterpClut(const IccLutAB* lut, std::uint32_t inputs, std::uint32_t outputs, const double* in,
                double* out) {
  std::uint64_t base = 0;
  std::uint64_t step[kMaxClutInputs];
  double f[kMaxClutInputs];
  for (std::uint32_t j = 0; j < inputs; ++j) {
    const std::uint32_t last = lut->gridPoints[j] - 1;
    const double p = Limit01(in[j]) * last;
    std::uint32_t i = TruncToUint32(p);
    if (i >= last) i = last;
    f[j] = p - i;
    base += i * lut->gridStrides[j];
    step[j] = i < last ? lut->gridStrides[j] : 0;
  }
  for (std::uint32_t o = 0; o < outputs; ++o) out[o] = 0.0;
  for (std::uint32_t corner = 0; corner < (1u << inputs); ++corner) {
    double w = 1.0;
    std::uint64_t at = base;
    for (std::uint32_t j = 0; j < inputs; ++j) {
      if (corner & (1u << j)) {
        w *= f[j];
        at += step[j];
      } else {
        w *= 1.0 - f[j];
      }
    }
    if (w == 0.0) continue;
    for (std::uint32_t o = 0; o < outputs; ++o) out[o] += w * lut->grid[at + o];
  }
  for (std::uint32_t o = 0; o < outputs; ++o) out[o] = Limit01(out[o] / 65535.0);
}

// The engine's 16-bit PCS encodings against the tables' 0..1 values: Lab in
// the version-2 encoding (0xFF00 for L 100, where the table's 1.0 is 65535),
// XYZ the same in both.
double PcsScale(const IccLutAB* lut) { return lut->pcsIsLab ? 65280.0 : 65535.0; }

Sample Quantize(double v, double scale) {
  return Clamp16(std::floor(Limit01(v) * scale + 0.5));
}

}  // namespace

void EvalLutABNormalized(const IccLutAB* lut, const double* in, double* out) {
  double v[kMaxChannels] = {};
  for (std::uint32_t k = 0; k < lut->inputCount; ++k) v[k] = Limit01(in[k]);
  if (lut->toPcs) {
    if (lut->elements & kAbACurves) ApplyCurves(lut->aCurves, lut->inputCount, v);
    if (lut->elements & kAbClut) {
      double g[kMaxChannels] = {};
      InterpClut(lut, lut->inputCount, 3, v, g);
      for (int k = 0; k < 3; ++k) v[k] = g[k];
    }
    if (lut->elements & kAbMCurves) ApplyCurves(lut->mCurves, 3, v);
    if (lut->elements & kAbMatrix) ApplyMatrix(lut->matrix, v);
    ApplyCurves(lut->bCurves, 3, v);
  } else {
    ApplyCurves(lut->bCurves, 3, v);
    if (lut->elements & kAbMatrix) ApplyMatrix(lut->matrix, v);
    if (lut->elements & kAbMCurves) ApplyCurves(lut->mCurves, 3, v);
    if (lut->elements & kAbClut) {
      double g[kMaxChannels] = {};
      InterpClut(lut, 3, lut->outputCount, v, g);
      for (std::uint32_t k = 0; k < lut->outputCount; ++k) v[k] = g[k];
    }
    if (lut->elements & kAbACurves) ApplyCurves(lut->aCurves, lut->outputCount, v);
  }
  for (std::uint32_t k = 0; k < lut->outputCount; ++k) out[k] = v[k];
}

std::int32_t EvalLutAB(const IccLutAB* lut, const Sample* in, Sample* out) {
  if (lut == nullptr) return CT_INVALID_ARGUMENT;
  const double inScale = lut->toPcs ? 65535.0 : PcsScale(lut);
  const double outScale = lut->toPcs ? PcsScale(lut) : 65535.0;
  double a[kMaxChannels] = {}, b[kMaxChannels] = {};
  for (std::uint32_t k = 0; k < lut->inputCount; ++k) a[k] = in[k] / inScale;
  EvalLutABNormalized(lut, a, b);
  for (std::uint32_t k = 0; k < lut->outputCount; ++k) out[k] = Quantize(b[k], outScale);
  return 1;
}

std::int32_t InputStageLutAB(const IccTransform* t, const Sample* in, Sample* out) {
  return EvalLutAB(t->inputLutAB, in, out);
}
std::int32_t OutputStageLutAB(const IccTransform* t, const Sample* in, Sample* out) {
  return EvalLutAB(t->outputLutAB, in, out);
}

}  // namespace ctkit::icc
