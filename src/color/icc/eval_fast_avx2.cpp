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
  // The strides of the first two grid axes (the last one's is the output
  // count) and of the slices (four inputs), in samples.
  std::size_t firstStride, secondStride, sliceStride;
  // Spreads the two nodes along the last axis that one load brings (eight
  // samples) over the two halves of the lanes, one node's outputs in each
  // half's 32-bit lanes 0 to Out − 1 (three outputs: in the destination's
  // order), zeros elsewhere.
  __m256i spread;
};

RowContext ContextOf(const IccTransform* t, std::uint32_t inputs) {
  const IccLut* lut = t->gridLut;
  const GridParams& p = lut->gridParams;
  const bool ri = ReversedFormat(t->sourceFormat), ro = ReversedFormat(t->destinationFormat);
  // Byte pairs of the sample each 32-bit lane takes; −1 gives zeros.
  constexpr std::int8_t z = -1;
  __m256i spread;
  if (p.outputs == 4) {
    spread = _mm256_setr_epi8(0, 1, z, z, 2, 3, z, z, 4, 5, z, z, 6, 7, z, z,  //
                              8, 9, z, z, 10, 11, z, z, 12, 13, z, z, 14, 15, z, z);
  } else if (ro) {
    spread = _mm256_setr_epi8(4, 5, z, z, 2, 3, z, z, 0, 1, z, z, z, z, z, z,  //
                              10, 11, z, z, 8, 9, z, z, 6, 7, z, z, z, z, z, z);
  } else {
    spread = _mm256_setr_epi8(0, 1, z, z, 2, 3, z, z, 4, 5, z, z, z, z, z, z,  //
                              6, 7, z, z, 8, 9, z, z, 10, 11, z, z, z, z, z, z);
  }
  return RowContext{lut->grid,    &AxesOf(p, inputs), ri ? 2 : 0,  ri ? 0 : 2,
                    ro,           p.strides[2],       p.strides[1], p.strides[3],
                    spread};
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
// 0.025 of the exact blend of the double-precision fractions, whatever the
// order of the axes, and whether a full-scale input is the last node itself
// (the exact path) or the upper end of the cell below it with a fraction of
// one (the estimate): both blend to that node's face. From that blend the
// double-precision result itself is within 10^-10; adding one half adds
// one more rounding of 2^-9 (the scaling in BytesOf is exact). Three
// inputs: a byte is
// trusted when (v + 0.5) / 256 is farther than 0.25 / 256 from an integer.
// Four inputs: the exact path blends the two slices' results after rounding
// each to an integer (at most 0.5 away), so the blend of the estimates is
// within 0.5 + 0.03 of the exact blend; a byte is trusted when w / 256 is
// farther than 0.75 / 256 from an integer. Both margins are about ten times
// the floating-point bound.
// In 4096ths of w / 256 (BytesOf).
constexpr int kMargin3 = 4;   // 0.25 / 256
constexpr int kMargin4 = 12;  // 0.75 / 256

// The two nodes at p along the last axis, which lie side by side (the grid
// keeps four spare entries after its last node, so the load of eight
// samples stays inside it), as the halves of eight lanes (RowContext::spread).
inline __m256 NodesAlongLastAxis(const std::uint16_t* p, __m256i spread) {
  const __m256i both = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(both, spread));
}

inline __m256 LerpPs(__m256 a, __m256 b, __m256 f) { return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f)); }

// The corners of a cell's face across its first two axes: the grid at the
// lower corner's offset and one stride on along the first axis, at `at`
// and at `at` plus the second axis's stride.
struct Face {
  const std::uint16_t *lower, *upper;  // grid, grid + the first axis's stride
  std::size_t second;
};

// A cell blended along its first two axes (the order of the blends leaves
// the bound above as it is): the results at the lower end of the last axis
// in the low half of the lanes, those at its upper end in the high half.
inline __m256 AlongFirstAxes(const Face& face, std::size_t at, __m256 fx, __m256 fy, __m256i spread) {
  const std::size_t next = at + face.second;
  const __m256 lower =
      LerpPs(NodesAlongLastAxis(face.lower + at, spread), NodesAlongLastAxis(face.upper + at, spread), fx);
  const __m256 upper =
      LerpPs(NodesAlongLastAxis(face.lower + next, spread), NodesAlongLastAxis(face.upper + next, spread), fx);
  return LerpPs(lower, upper, fy);
}

