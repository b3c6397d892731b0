/*
 * Builds the stages of a transform that consist of three curves and an optional matrix. An RGB
 * source side uses the profile's colorant matrix and curves as read, an RGB destination side uses
 * their inverses, and a link folds both sides into one matrix and one set of curves. The builders
 * read tags into owned curves, derive new ones by scaling, inverting or composing, and pass them
 * to one record builder, which copies the entries and converts the matrix to 16.16 fixed point.
 * The temporary curves can therefore go once the record exists. A failing step gives null or
 * false, and the owning pointers free what was made.
 */
#include "color/icc/matrix_curves.h"

#include <cmath>
#include <cstring>

#include "color/icc/byte_reader.h"
#include "color/icc/identity_matrix.h"
#include "color/icc/profile.h"
#include "ctkit/host.h"

namespace ctkit::icc {
namespace {

// The fixed-point matrix element trunc(65536 v + 0.5); false when it does not
// fit 32 bits (a near-singular inverse, for instance).
bool ToFixed(double v, std::int32_t* out) {
  const double f = std::trunc(65536.0 * v + 0.5);
  // Written as a negated range test so that a NaN, which fails both comparisons, is refused too;
  // the cast below would be undefined for it.
  if (!(f >= -2147483648.0 && f <= 2147483647.0)) return false;
  *out = static_cast<std::int32_t>(f);
  return true;
}

// Binary search over the curve for the position whose value is `target`;
// answers the last midpoint probed (one above the input it looked at).
std::uint16_t SearchInverse(const IccCurve* curve, std::uint32_t target) {
  // mid runs one above the input probed, so the bounds 1 and 65536 stand for inputs 0 and 65535.
  // With a curve whose values equal its inputs and a target of 32767, the first midpoint is 32768,
  // input 32767 matches, and 32768 is returned.
  std::uint32_t lo = 1;
  std::uint32_t hi = 65536;
  std::uint32_t mid = 0;
  do {
    mid = (lo + hi) / 2;
    const std::uint32_t v = CurveValue(curve, mid - 1);
    if (v == target) break;
    // The halving relies on values that do not fall as the input rises. On a flat run equal to the
    // target it stops at whichever matching input it probes first.
    if (v > target) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  } while (hi > lo);
  // mid is below hi whenever the loop body runs, so it stays within 1 to 65535 and the cast loses
  // nothing.
  return static_cast<std::uint16_t>(mid);
}

IccMatrixCurves* NewRecord(const double* matrix, IccCurve* const* curves, std::uint32_t direction) {
  if (curves == nullptr || curves[0] == nullptr || curves[1] == nullptr || curves[2] == nullptr) {
    return nullptr;
  }
  const std::int32_t n = curves[0]->count;
  // The first curve sets the table length of the record. Two is the least that keeps the divisor n
  // - 1 from being zero, and 65536 the most whose last index still fits 16 bits.
  if (n < 2 || n > 65536) return nullptr;
  // The record starts zeroed and stays owned until release() at the end, so an early return frees
  // it with the curve pointers not yet filled still null.
  MatrixCurvesPtr r(static_cast<IccMatrixCurves*>(HostAllocZeroed(sizeof(IccMatrixCurves), 1)));
  if (!r) return nullptr;
  r->flags = direction & kMcCombined;
  if (matrix != nullptr) {
    double stored[9];
    for (int k = 0; k < 9; ++k) {
      if (!ToFixed(matrix[k], &r->matrix[k])) return nullptr;
      // Identity is judged on the rounded values the record holds, not on the doubles passed in.
      stored[k] = r->matrix[k] / 65536.0;
    }
    if (!IsIdentityMatrix(stored, kStageMatrixTolerance)) r->flags |= kMcMatrix;
  }
  r->curveParams.points = static_cast<std::uint32_t>(n);
  r->curveParams.inputs = 1;
  r->curveParams.outputs = 1;
  r->curveParams.lastIndex = static_cast<std::uint16_t>(n - 1);
  bool identity = true;
  for (int c = 0; c < 3; ++c) {
    r->curves[c] = static_cast<std::uint16_t*>(HostAlloc(std::size_t{2} * static_cast<std::size_t>(n)));
    if (r->curves[c] == nullptr) return nullptr;
    if (curves[c]->count == n) {
      std::memcpy(r->curves[c], curves[c]->entries(), std::size_t{2} * static_cast<std::size_t>(n));
    } else {
      // All three tables of a record share the first curve's length: a curve
      // of another length is resampled at that length's evenly spaced inputs.
      for (std::int32_t k = 0; k < n; ++k) {
        // With n = 256 the inputs are 257 apart: k = 1 reads the other curve at 257 and k = 255 at
        // 65535, its last entry.
        const std::uint32_t x = TruncToUint32(std::floor(k * 65535.0 / (n - 1) + 0.5));
        r->curves[c][k] = CurveValue(curves[c], x);
      }
    }
    identity = identity && CurveIsIdentity(r->curves[c], n);
  }
  // Identity tables stay in the record; just the flag is left clear.
  if (!identity) r->flags |= kMcCurves;
  return r.release();
}

// The matrix/TRC model has three channels: an RGB profile's, on pixels of
// three channels.
bool IsRgbModelSide(const IccProfile* p, std::uint32_t format) {
  return IccProfileColorSpace(p) == Sig("RGB ") && FormatChannels(format) == 3;
}

// Comparing the counts first keeps memcmp from reading past the shorter table.
bool SameCurve(const IccCurve* a, const IccCurve* b) {
  return a->count == b->count &&
         std::memcmp(a->entries(), b->entries(), sizeof(std::uint16_t) * static_cast<std::size_t>(a->count)) == 0;
}

// The channel letter completes the signature, so 'r' reads rTRC. Callers must test the result for
// null.
CurvePtr ReadTrc(IccProfile* p, char channel) {
  const char name[5] = {channel, 'T', 'R', 'C', 0};
  return CurvePtr(IccReadCurve(p, Sig(name)));
}

}  // namespace

// An empty curve gives 0, and a single entry is the answer for every input. For entries {0, 1000}
// and x = 16384, p is about 0.25 and the result is 250.
std::uint16_t CurveValue(const IccCurve* curve, std::uint32_t x) {
  const std::int32_t n = curve->count;
  const std::uint16_t* e = curve->entries();
  if (n <= 0) return 0;
  if (x >= 65535 || n == 1) return e[n - 1];
  const double p = x * (1.0 / 65535.0) * (n - 1);
  const double kf = std::floor(p);
  auto k = static_cast<std::int32_t>(kf);
  // Keeps e[k + 1] inside the table should rounding carry p up to the last index.
  if (k >= n - 1) return e[n - 1];
  const double v = std::floor(e[k] + (e[k + 1] - e[k]) * (p - kf) + 0.5);
  return Clamp16(v);
}

IccMatrixCurves* MatrixCurvesNew(const double* matrix, IccCurve* const* curves,
                                 std::uint32_t direction) {
  // Refused here because NewRecord would take a null matrix as a request for a stage of curves
  // alone.
  if (matrix == nullptr) return nullptr;
  return NewRecord(matrix, curves, direction);
}

IccMatrixCurves* MatrixCurvesNewNoMatrix(IccCurve* const* curves, std::uint32_t direction) {
  return NewRecord(nullptr, curves, direction);
}

void MatrixCurvesRelease(IccMatrixCurves* record) {
  if (record == nullptr) return;
  for (std::uint16_t* c : record->curves) HostFree(c);
  HostFree(record);
}

// The factor is 16.16 fixed point: 65536 keeps an entry as it is, and 32768 turns 65535 into
// 32767. The caller owns the new curve, which is as long as the input.
IccCurve* CurveScale(const IccCurve* curve, std::int32_t factor) {
  if (curve == nullptr) return nullptr;
  IccCurve* out = CurveNew(curve->count);
  if (out == nullptr) return nullptr;
  for (std::int32_t k = 0; k < curve->count; ++k) {
    // Integer division truncates toward zero; the 16-bit entry is clamped.
    const std::int64_t v = std::int64_t{curve->entries()[k]} * factor / 65536;
    out->entries()[k] = Clamp16(v);
  }
  return out;
}

IccCurve* CurveInvert(std::int32_t n, const IccCurve* curve) {
  if (curve == nullptr || n < 2 || curve->count < 1) return nullptr;
  IccCurve* out = CurveNew(n);
  if (out == nullptr) return nullptr;
  for (std::int32_t i = 0; i < n; ++i) {
    // For n = 256 the targets are i × 257, from 0 to 65535. The product is taken in 64 bits
    // because i × 65535 outgrows a signed 32-bit integer in long tables.
    const std::uint32_t t = static_cast<std::uint32_t>((std::int64_t{i} * 65535) / (n - 1)) % 65536u;
    out->entries()[i] = SearchInverse(curve, t);
  }
  return out;
}

// Runs a device value through a, then searches for the input at which b gives that same value: a
// source curve followed by the inverse of a destination curve.
IccCurve* CurveCompose(const IccCurve* a, const IccCurve* b) {
  if (a == nullptr || b == nullptr || a->count < 1 || b->count < 1) return nullptr;
  IccCurve* out = CurveNew(256);
  if (out == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < 256; ++i) {
    out->entries()[i] = SearchInverse(b, CurveValue(a, i * 257));
  }
  return out;
}

// Works on a copy, so m and inverse may be the same array, and inverse is written only on success.
// A nearly singular matrix passes and yields large elements, which ToFixed refuses if they do not
// fit.
bool InvertMatrix3(const double* m, double* inverse) {
  double a[3][3];
  double inv[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) a[r][c] = m[r * 3 + c];
  }
  for (int i = 0; i < 3; ++i) {
    int pivotRow = i;
    for (int r = i + 1; r < 3; ++r) {
      if (std::fabs(a[r][i]) > std::fabs(a[pivotRow][i])) pivotRow = r;
    }
    if (pivotRow != i) {
      for (int c = 0; c < 3; ++c) {
        std::swap(a[i][c], a[pivotRow][c]);
        std::swap(inv[i][c], inv[pivotRow][c]);
      }
    }
    // Copied first, because the loop sets a[i][i] to 1 at c == i while inv and the later columns
    // still need the old value.
    const double pivot = a[i][i];
    if (pivot == 0.0) return false;
    for (int c = 0; c < 3; ++c) {
      a[i][c] /= pivot;
      inv[i][c] /= pivot;
    }
    for (int r = 0; r < 3; ++r) {
      if (r == i) continue;
      // Saved for the same reason: this element is cancelled at c == i, before the row is
      // finished.
      const double f = a[r][i];
      for (int c = 0; c < 3; ++c) {
        a[r][c] -= f * a[i][c];
        inv[r][c] -= f * inv[i][c];
      }
    }
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) inverse[r * 3 + c] = inv[r][c];
  }
  return true;
}

