// AVX2 rows of CmykToRgb, 8 pixels per step, one pixel per 32-bit lane: the
// scalar formula, and the packed formula (its 16-bit words in the low halves
// of the lanes). The scalar rows finish each row.
#include <immintrin.h>

#include "color/kernels/cmyk_fast.h"
#include "color/kernels/pixels_avx2.h"

namespace ctkit::color {
namespace {

// The K weight, kBlackWeightTable[i] = (256 i² + 32512) / 65025, from
// i² < 2^16 as ((i² × 516) >> 16 + 1) >> 1: equal for every i in 0..255
// (the tests compare every spread), and no gather.
inline __m256i BlackWeight16(__m256i index) {
  const __m256i square = _mm256_mullo_epi16(index, index);
  return _mm256_avg_epu16(_mm256_mulhi_epu16(square, _mm256_set1_epi16(516)), _mm256_setzero_si256());
}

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
  p.w = BlackWeight16(index);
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

// The packed formula works in 16-bit words. Every value of a pixel fits the
// low word of its 32-bit lane and every constant's high word is 0, so the
// 16-bit instructions below leave the high words 0 and give each low word
// what the packed formula's word gives.
//
// One group of 8 pixels, one per 32-bit lane.
inline void CmykToRgbPacked8(const std::uint8_t* s, std::uint8_t* d, __m256i factor, std::int32_t hubRgb) {
  const __m256i mask = _mm256_set1_epi32(0xFF);
  const __m256i c255 = _mm256_set1_epi32(255);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i c = _mm256_and_si256(v, mask);
  const __m256i m = _mm256_and_si256(_mm256_srli_epi32(v, 8), mask);
  const __m256i y = _mm256_and_si256(_mm256_srli_epi32(v, 16), mask);
  const __m256i k = _mm256_srli_epi32(v, 24);
  const __m256i lo = _mm256_min_epi16(_mm256_min_epi16(c, m), y);
  const __m256i hi = _mm256_max_epi16(_mm256_max_epi16(c, m), y);
  const __m256i w = BlackWeight16(_mm256_sub_epi16(_mm256_add_epi16(lo, c255), hi));
  // k × w < 2^16; the product with the factor keeps its low 16 bits,
  // compared with the headroom as signed words.
  const __m256i t = _mm256_srli_epi16(_mm256_mullo_epi16(k, w), 8);
  const __m256i a = _mm256_min_epi16(_mm256_mullo_epi16(t, factor), _mm256_sub_epi16(c255, hi));
  const __m256i l = _mm256_sub_epi16(c255, a);
  // Unsigned saturating subtraction, then the word to a byte with signed
  // saturation.
  auto channel = [&](__m256i value) {
    return _mm256_min_epi16(_mm256_max_epi16(_mm256_subs_epu16(l, value), zero), c255);
  };
  StorePixels3x8(d, Join(channel(c), channel(m), channel(y), hubRgb));
}

// 16 pixels in 16-bit lanes: two groups of 8 at once, the packs doing the
// words' signed saturation to bytes.
inline void CmykToRgbPacked16(const std::uint8_t* s, std::uint8_t* d, __m256i factor, std::int32_t hubRgb) {
  const __m256i mask = _mm256_set1_epi32(0xFF);
  const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
  // Words of pixels 0-3, 8-11 in the low half, 4-7, 12-15 in the high half.
  auto words = [&](int shift) {
    return _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(v0, shift), mask),
                               _mm256_and_si256(_mm256_srli_epi32(v1, shift), mask));
  };
  const __m256i c = words(0), m = words(8), y = words(16), k = words(24);
  const __m256i lo = _mm256_min_epi16(_mm256_min_epi16(c, m), y);
  const __m256i hi = _mm256_max_epi16(_mm256_max_epi16(c, m), y);
  const __m256i w = BlackWeight16(_mm256_sub_epi16(_mm256_add_epi16(lo, c255), hi));
  const __m256i t = _mm256_srli_epi16(_mm256_mullo_epi16(k, w), 8);
  const __m256i a = _mm256_min_epi16(_mm256_mullo_epi16(t, factor), _mm256_sub_epi16(c255, hi));
  const __m256i l = _mm256_sub_epi16(c255, a);
  const __m256i r = _mm256_subs_epu16(l, c), g = _mm256_subs_epu16(l, m), b = _mm256_subs_epu16(l, y);
  const __m256i first = hubRgb != 0 ? r : b, last = hubRgb != 0 ? b : r;
  // Per half: first and last bytes of its 8 pixels, then the G bytes.
  const __m256i firstLast = _mm256_packus_epi16(first, last);
  const __m256i green = _mm256_packus_epi16(g, _mm256_setzero_si256());
  const __m256i firstGreen = _mm256_unpacklo_epi8(firstLast, green);
  const __m256i lastZero = _mm256_unpackhi_epi8(firstLast, green);  // the G half's high bytes are 0
  // Pixels 0-3 | 4-7, then 8-11 | 12-15, one per 32-bit lane.
  StorePixels3x8(d, _mm256_unpacklo_epi16(firstGreen, lastZero));
  StorePixels3x8(d + 24, _mm256_unpackhi_epi16(firstGreen, lastZero));
}

void CmykToRgbPackedAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                         std::int32_t blackFactor, std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % kPackedGroup;
  const __m256i factor = _mm256_set1_epi32(static_cast<std::uint16_t>(blackFactor));
  const __m256i factor16 = _mm256_set1_epi16(static_cast<std::int16_t>(static_cast<std::uint16_t>(blackFactor)));
  std::int32_t x = 0;
  for (; x + 16 <= bulk; x += 16) CmykToRgbPacked16(s + 4 * x, d + 3 * x, factor16, hubRgb);
  if (x < bulk) CmykToRgbPacked8(s + 4 * x, d + 3 * x, factor, hubRgb);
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
