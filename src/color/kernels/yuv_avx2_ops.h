// Building blocks of the AVX2 rows: moving 8 interleaved pixels in and out
// of 32-bit lanes, and the scalar rows' double-precision steps on four
// lanes at a time (same operations, same order, no fused multiply-add).
// Only for files compiled with -mavx2; everything here has internal linkage.
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace ctkit::color {
namespace {

// 8 pixels of 3 bytes: lane 0 holds bytes 0..15, lane 1 bytes 8..23. Reads
// exactly the 24 bytes.
inline __m256i Load24(const std::uint8_t* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// A byte shuffle that moves source byte at[n] into 32-bit lane n (n = 0..7),
// zero-extended, or into the lane's top byte when `top` (for a following
// arithmetic shift). Lane n >= 4 addresses its 128-bit half, whose first
// byte is source byte `base1`.
inline __m256i LaneMask(const int at[8], int base1, bool top = false) {
  alignas(32) std::int8_t m[32];
  for (int i = 0; i < 32; ++i) m[i] = -1;
  for (int n = 0; n < 8; ++n) {
    const int half = n / 4, slot = 16 * half + 4 * (n % 4) + (top ? 3 : 0);
    m[slot] = static_cast<std::int8_t>(at[n] - (half != 0 ? base1 : 0));
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

// The mask taking byte c of each 3-byte pixel of a Load24 block.
inline __m256i ChannelMask(int c, bool top = false) {
  const int at[8] = {c, 3 + c, 6 + c, 9 + c, 12 + c, 15 + c, 18 + c, 21 + c};
  return LaneMask(at, 8, top);
}

// Writes the low bytes of three vectors of 8 lanes as 8 pixels of 3 bytes
// (c0 at offset 0, c1 at 1, c2 at 2).
struct Store24 {
  __m256i m0, m1, m2, compact;
  Store24() {
    alignas(32) std::int8_t m[3][32];
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 32; ++i) m[k][i] = -1;
      for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < 4; ++j) m[k][16 * half + 3 * j + k] = static_cast<std::int8_t>(4 * j);
      }
    }
    m0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(m[0]));
    m1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(m[1]));
    m2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(m[2]));
    compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  }
  void operator()(std::uint8_t* q, __m256i c0, __m256i c1, __m256i c2) const {
    __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(c0, m0), _mm256_shuffle_epi8(c1, m1)),
                                _mm256_shuffle_epi8(c2, m2));
    v = _mm256_permutevar8x32_epi32(v, compact);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 16), _mm256_extracti128_si256(v, 1));
  }
};

// Stores the three channel vectors of 8 pixels in hub order (r, g, b are
// the byte positions of red, green and blue).
struct StoreHub {
  Store24 store;
  int r, g, b;
  explicit StoreHub(std::int32_t hubRgb) : r(hubRgb != 0 ? 0 : 2), g(1), b(hubRgb != 0 ? 2 : 0) {}
  void operator()(std::uint8_t* q, __m256i red, __m256i green, __m256i blue) const {
    if (r == 0) {
      store(q, red, green, blue);
    } else {
      store(q, blue, green, red);
    }
  }
};

// The integer video-range decoder on 8 lanes: (1192 y + ...) / 1024 with
// the result limited to 0..255. The arithmetic shift differs from the
// truncating division only on negative sums, which both limit to 0.
struct YuvInt8 {
  __m256i r, g, b;
};
inline __m256i Limit255(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}
inline YuvInt8 VideoYuvToRgb8(__m256i y, __m256i u, __m256i v) {
  const __m256i t = _mm256_mullo_epi32(y, _mm256_set1_epi32(1192));
  const __m256i r = _mm256_add_epi32(t, _mm256_sub_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(1634)),
                                                         _mm256_set1_epi32(227712)));
  const __m256i g = _mm256_sub_epi32(
      _mm256_add_epi32(t, _mm256_set1_epi32(139264)),
      _mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(400)), _mm256_mullo_epi32(v, _mm256_set1_epi32(833))));
  const __m256i b = _mm256_add_epi32(t, _mm256_sub_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(2066)),
                                                         _mm256_set1_epi32(283008)));
  return {Limit255(_mm256_srai_epi32(r, 10)), Limit255(_mm256_srai_epi32(g, 10)),
          Limit255(_mm256_srai_epi32(b, 10))};
}

// ---- Four double lanes ------------------------------------------------------

inline __m256d Dbl(double v) { return _mm256_set1_pd(v); }
inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
inline __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }

// The 8 lanes of an integer vector as two vectors of 4 doubles.
struct D8 {
  __m256d lo, hi;
};
inline D8 ToDoubles(__m256i v) {
  return {_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1))};
}

// ClampByte: v > 0 ? v : 0, then v < 255 ? v : 255, then truncation.
inline __m128i ClampTrunc4(__m256d v) {
  return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), Dbl(255.0)));
}
// Two halves of 4 truncated lanes as one vector of 8.
inline __m256i Join(__m128i lo, __m128i hi) { return _mm256_set_m128i(hi, lo); }

}  // namespace
}  // namespace ctkit::color
#endif
