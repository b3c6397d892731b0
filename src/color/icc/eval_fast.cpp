// Row evaluators for 8-bit pixels. Every 8-bit sample widens to one of 256
// values, so everything an axis contributes (grid neighbours and fraction, a
// curve value, a matrix product) is computed once per row into a table, and
// the per-pixel work is the interpolation itself. Each table entry is the
// very value the per-pixel path computes, and the operations that combine
// them run in the same order, so the results are identical to it.
#include <cstring>

#include "color/icc/eval.h"
#include "color/icc/eval_fast.h"
#include "color/icc/eval_fast_tables.h"
#include "ctkit/host.h"
#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::icc {
namespace {

// One trilinear interpolation of N outputs, as InterpGrid3 does it.
template <int N>
inline void Trilinear(const std::uint16_t* g, const Axis& x, const Axis& y, const Axis& z, Sample* out) {
  const std::uint16_t* p000 = g + x.lo + y.lo + z.lo;
  const std::uint16_t* p100 = g + x.hi + y.lo + z.lo;
  const std::uint16_t* p010 = g + x.lo + y.hi + z.lo;
  const std::uint16_t* p110 = g + x.hi + y.hi + z.lo;
  const std::uint16_t* p001 = g + x.lo + y.lo + z.hi;
  const std::uint16_t* p101 = g + x.hi + y.lo + z.hi;
  const std::uint16_t* p011 = g + x.lo + y.hi + z.hi;
  const std::uint16_t* p111 = g + x.hi + y.hi + z.hi;
  for (int o = 0; o < N; ++o) {
    const double q00 = p000[o] + (p100[o] - p000[o]) * x.f;
    const double q10 = p010[o] + (p110[o] - p010[o]) * x.f;
    const double q01 = p001[o] + (p101[o] - p001[o]) * x.f;
    const double q11 = p011[o] + (p111[o] - p011[o]) * x.f;
    const double r0 = q00 + (q10 - q00) * y.f;
    const double r1 = q01 + (q11 - q01) * y.f;
    const double v = r0 + (r1 - r0) * z.f;
    out[o] = Clamp16(FloorHalfNonNegative(v));
  }
}

}  // namespace

const GridAxes& AxesOf(const GridParams& p, std::uint32_t inputs) {
  // Keyed by everything the tables are made from; a grid with the same
  // shape has the same tables, whatever its samples.
  struct Cache {
    bool valid = false;
    std::uint32_t inputs = 0;
    std::uint32_t lastIndex = 0;
    std::size_t strides[4] = {};
    GridAxes tables;
  };
  thread_local Cache cache;
  bool same = cache.valid && cache.inputs == inputs && cache.lastIndex == p.lastIndex;
  for (int j = 0; j < 4 && same; ++j) same = cache.strides[j] == static_cast<std::size_t>(p.strides[j]);
  if (!same) {
    EstimateAxes& estimate = cache.tables.estimate;
    for (int j = 0; j < 3; ++j) {
      const std::uint32_t stride = p.strides[2 - j];
      FillAxis(cache.tables.axes[j], p.lastIndex, stride);
      for (int b = 0; b < 255; ++b) {
        const Axis& a = cache.tables.axes[j][b];
        estimate.steps[j][b] = EstimateStep{a.lo, static_cast<float>(a.f)};
      }
      // The last node as the upper end of the cell below it.
      estimate.steps[j][255] = EstimateStep{cache.tables.axes[j][255].lo - stride, 1.0f};
    }
    for (int b = 0; b < 256; ++b) {
      for (float& f : estimate.lastFractions[b]) f = estimate.steps[2][b].fraction;
    }
    if (inputs == 4) {
      FillSliceAxis(cache.tables.slices, p.lastIndex, p.strides[3]);
      for (int b = 0; b < 255; ++b) {
        estimate.slices[b] = EstimateSliceStep{cache.tables.slices[b].lo, cache.tables.slices[b].approx};
      }
      estimate.slices[255] = EstimateSliceStep{cache.tables.slices[255].lo - p.strides[3], 1.0f};
    }
    cache.valid = true;
    cache.inputs = inputs;
    cache.lastIndex = p.lastIndex;
    for (int j = 0; j < 4; ++j) cache.strides[j] = static_cast<std::size_t>(p.strides[j]);
  }
  return cache.tables;
}

