// Moving 8 three-byte pixels between memory and the 32-bit lanes of an AVX2
// register, one pixel per lane with its bytes in order. Included only by
// files compiled for AVX2; everything here has internal linkage, so no copy
// built for AVX2 can stand in for code that runs without it.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace ctkit::color {
namespace {

// Reads 24 bytes (nothing past them); the fourth byte of each lane is 0.
inline __m256i LoadPixels3x8(const std::uint8_t* s) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
  const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(a), _mm_alignr_epi8(b, a, 12), 1);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  return _mm256_shuffle_epi8(both, spread);
}

// Writes the low three bytes of each lane (24 bytes, nothing past them), in
// their order, or with the first and third swapped when `swap` is set.
inline void StorePixels3x8(std::uint8_t* d, __m256i v, bool swap = false) {
  const __m256i inOrder = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i swapped = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(v, swap ? swapped : inOrder);
  const __m128i a = _mm256_castsi256_si128(packed);
  const __m128i b = _mm256_extracti128_si256(packed, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), a);
  const int a2 = _mm_extract_epi32(a, 2);
  __builtin_memcpy(d + 8, &a2, 4);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), b);
  const int b2 = _mm_extract_epi32(b, 2);
  __builtin_memcpy(d + 20, &b2, 4);
}

}  // namespace
}  // namespace ctkit::color
