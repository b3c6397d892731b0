// AVX2 rows of CmykToRgb, 8 pixels per step in 32-bit lanes: the scalar
// formula, and the packed formula (its 16-bit wrapping and saturation
// reproduced lane by lane). The scalar rows finish each row.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <array>

#include "color/kernels/cmyk_fast.h"
#include "color/kernels/pixels_avx2.h"

namespace ctkit::color {
namespace {

const std::array<std::int32_t, 256> kWeights32 = [] {
  std::array<std::int32_t, 256> t{};
  for (std::size_t i = 0; i < 256; ++i) t[i] = kBlackWeightTable[i];
  return t;
}();

struct Cmyk8 {
  __m256i c, m, y, k, lo, hi, w;
};
inline Cmyk8 Load8(const std::uint8_t* s) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i mask = _mm256_set1_epi32(0xFF);
  Cmyk8 p;
  p.c = _mm256_and_si256(v, mask);
  p.m = _mm256_and_si256(_mm256_srli_epi32(v, 8), mask);
  p.y = _mm256_and_si256(_mm256_srli_epi32(v, 16), mask);
  p.k = _mm256_srli_epi32(v, 24);
  p.lo = _mm256_min_epi32(_mm256_min_epi32(p.c, p.m), p.y);
  p.hi = _mm256_max_epi32(_mm256_max_epi32(p.c, p.m), p.y);
  const __m256i index = _mm256_add_epi32(_mm256_sub_epi32(p.lo, p.hi), _mm256_set1_epi32(255));
  p.w = _mm256_i32gather_epi32(kWeights32.data(), index, 4);
  return p;
}

inline __m256i Join(__m256i r, __m256i g, __m256i b, std::int32_t hubRgb) {
  const __m256i mask = _mm256_set1_epi32(0xFF);
  r = _mm256_and_si256(r, mask);
  g = _mm256_and_si256(g, mask);
  b = _mm256_and_si256(b, mask);
  const __m256i first = hubRgb != 0 ? r : b, last = hubRgb != 0 ? b : r;
  return _mm256_or_si256(_mm256_or_si256(first, _mm256_slli_epi32(g, 8)), _mm256_slli_epi32(last, 16));
}

void CmykToRgbAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t blackFactor,
                   std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % 8;
  const __m256i c255 = _mm256_set1_epi32(255);
  const __m256i factor = _mm256_set1_epi32(blackFactor);
  const __m256i sign = _mm256_set1_epi32(static_cast<std::int32_t>(0x80000000u));
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const Cmyk8 p = Load8(s + 4 * x);
    const __m256i t = _mm256_srli_epi32(_mm256_mullo_epi32(p.k, p.w), 8);
    __m256i a = _mm256_mullo_epi32(t, factor);
    const __m256i h = _mm256_sub_epi32(c255, p.hi);
    // Unsigned a > h.
    const __m256i over = _mm256_cmpgt_epi32(_mm256_xor_si256(a, sign), _mm256_xor_si256(h, sign));
    a = _mm256_blendv_epi8(a, h, over);
    const __m256i l = _mm256_sub_epi32(c255, a);
    StorePixels3x8(d + 3 * x, Join(_mm256_sub_epi32(l, p.c), _mm256_sub_epi32(l, p.m), _mm256_sub_epi32(l, p.y), hubRgb));
  }
  CmykToRgbRow(s + 4 * bulk, d + 3 * bulk, width - bulk, blackFactor, hubRgb);
}

// Sign extension of the low 16 bits of each lane.
inline __m256i Low16(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }

void CmykToRgbPackedAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                         std::int32_t blackFactor, std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % kPackedGroup;
  const __m256i c255 = _mm256_set1_epi32(255);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i factor = _mm256_set1_epi32(static_cast<std::uint16_t>(blackFactor));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const Cmyk8 p = Load8(s + 4 * x);
    // k × w stays below 2^16; the product with the factor keeps its low 16
    // bits, read as signed.
    const __m256i t = _mm256_srli_epi32(_mm256_mullo_epi32(p.k, p.w), 8);
    __m256i a = Low16(_mm256_mullo_epi32(t, factor));
    a = _mm256_min_epi32(a, _mm256_sub_epi32(c255, p.hi));
    const __m256i l = _mm256_and_si256(_mm256_sub_epi32(c255, a), low16);
    auto channel = [&](__m256i v) {
      const __m256i word = _mm256_max_epi32(_mm256_sub_epi32(l, v), zero);
      return _mm256_min_epi32(_mm256_max_epi32(Low16(word), zero), c255);
    };
    StorePixels3x8(d + 3 * x, Join(channel(p.c), channel(p.m), channel(p.y), hubRgb));
  }
  CmykToRgbRow(s + 4 * bulk, d + 3 * bulk, width - bulk, blackFactor, hubRgb);
}

void RgbToCmykTableAvx2(const RgbToCmykTable& table, const std::uint8_t* s, std::uint8_t* d,
                        std::int32_t width, std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % 8;
  const __m256i mask = _mm256_set1_epi32(0xFF);
  // Complement of the three bytes in place (the fourth stays 0).
  const __m256i ones = _mm256_set1_epi32(0x00FFFFFF);
  const int* removed = reinterpret_cast<const int*>(&table.removed[0][0]);
  const int* black = reinterpret_cast<const int*>(table.black);
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const __m256i cmy = _mm256_xor_si256(LoadPixels3x8(s + 3 * x), ones);
    const __m256i first = _mm256_and_si256(cmy, mask);
    const __m256i second = _mm256_and_si256(_mm256_srli_epi32(cmy, 8), mask);
    const __m256i third = _mm256_srli_epi32(cmy, 16);
    const __m256i lo = _mm256_min_epi32(_mm256_min_epi32(first, second), third);
    const __m256i hi = _mm256_max_epi32(_mm256_max_epi32(first, second), third);
    const __m256i index = _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(hi, lo), 8), lo);
    const __m256i u = _mm256_and_si256(_mm256_i32gather_epi32(removed, index, 1), mask);
    const __m256i k = _mm256_slli_epi32(_mm256_i32gather_epi32(black, lo, 1), 24);
    // C, M, Y in hub order 0, 1, 2 when the hub is R, G, B; swapped ends
    // otherwise. Bytewise subtraction of u wraps like the scalar low byte.
    __m256i c = hubRgb != 0 ? cmy : _mm256_shuffle_epi8(cmy, _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,
                                                                               2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
    const __m256i u3 = _mm256_mullo_epi32(u, _mm256_set1_epi32(0x010101));
    c = _mm256_sub_epi8(c, u3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), _mm256_or_si256(c, k));
  }
  RgbToCmykTableRow(table, s + 3 * bulk, d + 4 * bulk, width - bulk, hubRgb);
}

}  // namespace

RgbToCmykTableRowFn RgbToCmykTableRowAvx2() { return &RgbToCmykTableAvx2; }
CmykRowFn CmykToRgbRowAvx2() { return &CmykToRgbAvx2; }
CmykRowFn CmykToRgbPackedRowAvx2() { return &CmykToRgbPackedAvx2; }

}  // namespace ctkit::color
#endif
