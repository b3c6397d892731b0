// SSE2 complement and SSE4.1 byte-shuffle swap of hub rows, 16 pixels
// (48 bytes) per step; the scalar rows finish each row.
#include <smmintrin.h>

#include "color/kernels/hub_fast.h"

namespace ctkit::color {
namespace {

void ComplementSse2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  const std::int64_t bytes = 3 * static_cast<std::int64_t>(width);
  const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
  std::int64_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), ones));
  }
  for (; i < bytes; ++i) d[i] = static_cast<std::uint8_t>(255 - s[i]);
}

// Swaps bytes 0 and 2 of each 3-byte pixel in 48 bytes held in three
// registers. A pixel may straddle two registers, so each output register
// gathers from its neighbours too.
void SwapSse41(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  const std::int32_t bulk = width - width % 16;
  // Output byte k of a 48-byte block takes input byte k + delta(k), with
  // delta +2, 0, -2 for k mod 3 = 0, 1, 2.
  alignas(16) static const std::int8_t kSelf[3][16] = {
      {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1},
      {0, -1, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, -1, 15},
      {-1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13}};
  // The four bytes whose source lies in the neighbouring register:
  // k = 15 from 17, k = 17 from 15, k = 30 from 32, k = 32 from 30.
  for (std::int32_t x = 0; x < bulk; x += 16) {
    const std::uint8_t* p = s + 3 * x;
    std::uint8_t* q = d + 3 * x;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i o0 = _mm_shuffle_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(kSelf[0])));
    __m128i o1 = _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(kSelf[1])));
    __m128i o2 = _mm_shuffle_epi8(c, _mm_load_si128(reinterpret_cast<const __m128i*>(kSelf[2])));
    o0 = _mm_insert_epi8(o0, _mm_extract_epi8(b, 1), 15);
    o1 = _mm_insert_epi8(o1, _mm_extract_epi8(a, 15), 1);
    o1 = _mm_insert_epi8(o1, _mm_extract_epi8(c, 0), 14);
    o2 = _mm_insert_epi8(o2, _mm_extract_epi8(b, 14), 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 32), o2);
  }
  SwapRgbBgrRow(s + 3 * bulk, d + 3 * bulk, width - bulk);
}

}  // namespace

HubRowFn RgbToCmyRgbRowSse2() { return &ComplementSse2; }
HubRowFn SwapRgbBgrRowSse41() { return &SwapSse41; }

}  // namespace ctkit::color
