// AVX2 form of the fixed-point Lab decoder: 8 pixels per step, the same
// bytes as LabDecodeRow. Compiled with -mavx2 and chosen only on processors
// that report AVX2.
#include <immintrin.h>

#include "color/kernels/lab_fixed.h"
#include "color/kernels/pixel.h"

namespace ctkit::color {
namespace {

// Low 32 bits of (a b + 2^15) >> 16 in each lane.
inline __m256i FixMul8(__m256i a, __m256i b) {
  // Adding 2^15 before the shift rounds to nearest. The 64-bit shift is logical, yet the low 32
  // bits kept from it are right for negative products too, since they come from bits 16 to 47.
  const __m256i half = _mm256_set1_epi64x(32768);
  const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, b), half), 16);
  // The multiply reads just the low half of each 64-bit lane, so the odd lanes are shifted down
  // for it. The blend then puts their results back in lanes 1, 3, 5 and 7.
  const __m256i odd = _mm256_srli_epi64(
      _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), half), 16);
  return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// Maps a fixed-point value with 1.0 = 2^28 back through the Lab curve. Both branches are computed
// for all lanes and one is selected, since lanes cannot branch apart.
inline __m256i LabFInverse8(__m256i u) {
  // The straight part: 37025548 is 16/116 in 28 fraction bits. Shifting by 6 leaves 22 bits, and
  // 538650 / 2^22 is about 0.12842, so the product over 2^16 is back at 28 bits.
  const __m256i line = FixMul8(_mm256_srai_epi32(_mm256_sub_epi32(u, _mm256_set1_epi32(37025548)), 6),
                               _mm256_set1_epi32(538650));
  // Rounding to 20 fraction bits makes the scales work out: c * c over 2^16 has 24 bits, and times
  // c over 2^16 has 28. For u = 2^28, c is 2^20, the square 2^24 and the cube 2^28 again.
  const __m256i c = _mm256_srai_epi32(_mm256_add_epi32(u, _mm256_set1_epi32(128)), 8);
  const __m256i cube = FixMul8(c, FixMul8(c, c));
  const __m256i useCube = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(55536611));
  const __m256i r = _mm256_blendv_epi8(line, cube, useCube);
  // Limits the result to 0..1.0, so the matrix step gets no negative or oversized X or Z.
  return _mm256_min_epi32(_mm256_max_epi32(r, _mm256_setzero_si256()), _mm256_set1_epi32(268435456));
}

// The count of thresholds not above each lane. Lanes in a bucket that
// holds several thresholds (very dark values) are finished by the scalar
// search; negative lanes count 0, lanes at or above 1.0 count 255.
inline void Count8(__m256i v, const LabDecodeTables& t, std::int32_t out[8]) {
  const __m256i zero = _mm256_setzero_si256();
  // Keeps the bucket number within 0..4095, so the gathers read no wild index; negative and too
  // large lanes get their final count further down.
  const __m256i inside = _mm256_min_epi32(_mm256_max_epi32(v, zero), _mm256_set1_epi32(268435455));
  const __m256i bucket = _mm256_srai_epi32(inside, 16);
  __m256i index = _mm256_i32gather_epi32(t.bucketCounts, bucket, 4);
  // A count of 255 has no threshold after it, so the probe stops at 254; the 255 > index test
  // below then keeps such a lane from stepping.
  const __m256i probe = _mm256_min_epi32(index, _mm256_set1_epi32(254));
  const __m256i threshold = _mm256_i32gather_epi32(t.thresholds, probe, 4);
  // Adds one where the next threshold is not above the value. One step is enough only if the
  // bucket holds at most one threshold, hence the slow path for buckets below singleFrom.
  const __m256i step = _mm256_andnot_si256(_mm256_cmpgt_epi32(threshold, inside),
                                           _mm256_cmpgt_epi32(_mm256_set1_epi32(255), index));
  index = _mm256_sub_epi32(index, step);  // step lanes are -1
  index = _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, v), index);
  index = _mm256_blendv_epi8(index, _mm256_set1_epi32(255), _mm256_cmpgt_epi32(v, _mm256_set1_epi32(268435455)));
  // An aligned store: out must lie on a 32-byte boundary. It comes before the slow path, which
  // overwrites single lanes of it.
  _mm256_store_si256(reinterpret_cast<__m256i*>(out), index);
  const __m256i slow = _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, v),
                                           _mm256_cmpgt_epi32(_mm256_set1_epi32(t.singleFrom), bucket));
  int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(slow));
  if (lanes == 0) return;
  alignas(32) std::int32_t values[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(values), v);
  // Each pass takes the lowest set bit as the lane number and clears it.
  for (; lanes != 0; lanes &= lanes - 1) {
    const int lane = __builtin_ctz(static_cast<unsigned>(lanes));
    out[lane] = LinearToByteFast(values[lane], t);
  }
}

