// The SSSE3 form of InterleaveBgr: whole blocks of 16 pixels, the rest by
// the reference.
#include <tmmintrin.h>

#include "filter/interleave.h"

namespace ctkit::filter {
namespace {

// Byte i of an output block of 16 comes from source channel (i % 3) of pixel
// i / 3: channel 0 blue, 1 green, 2 red. Each mask picks one channel's bytes
// for one of the three output blocks and zeroes the others (0x80).
struct Masks {
  __m128i blue, green, red;
};

Masks MakeMasks(int block) {
  alignas(16) signed char b[16], g[16], r[16];
  for (int i = 0; i < 16; ++i) {
    const int position = block * 16 + i;
    const int pixel = position / 3;  // 0..15 across the three blocks
    const int channel = position % 3;
    const signed char index = static_cast<signed char>(pixel);
    b[i] = channel == 0 ? index : static_cast<signed char>(0x80);
    g[i] = channel == 1 ? index : static_cast<signed char>(0x80);
    r[i] = channel == 2 ? index : static_cast<signed char>(0x80);
  }
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(b)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(g)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(r))};
}

void Interleave(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                std::uint8_t* bgr, std::size_t width) {
  static const Masks kMasks[3] = {MakeMasks(0), MakeMasks(1), MakeMasks(2)};
  const std::size_t blocks = width / 16;
  for (std::size_t n = 0; n < blocks; ++n) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + 16 * n));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + 16 * n));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + 16 * n));
    for (int part = 0; part < 3; ++part) {
      const Masks& m = kMasks[part];
      const __m128i out = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(b, m.blue), _mm_shuffle_epi8(g, m.green)),
          _mm_shuffle_epi8(r, m.red));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 48 * n + 16 * part), out);
    }
  }
  const std::size_t done = blocks * 16;
  InterleaveBgr(red + done, green + done, blue + done, bgr + 3 * done, width - done);
}

}  // namespace

InterleaveFn InterleaveBgrSsse3() { return &Interleave; }

}  // namespace ctkit::filter