// The bytes floor(w / 256) of eight lanes of w (the interpolated value,
// plus one half for three inputs), and the mask of lanes where w / 256 may
// lie within margin / 4096 of an integer (to be evaluated exactly). With
// k = trunc(16 w), the 12 low bits of k are those of the fraction of w / 256
// in 4096ths, rounded down by less than one: k mod 4096 in [margin, 4095 −
// margin] puts that fraction in [margin, 4096 − margin) / 4096. A lane whose
// w is below zero (a four-input estimate may be, by at most 0.53 by the
// bound above) has k in [−margin, 0], which the test finds uncertain; and
// w / 256 stays below 256, the nodes being at most 65535, so a lane the test
// trusts has its byte in the low 8 bits of k >> 12.
inline __m256i BytesOf(__m256 w, int margin, int* uncertain) {
  const __m256i k = _mm256_cvttps_epi32(_mm256_mul_ps(w, _mm256_set1_ps(16.0f)));  // the product is exact
  const __m256i fraction = _mm256_and_si256(_mm256_sub_epi32(k, _mm256_set1_epi32(margin)), _mm256_set1_epi32(4095));
  const __m256i outside = _mm256_cmpgt_epi32(fraction, _mm256_set1_epi32(4095 - 2 * margin));
  *uncertain = _mm256_movemask_ps(_mm256_castsi256_ps(outside));
  return _mm256_srai_epi32(k, 12);
}

// The low bytes of the four 32-bit lanes of each half of v: the low half's at
// the low 32 bits of *a, the high half's of *b.
inline void PackBytes(__m256i v, std::uint32_t* a, std::uint32_t* b) {
  constexpr std::int8_t z = -1;
  const __m256i low = _mm256_setr_epi8(0, 4, 8, 12, z, z, z, z, z, z, z, z, z, z, z, z,  //
                                       0, 4, 8, 12, z, z, z, z, z, z, z, z, z, z, z, z);
  const __m256i bytes = _mm256_shuffle_epi8(v, low);
  *a = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
  *b = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
}

inline void Store(std::uint8_t* dst, std::uint32_t bytes, int count) {
  std::memcpy(dst, &bytes, static_cast<std::size_t>(count));
}

// The bytes of two pixels from their estimates w (BytesOf; the first
// pixel's in the low half of the lanes); a pixel with a byte near a crossing
// is evaluated again exactly. Each four-byte store spills one byte into the
// next pixel (three outputs), which writes it afterwards.
template <int In, int Out>
inline void PairOfBytes(const RowContext& c, __m256 w, int margin, const std::uint8_t* sa, const std::uint8_t* sb,
                        std::uint8_t* dst) {
  constexpr int kLanes = Out == 4 ? 0x0F : 0x07;
  int uncertain = 0;
  const __m256i bytes = BytesOf(w, margin, &uncertain);
  std::uint32_t a = 0, b = 0;
  PackBytes(bytes, &a, &b);
  Store(dst, a, 4);
  Store(dst + Out, b, 4);
  if ((uncertain & kLanes) != 0) ExactPixel<In, Out>(c, sa, dst);
  if (((uncertain >> 4) & kLanes) != 0) ExactPixel<In, Out>(c, sb, dst + Out);
}

// The loop of both estimating rows: two pixels per step. With `more` the
// row goes on after the stretch, and the last pair may spill into the pixel
// after it; otherwise the last pixel of three outputs goes to the exact path.
// The context comes by value: through a reference every store to the row
// could change it, and it would be read again at every step.
template <int In, int Out, typename Pair>
inline void PairLoop(const RowContext& c, const std::uint8_t* src, std::uint8_t* dst, std::int32_t count, bool more,
                     Pair pair) {
  const std::int32_t pairsEnd = Out == 4 || more ? count - 1 : count - 2;
  std::int32_t n = 0;
  for (; n < pairsEnd; n += 2, src += 2 * In, dst += 2 * Out) pair(src, src + In, dst);
  for (; n < count; ++n, src += In, dst += Out) ExactPixel<In, Out>(c, src, dst);
}