namespace {

// Kept out of line: inlined into the stretch loop of RowWithRuns, the
// compiler keeps less of the row in registers.
template <int In, int Out>
__attribute__((noinline)) void GridRow(const IccLut* lut, const GridAxes& tables, const std::uint8_t* src,
                                       std::uint8_t* dst, std::int32_t count, bool reversedIn, bool reversedOut) {
  const auto& axes = tables.axes;
  const auto& slices = tables.slices;
  const std::uint16_t* grid = lut->grid;
  for (std::int32_t n = 0; n < count; ++n, src += In, dst += Out) {
    Sample out[Out];
    if constexpr (In == 4) {
      const SliceAxis& w = slices[src[0]];
      Sample lo[Out], hi[Out];
      Trilinear<Out>(grid + w.lo, axes[0][src[1]], axes[1][src[2]], axes[2][src[3]], lo);
      Trilinear<Out>(grid + w.hi, axes[0][src[1]], axes[1][src[2]], axes[2][src[3]], hi);
      for (int o = 0; o < Out; ++o) {
        const double v = (static_cast<double>(hi[o]) - lo[o]) * w.f * (1.0 / 65536.0) + lo[o];
        out[o] = Clamp16(FloorNonNegative(v));
      }
    } else {
      const std::uint8_t a = reversedIn ? src[2] : src[0];
      const std::uint8_t c = reversedIn ? src[0] : src[2];
      Trilinear<Out>(grid, axes[0][a], axes[1][src[1]], axes[2][c], out);
    }
    if (Out == 3 && reversedOut) {
      dst[0] = static_cast<std::uint8_t>(out[2] >> 8);
      dst[1] = static_cast<std::uint8_t>(out[1] >> 8);
      dst[2] = static_cast<std::uint8_t>(out[0] >> 8);
    } else {
      for (int o = 0; o < Out; ++o) dst[o] = static_cast<std::uint8_t>(out[o] >> 8);
    }
  }
}

template <int In, int Out>
std::int32_t GridRows(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst, std::int32_t count) {
  const IccLut* lut = t->gridLut;
  const GridAxes& tables = AxesOf(lut->gridParams, In);
  const bool ri = ReversedFormat(t->sourceFormat), ro = ReversedFormat(t->destinationFormat);
  RowWithRuns<In, Out>(
      src, dst, count,
      [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t n, bool) {
        GridRow<In, Out>(lut, tables, s, d, n, ri, ro);
      },
      FirstRepeatScalar<In>);
  return 1;
}

// Indexed by input count − 3, then output count − 3.
constexpr RowEvaluator kGridRows[2][2] = {{GridRows<3, 3>, GridRows<3, 4>}, {GridRows<4, 3>, GridRows<4, 4>}};

__attribute__((noinline)) void MatrixRgbRow(const FastRowTables& tables, bool ri, bool ro, const std::uint8_t* src,
                                            std::uint8_t* dst, std::int32_t count) {
  const auto& product = tables.matrixProducts;
  for (std::int32_t n = 0; n < count; ++n, src += 3, dst += 3) {
    const std::uint8_t s0 = ri ? src[2] : src[0], s1 = src[1], s2 = ri ? src[0] : src[2];
    std::uint8_t o[3];
    for (int row = 0; row < 3; ++row) {
      double sum = 0.0;
      sum += product[0][s0][row];
      sum += product[1][s1][row];
      sum += product[2][s2][row];
      o[row] = static_cast<std::uint8_t>(Clamp16(HalfTrunc(sum * 65535.0 / 65536.0)) >> 8);
    }
    dst[0] = ro ? o[2] : o[0];
    dst[1] = o[1];
    dst[2] = ro ? o[0] : o[2];
  }
}

std::int32_t MatrixRgbRows(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst, std::int32_t count) {
  const bool ri = ReversedFormat(t->sourceFormat), ro = ReversedFormat(t->destinationFormat);
  RowWithRuns<3, 3>(
      src, dst, count,
      [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t n, bool) {
        MatrixRgbRow(*t->fastTables, ri, ro, s, d, n);
      },
      FirstRepeatScalar<3>);
  return 1;
}

RowEvaluator SelectGridRows(const IccTransform* t, std::uint32_t features) {
  const IccLut* lut = t->gridLut;
  if (lut == nullptr || lut->flags != kLutGrid || lut->grid == nullptr) return nullptr;
  const std::uint32_t in = lut->inputCount, out = lut->outputCount;
  if ((in != 3 && in != 4) || (out != 3 && out != 4)) return nullptr;
  if (!Is8BitFormat(t->sourceFormat, in) || !Is8BitFormat(t->destinationFormat, out)) return nullptr;
  const platform::RowForm<RowEvaluator> chain[] = {{platform::kCpuAvx2, GridRowsAvx2(in, out)}};
  return platform::ChooseRows<RowEvaluator>(features, kGridRows[in - 3][out - 3], chain);
}

RowEvaluator SelectMatrixRgbRows(IccTransform* t, std::uint32_t features) {
  const IccMatrixCurves* r = t->combinedMatrixCurves;
  if (r == nullptr || (r->flags & kMcCombined) != kMcCombined) return nullptr;
  if (!Is8BitFormat(t->sourceFormat, 3) || !Is8BitFormat(t->destinationFormat, 3)) return nullptr;
  // The products, once for the transform: rebuilt per row they cost more
  // than a 4000-pixel row of the products' sums.
  auto* tables = static_cast<FastRowTables*>(HostAllocZeroed(sizeof(FastRowTables), 1));
  if (tables == nullptr) return nullptr;
  MatrixRgbProducts(r, tables->matrixProducts);
  t->fastTables = tables;
  const platform::RowForm<RowEvaluator> chain[] = {{platform::kCpuAvx2, MatrixRgbRowsAvx2()}};
  return platform::ChooseRows<RowEvaluator>(features, &MatrixRgbRows, chain);
}

}  // namespace

