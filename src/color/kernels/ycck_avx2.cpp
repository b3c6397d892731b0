// AVX2 rows of the YCCK kernels, 8 pixels per step in 32-bit lanes. The
// table rows compute the entries of the standard tables (products of the
// 16.16 coefficients and the index) instead of looking them up; the limit
// table becomes a clamp to 0..255, which is what it holds over every index
// these sums reach. The scalar rows finish each row.
#include <immintrin.h>

#include "color/kernels/ycck_fast.h"
#include "color/kernels/pixels_avx2.h"

namespace ctkit::color {
namespace {

constexpr std::int32_t kStep = 8;
constexpr std::int32_t Fix(double x) { return static_cast<std::int32_t>(x * 65536.0 + 0.5); }
constexpr std::int32_t kHalf = 1 << 15;
constexpr std::int32_t kChromaOffset = 128 << 16;

inline __m256i Set(std::int32_t v) { return _mm256_set1_epi32(v); }
inline __m256i Mul(__m256i a, std::int32_t b) { return _mm256_mullo_epi32(a, Set(b)); }
inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
inline __m256i Byte(__m256i v, int i) { return _mm256_and_si256(_mm256_srli_epi32(v, 8 * i), Set(0xFF)); }
inline __m256i Clamp255(__m256i v) { return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), Set(255)); }
// Bytes 0..3 of the lanes from the low bytes of four lanes.
inline __m256i Join(__m256i b0, __m256i b1, __m256i b2, __m256i b3) {
  const __m256i mask = Set(0xFF);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(b0, mask), _mm256_slli_epi32(_mm256_and_si256(b1, mask), 8)),
      _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(b2, mask), 16), _mm256_slli_epi32(b3, 24)));
}

inline __m256i Load4x8(const std::uint8_t* s) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)); }
inline void Store4x8(std::uint8_t* d, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v); }

void RgbToYcckCmykAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % kStep;
  for (std::int32_t x = 0; x < bulk; x += kStep) {
    const __m256i v = LoadPixels3x8(s + 3 * x);
    const __m256i r = Byte(v, hubRgb != 0 ? 0 : 2), g = Byte(v, 1), b = Byte(v, hubRgb != 0 ? 2 : 0);
    const __m256i max = _mm256_max_epi32(_mm256_max_epi32(r, g), b);
    Store4x8(d + 4 * x, Join(Sub(max, r), Sub(max, g), Sub(max, b), Sub(Set(255), max)));
  }
  RgbToYcckCmykRow(s + 3 * bulk, d + 4 * bulk, width - bulk, hubRgb);
}

void CmykToYcckAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  const std::int32_t bulk = width - width % kStep;
  const __m256i c255 = Set(255);
  for (std::int32_t x = 0; x < bulk; x += kStep) {
    const __m256i v = Load4x8(s + 4 * x);
    const __m256i r = Sub(c255, Byte(v, 0)), g = Sub(c255, Byte(v, 1)), b = Sub(c255, Byte(v, 2));
    const __m256i y = Add(Add(Mul(r, Fix(0.299)), Mul(g, Fix(0.587))), Add(Mul(b, Fix(0.114)), Set(kHalf)));
    const __m256i chroma = Set(kChromaOffset + kHalf - 1);
    const __m256i cb = Add(Add(Mul(r, -Fix(0.16874)), Mul(g, -Fix(0.33126))), Add(Mul(b, Fix(0.5)), chroma));
    const __m256i cr = Add(Add(Add(Mul(r, Fix(0.5)), chroma), Mul(g, -Fix(0.41869))), Mul(b, -Fix(0.08131)));
    Store4x8(d + 4 * x, Join(_mm256_srai_epi32(y, 16), _mm256_srai_epi32(cb, 16), _mm256_srai_epi32(cr, 16),
                             _mm256_srli_epi32(v, 24)));
  }
  CmykToYcckRow(DefaultYcckTables(), s + 4 * bulk, d + 4 * bulk, width - bulk);
}

void YcckToCmykAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  const std::int32_t bulk = width - width % kStep;
  const __m256i c255 = Set(255), c128 = Set(128), half = Set(kHalf);
  for (std::int32_t x = 0; x < bulk; x += kStep) {
    const __m256i v = Load4x8(s + 4 * x);
    const __m256i y = Byte(v, 0), cb = Sub(Byte(v, 1), c128), cr = Sub(Byte(v, 2), c128);
    const __m256i crToR = _mm256_srai_epi32(Add(Mul(cr, 91881), half), 16);
    const __m256i cbToB = _mm256_srai_epi32(Add(Mul(cb, 116130), half), 16);
    const __m256i toG = _mm256_srai_epi32(Add(Add(Mul(cb, -22554), half), Mul(cr, -46802)), 16);
    Store4x8(d + 4 * x, Join(Clamp255(Sub(c255, Add(y, crToR))), Clamp255(Sub(c255, Add(y, toG))),
                             Clamp255(Sub(c255, Add(y, cbToB))), _mm256_srli_epi32(v, 24)));
  }
  YcckToCmykRow(DefaultYcckTables(), s + 4 * bulk, d + 4 * bulk, width - bulk);
}

// Blocks of 8 CMYK pixels to three-byte pixels, each channel through
// `channel(c, k)`.
template <typename Channel>
void CmykRunToRgbBlocks(const std::uint8_t* s, std::uint8_t* d, std::int32_t bulk, std::int32_t step,
                        std::int32_t hubRgb, Channel channel) {
  const __m256i zero = _mm256_setzero_si256();
  for (std::int32_t x = 0; x < bulk; x += step) {
    const __m256i v = Load4x8(s + 4 * x);
    const __m256i k = _mm256_srli_epi32(v, 24);
    const __m256i r = channel(Byte(v, 0), k), g = channel(Byte(v, 1), k), b = channel(Byte(v, 2), k);
    StorePixels3x8(d + 3 * x, hubRgb != 0 ? Join(r, g, b, zero) : Join(b, g, r, zero));
  }
}

void CmykRunToRgbAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % kStep;
  const __m256i c255 = Set(255), c127 = Set(127);
  // 255 - c - k + c × k / 255 rounded; c × k + 127 stays below 2^16, where
  // (n × 32897) >> 23 is n / 255 exactly.
  auto channel = [&](__m256i c, __m256i k) {
    const __m256i rounded = _mm256_srli_epi32(_mm256_mullo_epi32(Add(_mm256_mullo_epi32(c, k), c127), Set(32897)), 23);
    return Clamp255(Add(Sub(Sub(c255, c), k), rounded));
  };
  CmykRunToRgbBlocks(s, d, bulk, kStep, hubRgb, channel);
  CmykRunToRgbRow(s + 4 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

// The packed formula: 255 - (c + k - (c × k >> 8)), limited to 0..255, on
// whole groups of 8; the scalar formula on the tail, as the packed rows do.
void CmykRunToRgbPackedAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % kPackedGroup;
  const __m256i c255 = Set(255);
  auto channel = [&](__m256i c, __m256i k) {
    return Clamp255(Sub(c255, Sub(Add(c, k), _mm256_srli_epi32(_mm256_mullo_epi32(c, k), 8))));
  };
  CmykRunToRgbBlocks(s, d, bulk, kPackedGroup, hubRgb, channel);
  CmykRunToRgbRow(s + 4 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

static_assert(kPackedGroup == kStep);

const YcckRows kAvx2YcckRows{RgbToYcckCmykAvx2, CmykToYcckAvx2, YcckToCmykAvx2, CmykRunToRgbAvx2,
                             CmykRunToRgbPackedAvx2};

}  // namespace

const YcckRows* YcckRowsAvx2() { return &kAvx2YcckRows; }

}  // namespace ctkit::color
