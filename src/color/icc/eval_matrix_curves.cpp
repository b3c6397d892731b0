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

// Each product rounded on its own before the sum. The values are whole
// numbers of at most 18 bits and the elements 32-bit, so m × a / 65536 + 0.5
// is exact in a double and its truncation is the integer quotient below,
// which truncates toward zero alike.
void ApplyMatrix(const IccMatrixCurves* r, const std::int64_t* a, std::int64_t* rows) {
  if (!(r->flags & kMcMatrix)) {
    for (int k = 0; k < 3; ++k) rows[k] = a[k];
    return;
  }
  for (int k = 0; k < 3; ++k) {
    std::int64_t sum = 0;
    for (int c = 0; c < 3; ++c) sum += (std::int64_t{r->matrix[k * 3 + c]} * a[c] + 32768) / 65536;
    rows[k] = sum;
  }
}

// HalfTrunc(row × 65535 / 65536) of a whole row below 2^36: exact in a
// double, so the integer quotient again.
Sample RowSample(std::int64_t row) { return Clamp16((row * 65535 + 32768) / 65536); }

}  // namespace

double MatrixCurvesCurveValue(const IccMatrixCurves* r, int c, Sample x) { return CurveFixed(r, c, x); }

void MatrixCurvesCombined(const IccMatrixCurves* r, const Sample* in, Sample* out) {
  std::int64_t v[3], rows[3];
  for (int c = 0; c < 3; ++c) v[c] = TruncToInt64(CurveFixed(r, c, in[c]));  // a whole number
  ApplyMatrix(r, v, rows);
  for (int c = 0; c < 3; ++c) out[c] = RowSample(rows[c]);
}

void MatrixCurvesToPcsShare(const IccMatrixCurves* r, int c, Sample x, double* share) {
  if (c == 0 && x == 65535) x = 65534;
  const double v = CurveFixed(r, c, x);
  for (int k = 0; k < 3; ++k) {
    if (r->flags & kMcMatrix) {
      share[k] = HalfTrunc(static_cast<double>(r->matrix[k * 3 + c]) * v / 65536.0);
    } else {
      share[k] = k == c ? v : 0.0;
    }
  }
}

Sample MatrixCurvesToPcsSample(double row) {
  // 16.16 to the PCS encoding: an arithmetic shift right by one of an
  // integer (the row is a whole number of at most 36 bits).
  return Clamp16(TruncToInt64(row) >> 1);
}

void MatrixCurvesToPcs(const IccMatrixCurves* r, const Sample* in, Sample* out) {
  // Every share is a whole number well inside a double's exact range, so
  // the rows are the same whatever the order of the sums.
  double shares[3][3];
  for (int c = 0; c < 3; ++c) MatrixCurvesToPcsShare(r, c, in[c], shares[c]);
  for (int k = 0; k < 3; ++k) out[k] = MatrixCurvesToPcsSample(shares[0][k] + shares[1][k] + shares[2][k]);
}

void MatrixCurvesFromPcs(const IccMatrixCurves* r, const Sample* in, Sample* out) {
  std::int64_t a[3], rows[3];
  for (int c = 0; c < 3; ++c) a[c] = std::int64_t{in[c]} * 2;
  ApplyMatrix(r, a, rows);
  const std::uint32_t last = r->curveParams.lastIndex;
  for (int c = 0; c < 3; ++c) {
    const Sample w = RowSample(rows[c]);
    if (!(r->flags & kMcCurves)) {
      out[c] = w;
      continue;
    }
    const std::uint16_t* t = r->curves[c];
    if (w == 65535) {
      out[c] = t[last];
      continue;
    }
    // h is at least 0, so truncation is the floor; the blend of two 16-bit
    // entries lies between them, so its rounding needs no limits.
    const double h = (w * (1.0 / 65535.0)) * last;
    const std::uint32_t i = TruncToUint32(h);
    const double blend = t[i] + (static_cast<double>(t[i + 1]) - t[i]) * (h - i);
    out[c] = static_cast<Sample>(TruncToUint32(blend + 0.5));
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
