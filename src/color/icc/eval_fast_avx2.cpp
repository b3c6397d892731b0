// The 8-bit grid rows with AVX2 (built without fused multiply-add).
//
// Only the high byte of each 16-bit result reaches an 8-bit output, and that
// byte changes only where the double-precision value crosses a multiple of
// 256 (less one half for the rounded trilinear result). So each pixel is
// first estimated in single precision, eight lanes at a time, with a proven
// bound on how far the estimate can lie from the double-precision value; a
// byte whose estimate sits farther than that bound from the nearest crossing
// is the byte the double-precision path gives. The few pixels with a byte
// near a crossing are evaluated again exactly, on four double lanes with the
// same IEEE operations in the same order as the scalar rows, so every byte
// agrees with them.
#include <immintrin.h>

#include <cstring>

#include "color/icc/eval_fast_tables.h"

namespace ctkit::icc {
namespace {

// ---- The exact pixel: four double lanes, one per output channel -----------------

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

struct RowContext {
  const std::uint16_t* grid;
  const GridAxes* tables;
  // The source channels of the first and third grid inputs (three inputs;
  // exchanged for the reversed order), so no pixel branches on the order.
  int first, third;
  bool reversedOut;
  __m256 outputOrder;  // lane permutation: 2, 1, 0, 3 for the reversed order
};

RowContext ContextOf(const IccTransform* t, std::uint32_t inputs) {
  const IccLut* lut = t->gridLut;
  const bool ri = ReversedFormat(t->sourceFormat), ro = ReversedFormat(t->destinationFormat);
  const __m256i order = ro ? _mm256_setr_epi32(2, 1, 0, 3, 2, 1, 0, 3) : _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
  return RowContext{lut->grid, &AxesOf(lut->gridParams, inputs), ri ? 2 : 0, ri ? 0 : 2, ro, _mm256_castsi256_ps(order)};
}

template <int In>
inline const Axis& AxisOf(const RowContext& c, int axis, const std::uint8_t* src) {
  if constexpr (In == 4) {
    return c.tables->axes[axis][src[axis + 1]];
  } else {
    const int channel = axis == 0 ? c.first : axis == 2 ? c.third : 1;
    return c.tables->axes[axis][src[channel]];
  }
}

// One pixel exactly as the scalar rows compute it; writes Out bytes.
template <int In, int Out>
inline void ExactPixel(const RowContext& c, const std::uint8_t* src, std::uint8_t* dst) {
  const Axis &x = AxisOf<In>(c, 0, src), &y = AxisOf<In>(c, 1, src), &z = AxisOf<In>(c, 2, src);
  __m256d v;
  if constexpr (In == 4) {
    const SliceAxis& w = c.tables->slices[src[0]];
    const __m256d lo = Trilinear(c.grid + w.lo, x, y, z);
    const __m256d hi = Trilinear(c.grid + w.hi, x, y, z);
    const __m256d f = _mm256_set1_pd(static_cast<double>(w.f));
    v = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(hi, lo), f), _mm256_set1_pd(1.0 / 65536.0)), lo);
  } else {
    v = Trilinear(c.grid, x, y, z);
  }
  // Truncate, keep the high byte of each 16-bit sample.
  const __m128i samples = _mm_srli_epi32(_mm256_cvttpd_epi32(v), 8);
  const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(samples, samples), _mm_setzero_si128());
  std::uint8_t out[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  if (Out == 3 && c.reversedOut) {
    dst[0] = out[2];
    dst[1] = out[1];
    dst[2] = out[0];
  } else {
    std::memcpy(dst, out, Out);
  }
}

// ---- The estimate: eight single-precision lanes ----------------------------------
//
// Error bound. Nodes are integers below 2^16 and exact in single precision;
// a fraction rounded to single precision is off by at most 2^-25. Each
// a + (b - a) f is a convex blend, so the errors of a and b carry over at
// most unchanged, and it adds at most three roundings of half a unit in the
// last place of a value below 2^16 (2^-9 each) plus |b - a| 2^-25 < 2^-9 from
// the fraction. Three levels of blends therefore stay within 12 × 2^-9 <
// 0.025 of the exact blend of the double-precision fractions, from which the
// double-precision result itself is within 10^-10; adding one half and
// scaling by 1/256 add one more rounding of 2^-9. Three inputs: a byte is
// trusted when (v + 0.5) / 256 is farther than 0.25 / 256 from an integer.
// Four inputs: the exact path blends the two slices' results after rounding
// each to an integer (at most 0.5 away), so the blend of the estimates is
// within 0.5 + 0.03 of the exact blend; a byte is trusted when w / 256 is
// farther than 0.75 / 256 from an integer. Both margins are about ten times
// the floating-point bound.
constexpr float kMargin3 = 0.25f / 256.0f;
constexpr float kMargin4 = 0.75f / 256.0f;

// The nodes at a and b as the low and high four lanes (four samples each).
inline __m256 NodePair(const std::uint16_t* a, const std::uint16_t* b) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
  const __m128i both = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(b)));
  return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(both));
}

inline __m256 LerpPs(__m256 a, __m256 b, __m256 f) { return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f)); }