void LabDecodeRowAvx2Impl(const LabDecodeTables& t, const std::uint8_t* s, std::uint8_t* d,
                          std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  // Whole groups of 8 only: width 21 gives 16 pixels here and 5 for LabDecodeRow.
  const std::int32_t bulk = width - width % 8;
  // Coefficients 1, 4 and 7 are not loaded, because the Y share of each output channel comes
  // ready-made from yTermsByL.
  const __m256i c0 = _mm256_set1_epi32(t.coefficients[0]), c2 = _mm256_set1_epi32(t.coefficients[2]);
  const __m256i c3 = _mm256_set1_epi32(t.coefficients[3]), c5 = _mm256_set1_epi32(t.coefficients[5]);
  const __m256i c6 = _mm256_set1_epi32(t.coefficients[6]), c8 = _mm256_set1_epi32(t.coefficients[8]);
  const int* yTerms = &t.yTermsByL[0][0];
  // Each row of out is 32 bytes long, so all three rows keep the alignment that Count8 stores
  // need.
  alignas(32) std::int32_t ls[8], as[8], bs[8], out[3][8];
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const std::uint8_t* p = s + 3 * x;
    for (int i = 0; i < 8; ++i) {
      ls[i] = p[3 * i];
      as[i] = p[3 * i + 1];
      bs[i] = p[3 * i + 2];
    }
    const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(ls));
    const __m256i m = _mm256_i32gather_epi32(t.mByL, l, 4);
    const __m256i n = _mm256_i32gather_epi32(t.nByA, _mm256_load_si256(reinterpret_cast<const __m256i*>(as)), 4);
    const __m256i o = _mm256_i32gather_epi32(t.oByB, _mm256_load_si256(reinterpret_cast<const __m256i*>(bs)), 4);
    const __m256i xv = LabFInverse8(_mm256_add_epi32(m, n));
    const __m256i zv = LabFInverse8(_mm256_sub_epi32(m, o));
    // The Y table has three entries per L, read here as one flat array: L = 10 starts at entry 30,
    // with the second and third channel at 31 and 32.
    const __m256i l3 = _mm256_mullo_epi32(l, _mm256_set1_epi32(3));
    const __m256i lin[3] = {
        _mm256_add_epi32(_mm256_add_epi32(FixMul8(c0, xv), _mm256_i32gather_epi32(yTerms, l3, 4)), FixMul8(c2, zv)),
        _mm256_add_epi32(_mm256_add_epi32(FixMul8(c3, xv),
                                          _mm256_i32gather_epi32(yTerms + 1, l3, 4)), FixMul8(c5, zv)),
        _mm256_add_epi32(_mm256_add_epi32(FixMul8(c6, xv),
                                          _mm256_i32gather_epi32(yTerms + 2, l3, 4)), FixMul8(c8, zv))};
    for (int r = 0; r < 3; ++r) Count8(lin[r], t, out[r]);
    std::uint8_t* q = d + 3 * x;
    for (int i = 0; i < 8; ++i) {
      q[3 * i + h.r] = static_cast<std::uint8_t>(out[0][i]);
      q[3 * i + h.g] = static_cast<std::uint8_t>(out[1][i]);
      q[3 * i + h.b] = static_cast<std::uint8_t>(out[2][i]);
    }
  }
  LabDecodeRow(t, s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

}  // namespace

// Getting the pointer checks nothing; the AVX2 test has to precede any call through it.
LabDecodeRowFn LabDecodeRowAvx2() { return &LabDecodeRowAvx2Impl; }

}  // namespace ctkit::color