IccMatrixCurves* BuildGrayStage(IccProfile* profile, std::uint32_t direction) {
  CurvePtr k(IccReadCurve(profile, Sig("kTRC")));
  double ill[3];
  if (!k || !IccHeaderIlluminant(profile, ill)) return nullptr;
  CurvePtr scaled[3];
  for (int c = 0; c < 3; ++c) {
    // Header illuminants are s15.16 values, so the factor fits 32 bits.
    const double f = std::floor(ill[c] * 65536.0 + 0.5);
    if (!(f >= -2147483648.0 && f <= 2147483647.0)) return nullptr;
    scaled[c].reset(CurveScale(k.get(), static_cast<std::int32_t>(f)));
    if (!scaled[c]) return nullptr;
  }
  k.reset();
  if ((direction & kMcCombined) == kMcFromPcs) {
    for (CurvePtr& c : scaled) {
      // The inversion runs before reset frees the old curve, so it still reads a live one.
      c.reset(CurveInvert(256, c.get()));
      if (!c) return nullptr;
    }
  }
  IccCurve* const curves[3] = {scaled[0].get(), scaled[1].get(), scaled[2].get()};
  return MatrixCurvesNewNoMatrix(curves, direction);
}

bool BuildInputMatrixStage(IccTransform* t, bool* gray) {
  IccProfile* p = t->sourceProfile;
  if (IccProfileColorSpace(p) == Sig("GRAY")) {
    // Set before the build, so the caller learns of the GRAY side even when the stage fails.
    if (gray != nullptr) *gray = true;
    t->inputMatrixCurves = BuildGrayStage(p, kMcToPcs);
    return t->inputMatrixCurves != nullptr;
  }
  if (!IsRgbModelSide(p, t->sourceFormat)) return false;
  double m[9];
  if (!IccReadColorantMatrix(p, m)) return false;
  CurvePtr r = ReadTrc(p, 'r'), g = ReadTrc(p, 'g'), b = ReadTrc(p, 'b');
  if (!r || !g || !b) return false;
  IccCurve* const curves[3] = {r.get(), g.get(), b.get()};
  t->inputMatrixCurves = MatrixCurvesNew(m, curves, kMcToPcs);
  return t->inputMatrixCurves != nullptr;
}

