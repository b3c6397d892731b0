#include "io/row_swap.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CTCONV_X86 1
#endif

namespace ctconv {

void SwapRedBlueScalar(const std::uint8_t* in, std::uint8_t* out, std::size_t width) {
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint8_t first = in[3 * k];
    out[3 * k + 1] = in[3 * k + 1];
    out[3 * k] = in[3 * k + 2];
    out[3 * k + 2] = first;
  }
}

#ifdef CTCONV_X86
namespace {

// Five pixels per 16-byte load: bytes 0..14 swapped, byte 15 (the next
// pixel's first byte) stored unchanged and taken up by the next step, which
// starts at byte 15. Storing each block before loading the next keeps the
// in-place case right.
__attribute__((target("ssse3"))) void SwapRedBlueSsse3(const std::uint8_t* in, std::uint8_t* out,
                                                       std::size_t width) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  std::size_t k = 0;
  for (; 3 * k + 16 <= 3 * width; k += 5) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k), _mm_shuffle_epi8(pixels, order));
  }
  SwapRedBlueScalar(in + 3 * k, out + 3 * k, width - k);
}

// Eight pixels per 32-byte load: the 24 bytes are spread as 16 and 16 over
// the two lanes (bytes 0..15 and 12..27), four pixels swapped in each, put
// back together, and bytes 24..31 stored as they were loaded.
__attribute__((target("avx2"))) void SwapRedBlueAvx2(const std::uint8_t* in, std::uint8_t* out,
                                                     std::size_t width) {
  const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15,
                                         2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  std::size_t k = 0;
  for (; 3 * k + 32 <= 3 * width; k += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * k));
    const __m256i lanes = _mm256_permutevar8x32_epi32(pixels, spread);
    const __m256i swapped =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, order), gather);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * k),
                        _mm256_blend_epi32(swapped, pixels, 0xC0));
  }
  SwapRedBlueScalar(in + 3 * k, out + 3 * k, width - k);
}

}  // namespace

SwapRowFunction SwapRedBlueSsse3Function() {
  return __builtin_cpu_supports("ssse3") ? SwapRedBlueSsse3 : nullptr;
}
SwapRowFunction SwapRedBlueAvx2Function() {
  return __builtin_cpu_supports("avx2") ? SwapRedBlueAvx2 : nullptr;
}
#else
SwapRowFunction SwapRedBlueSsse3Function() { return nullptr; }
SwapRowFunction SwapRedBlueAvx2Function() { return nullptr; }
#endif

SwapRowFunction ChosenSwapRedBlue() {
  static const SwapRowFunction chosen = [] {
    SwapRowFunction best = SwapRedBlueScalar;
    if (SwapRowFunction ssse3 = SwapRedBlueSsse3Function()) best = ssse3;
    if (SwapRowFunction avx2 = SwapRedBlueAvx2Function()) best = avx2;
    return best;
  }();
  return chosen;
}

}  // namespace ctconv
