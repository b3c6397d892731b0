// The 8-bit grid rows on four double lanes, one lane per output channel.
// The same IEEE operations in the same order as the scalar rows (this file
// is built with AVX2 but without fused multiply-add), so the bytes agree.
#include <immintrin.h>

#include <cstring>

#include "color/icc/eval_fast_tables.h"

namespace ctkit::icc {
namespace {

inline __m256d Node(const std::uint16_t* p) {
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(raw));
}

inline __m256d Lerp(__m256d a, __m256d b, __m256d f) {
  return _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), f));
}

// Trilinear interpolation of all outputs; the result is floor(v + 0.5)
// of each, as doubles (they are small non-negative integers).
inline __m256d Trilinear(const std::uint16_t* g, const Axis& x, const Axis& y, const Axis& z) {
  const __m256d fx = _mm256_set1_pd(x.f), fy = _mm256_set1_pd(y.f), fz = _mm256_set1_pd(z.f);
  const __m256d q00 = Lerp(Node(g + x.lo + y.lo + z.lo), Node(g + x.hi + y.lo + z.lo), fx);
  const __m256d q10 = Lerp(Node(g + x.lo + y.hi + z.lo), Node(g + x.hi + y.hi + z.lo), fx);
  const __m256d q01 = Lerp(Node(g + x.lo + y.lo + z.hi), Node(g + x.hi + y.lo + z.hi), fx);
  const __m256d q11 = Lerp(Node(g + x.lo + y.hi + z.hi), Node(g + x.hi + y.hi + z.hi), fx);
  const __m256d v = Lerp(Lerp(q00, q10, fy), Lerp(q01, q11, fy), fz);
  return _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(_mm256_add_pd(v, _mm256_set1_pd(0.5))));
}

template <int In, int Out>
std::int32_t Rows(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst, std::int32_t count) {
  const IccLut* lut = t->gridLut;
  const bool ri = ReversedFormat(t->sourceFormat), ro = ReversedFormat(t->destinationFormat);
  const GridAxes& tables = AxesOf(lut->gridParams, In);
  const auto& axes = tables.axes;
  const auto& slices = tables.slices;
  const std::uint16_t* grid = lut->grid;
  const __m256d inv = _mm256_set1_pd(1.0 / 65536.0);
  for (std::int32_t n = 0; n < count; ++n, src += In, dst += Out) {
    __m256d v;
    if constexpr (In == 4) {
      const SliceAxis& w = slices[src[0]];
      const Axis &x = axes[0][src[1]], &y = axes[1][src[2]], &z = axes[2][src[3]];
      const __m256d lo = Trilinear(grid + w.lo, x, y, z);
      const __m256d hi = Trilinear(grid + w.hi, x, y, z);
      const __m256d f = _mm256_set1_pd(static_cast<double>(w.f));
      v = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(hi, lo), f), inv), lo);
    } else {
      v = Trilinear(grid, axes[0][ri ? src[2] : src[0]], axes[1][src[1]], axes[2][ri ? src[0] : src[2]]);
    }
    // Truncate, keep the high byte of each 16-bit sample.
    const __m128i samples = _mm_srli_epi32(_mm256_cvttpd_epi32(v), 8);
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(samples, samples), _mm_setzero_si128());
    std::uint8_t out[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    if (Out == 3 && ro) {
      dst[0] = out[2];
      dst[1] = out[1];
      dst[2] = out[0];
    } else {
      std::memcpy(dst, out, Out);
    }
  }
  return 1;
}

}  // namespace

RowEvaluator GridRowsAvx2(std::uint32_t inputs, std::uint32_t outputs) {
  static constexpr RowEvaluator kRows[2][2] = {{Rows<3, 3>, Rows<3, 4>}, {Rows<4, 3>, Rows<4, 4>}};
  if ((inputs != 3 && inputs != 4) || (outputs != 3 && outputs != 4)) return nullptr;
  return kRows[inputs - 3][outputs - 3];
}

}  // namespace ctkit::icc

namespace ctkit::icc {

std::int32_t MatrixRgbRowsAvx2(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                               std::int32_t count) {
  alignas(32) double product[3][256][4];
  MatrixRgbProducts(t->combinedMatrixCurves, product);
  const bool ri = ReversedFormat(t->sourceFormat), ro = ReversedFormat(t->destinationFormat);
  const __m256d scale = _mm256_set1_pd(65535.0);
  const __m256d unit = _mm256_set1_pd(65536.0);
  const __m256d half = _mm256_set1_pd(0.5);
  // Limits that leave every clamped 16-bit result as it is while keeping
  // the conversion to 32 bits in range.
  const __m256d low = _mm256_set1_pd(-1.0), high = _mm256_set1_pd(65536.0);
  for (std::int32_t n = 0; n < count; ++n, src += 3, dst += 3) {
    const std::uint8_t s0 = ri ? src[2] : src[0], s1 = src[1], s2 = ri ? src[0] : src[2];
    __m256d sum = _mm256_add_pd(_mm256_setzero_pd(), _mm256_loadu_pd(product[0][s0]));
    sum = _mm256_add_pd(sum, _mm256_loadu_pd(product[1][s1]));
    sum = _mm256_add_pd(sum, _mm256_loadu_pd(product[2][s2]));
    __m256d v = _mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(sum, scale), unit), half);
    v = _mm256_min_pd(_mm256_max_pd(v, low), high);
    const __m128i samples = _mm256_cvttpd_epi32(v);  // toward zero, as the scalar rows
    const __m128i clamped = _mm_srli_epi32(_mm_min_epi32(_mm_max_epi32(samples, _mm_setzero_si128()),
                                                         _mm_set1_epi32(65535)), 8);
    alignas(16) std::int32_t o[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(o), clamped);
    dst[0] = static_cast<std::uint8_t>(ro ? o[2] : o[0]);
    dst[1] = static_cast<std::uint8_t>(o[1]);
    dst[2] = static_cast<std::uint8_t>(ro ? o[0] : o[2]);
  }
  return 1;
}

}  // namespace ctkit::icc