// Three inputs: each pixel's cell blended along the first two axes, then the
// two pixels' blends along the last axis in one step, a pixel in each half
// of the lanes. Kept out of line, as the other stretches of RowWithRuns:
// inlined into its loop, the row ran slower.
// The reversed source order is a parameter, so the source bytes of a pixel
// are at fixed places.
template <int Out, bool ReversedIn>
__attribute__((noinline)) void Rows3(const RowContext c, const std::uint8_t* src, std::uint8_t* dst,
                                     std::int32_t count, bool more) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const EstimateAxes& e = c.tables->estimate;
  const Face face{c.grid, c.grid + c.firstStride, c.secondStride};
  const __m256i spread = c.spread;
  constexpr int first = ReversedIn ? 2 : 0, third = ReversedIn ? 0 : 2;
  // Each axis's table through a pointer of its own, indexed by a byte
  // widened to the size of an address, so an entry is one addressing mode
  // away.
  const EstimateStep *const sx = e.steps[0], *const sy = e.steps[1], *const sz = e.steps[2];
  PairLoop<3, Out>(c, src, dst, count, more, [&](const std::uint8_t* sa, const std::uint8_t* sb, std::uint8_t* d) {
    const std::size_t lastA = sa[third], lastB = sb[third];  // the bytes of the last axis index two tables
    const EstimateStep &xa = sx[std::size_t{sa[first]}], &ya = sy[std::size_t{sa[1]}], &za = sz[lastA];
    const EstimateStep &xb = sx[std::size_t{sb[first]}], &yb = sy[std::size_t{sb[1]}], &zb = sz[lastB];
    const __m256 ra = AlongFirstAxes(face, std::size_t{xa.offset} + ya.offset + za.offset,
                                     _mm256_broadcast_ss(&xa.fraction), _mm256_broadcast_ss(&ya.fraction), spread);
    const __m256 rb = AlongFirstAxes(face, std::size_t{xb.offset} + yb.offset + zb.offset,
                                     _mm256_broadcast_ss(&xb.fraction), _mm256_broadcast_ss(&yb.fraction), spread);
    const __m256 fz = _mm256_set_m128(_mm_load_ps(e.lastFractions[lastB]), _mm_load_ps(e.lastFractions[lastA]));
    const __m256 v = LerpPs(_mm256_permute2f128_ps(ra, rb, 0x20), _mm256_permute2f128_ps(ra, rb, 0x31), fz);
    PairOfBytes<3, Out>(c, _mm256_add_ps(v, half), kMargin3, sa, sb, d);
  });
}

// Four inputs: per pixel, the cells of both slices blended along the three
// axes (the lower slice in the low half of the lanes), then the blend of the
// slices; two pixels' bytes at a time.
template <int Out>
__attribute__((noinline)) void Rows4(const RowContext c, const std::uint8_t* src, std::uint8_t* dst,
                                     std::int32_t count, bool more) {
  const EstimateAxes& e = c.tables->estimate;
  const Face face{c.grid, c.grid + c.firstStride, c.secondStride};
  const std::size_t slice = c.sliceStride;
  const __m256i spread = c.spread;
  const EstimateStep *const sx = e.steps[0], *const sy = e.steps[1], *const sz = e.steps[2];
  auto pixel = [&](const std::uint8_t* s) {
    const EstimateSliceStep& w = e.slices[std::size_t{s[0]}];
    const EstimateStep &x = sx[std::size_t{s[1]}], &y = sy[std::size_t{s[2]}], &z = sz[std::size_t{s[3]}];
    const std::size_t at = w.offset + (std::size_t{x.offset} + y.offset + z.offset);
    const __m256 fx = _mm256_broadcast_ss(&x.fraction), fy = _mm256_broadcast_ss(&y.fraction);
    const __m256 lower = AlongFirstAxes(face, at, fx, fy, spread);
    const __m256 upper = AlongFirstAxes(face, at + slice, fx, fy, spread);
    const __m256 v = LerpPs(_mm256_permute2f128_ps(lower, upper, 0x20), _mm256_permute2f128_ps(lower, upper, 0x31),
                            _mm256_broadcast_ss(&z.fraction));
    const __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
    return _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), _mm_broadcast_ss(&w.fraction)));
  };
  PairLoop<4, Out>(c, src, dst, count, more, [&](const std::uint8_t* sa, const std::uint8_t* sb, std::uint8_t* d) {
    PairOfBytes<4, Out>(c, _mm256_set_m128(pixel(sb), pixel(sa)), kMargin4, sa, sb, d);
  });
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
          if (c.first == 0) {
            Rows3<Out, false>(c, s, d, n, more);
          } else {
            Rows3<Out, true>(c, s, d, n, more);
          }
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