// The trilinear estimate at the cells of two pixels: grid bases ga and gb and
// the bytes of each pixel's three grid inputs; the low lanes belong to the
// first pixel.
inline __m256 TrilinearPair(const GridAxes& t, const std::uint16_t* ga, const std::uint8_t* a,
                            const std::uint16_t* gb, const std::uint8_t* b) {
  const std::uint32_t *xa = t.offsets[0][a[0]], *ya = t.offsets[1][a[1]], *za = t.offsets[2][a[2]];
  const std::uint32_t *xb = t.offsets[0][b[0]], *yb = t.offsets[1][b[1]], *zb = t.offsets[2][b[2]];
  const __m256 fx = _mm256_set_m128(_mm_load_ps(t.fractions[0][b[0]]), _mm_load_ps(t.fractions[0][a[0]]));
  const __m256 fy = _mm256_set_m128(_mm_load_ps(t.fractions[1][b[1]]), _mm_load_ps(t.fractions[1][a[1]]));
  const __m256 fz = _mm256_set_m128(_mm_load_ps(t.fractions[2][b[2]]), _mm_load_ps(t.fractions[2][a[2]]));
  const std::uint16_t* a00 = ga + ya[0] + za[0];
  const std::uint16_t* a10 = ga + ya[1] + za[0];
  const std::uint16_t* a01 = ga + ya[0] + za[1];
  const std::uint16_t* a11 = ga + ya[1] + za[1];
  const std::uint16_t* b00 = gb + yb[0] + zb[0];
  const std::uint16_t* b10 = gb + yb[1] + zb[0];
  const std::uint16_t* b01 = gb + yb[0] + zb[1];
  const std::uint16_t* b11 = gb + yb[1] + zb[1];
  const __m256 q00 = LerpPs(NodePair(a00 + xa[0], b00 + xb[0]), NodePair(a00 + xa[1], b00 + xb[1]), fx);
  const __m256 q10 = LerpPs(NodePair(a10 + xa[0], b10 + xb[0]), NodePair(a10 + xa[1], b10 + xb[1]), fx);
  const __m256 q01 = LerpPs(NodePair(a01 + xa[0], b01 + xb[0]), NodePair(a01 + xa[1], b01 + xb[1]), fx);
  const __m256 q11 = LerpPs(NodePair(a11 + xa[0], b11 + xb[0]), NodePair(a11 + xa[1], b11 + xb[1]), fx);
  return LerpPs(LerpPs(q00, q10, fy), LerpPs(q01, q11, fy), fz);
}

// Bytes floor(t) of eight lanes of t = value / 256, and the mask of lanes
// whose t lies within `margin` of an integer (to be evaluated exactly).
inline __m256i BytesOf(__m256 t, float margin, int* uncertain) {
  const __m256 whole = _mm256_floor_ps(t);
  const __m256 fraction = _mm256_sub_ps(t, whole);  // exact
  const __m256 low = _mm256_cmp_ps(fraction, _mm256_set1_ps(margin), _CMP_LT_OQ);
  const __m256 high = _mm256_cmp_ps(fraction, _mm256_set1_ps(1.0f - margin), _CMP_GT_OQ);
  *uncertain = _mm256_movemask_ps(_mm256_or_ps(low, high));
  // Lanes outside 0..255 are uncertain ones; the saturating packs keep the
  // rest in range.
  return _mm256_cvttps_epi32(whole);
}

// The four bytes of each half of eight 32-bit lanes (values 0..255 or
// uncertain): the low half's at the low 32 bits of *a, the high half's of *b.
inline void PackBytes(__m256i v, std::uint32_t* a, std::uint32_t* b) {
  const __m256i words = _mm256_packus_epi32(v, v);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  *a = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
  *b = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
}

inline void Store(std::uint8_t* dst, std::uint32_t bytes, int count) {
  std::memcpy(dst, &bytes, static_cast<std::size_t>(count));
}

// Three inputs: two pixels per step, one in each half of the lanes. Kept
// out of line, as the other stretches of RowWithRuns: inlined into its loop,
// the row ran slower. With `more` the row goes on after the stretch, and
// the last pair may spill into the pixel after it.
// The context comes by value: through a reference every store to the row
// could change it, and it would be read again at every step.
template <int Out>
__attribute__((noinline)) void Rows3(const RowContext c, const std::uint8_t* src, std::uint8_t* dst,
                                     std::int32_t count, bool more) {
  constexpr int kLanes = Out == 4 ? 0x0F : 0x07;
  const __m256 half = _mm256_set1_ps(0.5f), scale = _mm256_set1_ps(1.0f / 256.0f);
  std::int32_t n = 0;
  // A pixel's four-byte store spills one byte into the next pixel, which
  // writes it afterwards; the last pixel of the row goes to the exact path.
  for (; n + 2 < count || ((Out == 4 || more) && n + 1 < count); n += 2, src += 6, dst += 2 * Out) {
    const std::uint8_t* sb = src + 3;
    const std::uint8_t ia[3] = {src[c.first], src[1], src[c.third]}, ib[3] = {sb[c.first], sb[1], sb[c.third]};
    __m256 v = TrilinearPair(*c.tables, c.grid, ia, c.grid, ib);
    if constexpr (Out == 3) v = _mm256_permutevar_ps(v, _mm256_castps_si256(c.outputOrder));
    int uncertain = 0;
    const __m256i bytes = BytesOf(_mm256_mul_ps(_mm256_add_ps(v, half), scale), kMargin3, &uncertain);
    std::uint32_t a = 0, b = 0;
    PackBytes(bytes, &a, &b);
    Store(dst, a, 4);
    Store(dst + Out, b, 4);
    if ((uncertain & kLanes) != 0) ExactPixel<3, Out>(c, src, dst);
    if (((uncertain >> 4) & kLanes) != 0) ExactPixel<3, Out>(c, sb, dst + Out);
  }
  for (; n < count; ++n, src += 3, dst += Out) ExactPixel<3, Out>(c, src, dst);
}