bool BuildOutputMatrixStage(IccTransform* t, bool* gray) {
  IccProfile* p = t->destinationProfile;
  if (IccProfileColorSpace(p) == Sig("GRAY")) {
    if (gray != nullptr) *gray = true;
    t->outputMatrixCurves = BuildGrayStage(p, kMcFromPcs);
    return t->outputMatrixCurves != nullptr;
  }
  if (!IsRgbModelSide(p, t->destinationFormat)) return false;
  double m[9], inv[9];
  // This side runs from the connection space to device values, hence the inverse; a singular
  // matrix ends the build before any curve is searched.
  if (!IccReadColorantMatrix(p, m) || !InvertMatrix3(m, inv)) return false;
  CurvePtr inverted[3];
  CurvePtr trcs[3];
  const char channels[3] = {'r', 'g', 'b'};
  for (int c = 0; c < 3; ++c) {
    // The array keeps each curve alive because the next channel is compared with it. Only
    // neighbours are compared, so blue is searched again when it equals red but not green.
    trcs[c] = ReadTrc(p, channels[c]);
    if (!trcs[c]) return false;
    // Most profiles give the three channels one curve: its inverse is the
    // same, so it is searched for once.
    if (c > 0 && SameCurve(trcs[c].get(), trcs[c - 1].get())) {
      inverted[c].reset(CurveNew(256));
      if (!inverted[c]) return false;
      std::memcpy(inverted[c]->entries(), inverted[c - 1]->entries(), 256 * sizeof(std::uint16_t));
      continue;
    }
    inverted[c].reset(CurveInvert(256, trcs[c].get()));
    if (!inverted[c]) return false;
  }
  IccCurve* const curves[3] = {inverted[0].get(), inverted[1].get(), inverted[2].get()};
  t->outputMatrixCurves = MatrixCurvesNew(inv, curves, kMcFromPcs);
  return t->outputMatrixCurves != nullptr;
}

