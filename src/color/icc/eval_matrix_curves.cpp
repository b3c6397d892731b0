// Matrix-and-curves stages in their three directions, in 16.16 fixed point
// with double-precision products.
#include <cmath>

#include "color/icc/eval.h"
#include "color/icc/eval_fast.h"

namespace ctkit::icc {
namespace {

// Fixed-point curve lookup: a 16.16 position in the table, so that 65535
// lands exactly on the last entry; without curves the plain 16.16 scaling.
double CurveFixed(const IccMatrixCurves* r, int c, Sample x) {
  if (!(r->flags & kMcCurves)) return HalfTrunc(x * 65536.0 * (1.0 / 65535.0));
  const std::uint32_t last = r->curveParams.lastIndex;
  const std::uint16_t* t = r->curves[c];
  const double pos = HalfTrunc((static_cast<double>(x) * last) * 65536.0 * (1.0 / 65535.0));
  const std::uint32_t ipos = TruncToUint32(pos);  // at most last × 65536
  const std::uint32_t i = ipos >> 16;
  const std::uint32_t f = ipos & 0xFFFF;
  if (i >= last) return t[last];
  return t[i] + HalfTrunc((static_cast<double>(t[i + 1]) - t[i]) * f / 65536.0);
}

// Each product rounded on its own before the sum.
void ApplyMatrix(const IccMatrixCurves* r, const double* a, double* rows) {
  if (!(r->flags & kMcMatrix)) {
    for (int k = 0; k < 3; ++k) rows[k] = a[k];
    return;
  }
  for (int k = 0; k < 3; ++k) {
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) sum += HalfTrunc(static_cast<double>(r->matrix[k * 3 + c]) * a[c] / 65536.0);
    rows[k] = sum;
  }
}

}  // namespace

double MatrixCurvesCurveValue(const IccMatrixCurves* r, int c, Sample x) { return CurveFixed(r, c, x); }

void MatrixCurvesCombined(const IccMatrixCurves* r, const Sample* in, Sample* out) {
  double v[3], rows[3];
  for (int c = 0; c < 3; ++c) v[c] = CurveFixed(r, c, in[c]);
  ApplyMatrix(r, v, rows);
  for (int c = 0; c < 3; ++c) out[c] = Clamp16(HalfTrunc(rows[c] * 65535.0 / 65536.0));
}

void MatrixCurvesToPcs(const IccMatrixCurves* r, const Sample* in, Sample* out) {
  const Sample first = in[0] == 65535 ? 65534 : in[0];
  double v[3], rows[3];
  v[0] = CurveFixed(r, 0, first);
  v[1] = CurveFixed(r, 1, in[1]);
  v[2] = CurveFixed(r, 2, in[2]);
  ApplyMatrix(r, v, rows);
  // 16.16 to the PCS encoding: an arithmetic shift right by one of an integer.
  for (int c = 0; c < 3; ++c) out[c] = Clamp16(std::floor(rows[c] / 2.0));
}

void MatrixCurvesFromPcs(const IccMatrixCurves* r, const Sample* in, Sample* out) {
  double a[3], rows[3];
  for (int c = 0; c < 3; ++c) a[c] = in[c] * 2.0;
  ApplyMatrix(r, a, rows);
  const std::uint32_t last = r->curveParams.lastIndex;
  for (int c = 0; c < 3; ++c) {
    const Sample w = Clamp16(HalfTrunc(rows[c] * 65535.0 / 65536.0));
    if (!(r->flags & kMcCurves)) {
      out[c] = w;
      continue;
    }
    const std::uint16_t* t = r->curves[c];
    if (w == 65535) {
      out[c] = t[last];
      continue;
    }
    const double h = (w * (1.0 / 65535.0)) * last;
    const double fi = std::floor(h);
    const std::uint32_t i = TruncToUint32(fi);
    out[c] = Clamp16(std::floor(t[i] + (static_cast<double>(t[i + 1]) - t[i]) * (h - fi) + 0.5));
  }
}

std::int32_t EvalMatrixCurves(const IccMatrixCurves* record, const Sample* in, Sample* out) {
  if (record == nullptr) return 0;
  const std::uint32_t direction = record->flags & kMcCombined;
  if (direction == kMcCombined) {
    MatrixCurvesCombined(record, in, out);
  } else if (direction == kMcToPcs) {
    MatrixCurvesToPcs(record, in, out);
  } else {
    MatrixCurvesFromPcs(record, in, out);
  }
  return 1;
}

}  // namespace ctkit::icc