// Four inputs: one pixel per step, the two slices' trilinear estimates in the
// two halves of the lanes, then their blend along the first input.
template <int Out>
__attribute__((noinline)) void Rows4(const RowContext c, const std::uint8_t* src, std::uint8_t* dst,
                                     std::int32_t count, bool more) {
  constexpr int kLanes = Out == 4 ? 0x0F : 0x07;
  const __m128 scale = _mm_set1_ps(1.0f / 256.0f);
  std::int32_t n = 0;
  for (; n + 1 < count || ((Out == 4 || more) && n < count); ++n, src += 4, dst += Out) {
    const SliceAxis& w = c.tables->slices[src[0]];
    __m256 v = TrilinearPair(*c.tables, c.grid + w.lo, src + 1, c.grid + w.hi, src + 1);
    if constexpr (Out == 3) v = _mm256_permutevar_ps(v, _mm256_castps_si256(c.outputOrder));
    const __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
    const __m128 blend = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), _mm_set1_ps(w.approx)));
    int uncertain = 0;
    const __m256i bytes = BytesOf(_mm256_set_m128(_mm_setzero_ps(), _mm_mul_ps(blend, scale)), kMargin4, &uncertain);
    std::uint32_t a = 0, unused = 0;
    PackBytes(bytes, &a, &unused);
    Store(dst, a, 4);
    if ((uncertain & kLanes) != 0) ExactPixel<4, Out>(c, src, dst);
  }
  for (; n < count; ++n, src += 4, dst += Out) ExactPixel<4, Out>(c, src, dst);
}

// ---- Runs of equal pixels ------------------------------------------------------------

// FirstRepeatScalar's answer, 32 bytes at a time: the bytes from pixel k − 1
// against those from pixel k.
template <int Size>
std::int32_t FirstRepeat(const std::uint8_t* src, std::int32_t from, std::int32_t count) {
  std::int32_t k = from;
  if constexpr (Size == 3) {
    // Pixel k + j equals its predecessor when bytes 3j, 3j + 1 and 3j + 2
    // all agree (j < 10).
    for (; static_cast<std::int64_t>(k) * 3 + 32 <= static_cast<std::int64_t>(count) * 3; k += 10) {
      const std::uint8_t* p = src + static_cast<std::size_t>(k - 1) * 3;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
      const auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
      const std::uint32_t whole = m & (m >> 1) & (m >> 2) & 0x09249249u;
      if (whole != 0) return k + static_cast<std::int32_t>(__builtin_ctz(whole) / 3);
    }
  } else {
    for (; k + 8 <= count; k += 8) {
      const std::uint8_t* p = src + static_cast<std::size_t>(k - 1) * 4;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
      const int m = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)));
      if (m != 0) return k + __builtin_ctz(static_cast<unsigned>(m));
    }
  }
  return FirstRepeatScalar<Size>(src, k, count);
}

template <int In, int Out>
std::int32_t Rows(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst, std::int32_t count) {
  const RowContext c = ContextOf(t, In);
  RowWithRuns<In, Out>(
      src, dst, count,
      [&c](const std::uint8_t* s, std::uint8_t* d, std::int32_t n, bool more) {
        if constexpr (In == 4) {
          Rows4<Out>(c, s, d, n, more);
        } else {
          Rows3<Out>(c, s, d, n, more);
        }
      },
      FirstRepeat<In>);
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
namespace {

__attribute__((noinline)) void MatrixRgbRow(const FastRowTables& tables, bool ri, bool ro, const std::uint8_t* src,
                                            std::uint8_t* dst, std::int32_t count) {
  const auto& product = tables.matrixProducts;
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
}

std::int32_t MatrixRgbRows(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                           std::int32_t count) {
  const bool ri = ReversedFormat(t->sourceFormat), ro = ReversedFormat(t->destinationFormat);
  RowWithRuns<3, 3>(
      src, dst, count,
      [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t n, bool) {
        MatrixRgbRow(*t->fastTables, ri, ro, s, d, n);
      },
      FirstRepeat<3>);
  return 1;
}

}  // namespace

RowEvaluator MatrixRgbRowsAvx2() { return MatrixRgbRows; }

}  // namespace ctkit::icc