bool RgbLinkMatrix(IccProfile* source, IccProfile* destination, double* combined) {
  double src[9], dst[9], inv[9];
  if (!IccReadColorantMatrix(source, src) || !IccReadColorantMatrix(destination, dst)) return false;
  if (!InvertMatrix3(dst, inv)) return false;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      // Source colorants act first and the destination inverse second, so the product takes linear
      // source RGB to linear destination RGB without stopping at XYZ.
      for (int k = 0; k < 3; ++k) sum += inv[r * 3 + k] * src[k * 3 + c];
      combined[r * 3 + c] = sum;
    }
  }
  return true;
}

bool BuildRgbMatrixLink(IccTransform* t) {
  double combined[9];
  if (!RgbLinkMatrix(t->sourceProfile, t->destinationProfile, combined)) return false;
  CurvePtr curves[3];
  const char channels[3] = {'r', 'g', 'b'};
  for (int c = 0; c < 3; ++c) {
    // Both profile curves are freed after each channel; the composed one lives on until the record
    // has copied it.
    CurvePtr a = ReadTrc(t->sourceProfile, channels[c]);
    CurvePtr b = ReadTrc(t->destinationProfile, channels[c]);
    if (!a || !b) return false;
    curves[c].reset(CurveCompose(a.get(), b.get()));
    if (!curves[c]) return false;
  }
  IccCurve* const raw[3] = {curves[0].get(), curves[1].get(), curves[2].get()};
  t->combinedMatrixCurves = MatrixCurvesNew(combined, raw, kMcCombined);
  return t->combinedMatrixCurves != nullptr;
}

}  // namespace ctkit::icc