void MatrixRgbProducts(const IccMatrixCurves* r, double (*product)[256][4]) {
  // The value each channel's curve gives every 8-bit input, then each
  // matrix product of it rounded on its own, as the per-pixel path does.
  for (int c = 0; c < 3; ++c) {
    for (std::uint32_t b = 0; b < 256; ++b) {
      const double a = MatrixCurvesCurveValue(r, c, Expand8To16(static_cast<std::uint8_t>(b)));
      for (int row = 0; row < 3; ++row) {
        product[c][b][row] = (r->flags & kMcMatrix)
                                 ? HalfTrunc(static_cast<double>(r->matrix[row * 3 + c]) * a / 65536.0)
                                 : (row == c ? a : 0.0);
      }
      product[c][b][3] = 0.0;
    }
  }
}

RowEvaluator SelectFastRows(IccTransform* t) {
  if (t == nullptr) return nullptr;
  ReleaseFastRowTables(t);
  const std::uint32_t features = platform::CpuFeatures();
  if (t->evaluate == EvaluateGrid) return SelectGridRows(t, features);
  if (t->evaluate == EvaluateMatrixRgb) return SelectMatrixRgbRows(t, features);
  return nullptr;
}

void ReleaseFastRowTables(IccTransform* t) {
  HostFree(t->fastTables);
  t->fastTables = nullptr;
}

#if !CTKIT_X86
RowEvaluator GridRowsAvx2(std::uint32_t, std::uint32_t) { return nullptr; }
RowEvaluator MatrixRgbRowsAvx2() { return nullptr; }
#endif

}  // namespace ctkit::icc
