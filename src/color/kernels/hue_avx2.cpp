// AVX2 rows of the HSV and HLS kernels, 8 pixels per step in 32-bit lanes.
// Every integer division of the scalar formulas is a single-precision
// division truncated toward zero: with a numerator and divisor below 2^24
// the rounded quotient can never reach the next integer, so the result is
// the integer quotient exactly. Branches become masks and blends. The scalar
// rows finish each row.
#include <immintrin.h>

#include "color/kernels/hue_fast.h"
#include "color/kernels/pixels_avx2.h"

namespace ctkit::color {
namespace {

constexpr std::int32_t kStep = 8;

inline __m256i Set(std::int32_t v) { return _mm256_set1_epi32(v); }

struct Bytes3 {
  __m256i b0, b1, b2;
};
inline Bytes3 Split(__m256i v) {
  const __m256i mask = Set(0xFF);
  return {_mm256_and_si256(v, mask), _mm256_and_si256(_mm256_srli_epi32(v, 8), mask), _mm256_srli_epi32(v, 16)};
}
// The low bytes of three lanes as bytes 0, 1, 2 (as the byte stores of the
// scalar rows keep them).
inline __m256i Join(__m256i b0, __m256i b1, __m256i b2) {
  const __m256i mask = Set(0xFF);
  return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(b0, mask), _mm256_slli_epi32(_mm256_and_si256(b1, mask), 8)),
                         _mm256_slli_epi32(_mm256_and_si256(b2, mask), 16));
}

// n / d truncated toward zero, for |n| + d below 2^24 and d >= 1.
inline __m256i Div(__m256i n, __m256i d) {
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(d)));
}

// n / D for 0 <= n <= limit, as (n × M) >> K with the product below 2^32.
// Pairs used (each checked over every numerator up to its limit): 17 with
// (7711, 17) up to 6120, 24 with (2731, 16) up to 6120, 60 with (547, 15) up
// to 360, 255 with (32897, 23) up to 65535.
template <std::uint32_t M, int K>
inline __m256i DivBy(__m256i n) {
  return _mm256_srli_epi32(_mm256_mullo_epi32(n, _mm256_set1_epi32(static_cast<std::int32_t>(M))), K);
}

inline __m256i Mul(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
inline __m256i Pick(__m256i no, __m256i yes, __m256i mask) { return _mm256_blendv_epi8(no, yes, mask); }
inline __m256i Less(__m256i a, __m256i b) { return _mm256_cmpgt_epi32(b, a); }

// The hue numerator and offset of both hue formulas: g - b when red is the
// largest, else b - r when green is, else r - g.
struct HueTerm {
  __m256i numerator, offset;
};
inline HueTerm HueOf(__m256i r, __m256i g, __m256i b, __m256i max, std::int32_t greenOffset,
                     std::int32_t blueOffset) {
  const __m256i rMax = _mm256_cmpeq_epi32(r, max), gMax = _mm256_cmpeq_epi32(g, max);
  return {Pick(Pick(Sub(r, g), Sub(b, r), gMax), Sub(g, b), rMax),
          Pick(Pick(Set(blueOffset), Set(greenOffset), gMax), _mm256_setzero_si256(), rMax)};
}

void RgbToHsvAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % kStep;
  const __m256i zero = _mm256_setzero_si256(), one = Set(1);
  for (std::int32_t x = 0; x < bulk; x += kStep) {
    const Bytes3 p = Split(LoadPixels3x8(s + 3 * x));
    const __m256i r = hubRgb != 0 ? p.b0 : p.b2, g = p.b1, b = hubRgb != 0 ? p.b2 : p.b0;
    const __m256i max = _mm256_max_epi32(_mm256_max_epi32(r, g), b);
    const __m256i min = _mm256_min_epi32(_mm256_min_epi32(r, g), b);
    const __m256i delta = Sub(max, min);
    // Rounded quotients, half away from zero; a zero max has a zero delta.
    const __m256i sat = Div(Add(Mul(delta, Set(255)), _mm256_srli_epi32(max, 1)), _mm256_max_epi32(max, one));
    const HueTerm t = HueOf(r, g, b, max, 120, 240);
    const __m256i magnitude = Div(Add(Mul(_mm256_abs_epi32(t.numerator), Set(60)), _mm256_srli_epi32(delta, 1)),
                                  _mm256_max_epi32(delta, one));
    __m256i hue = Add(_mm256_sign_epi32(magnitude, t.numerator), t.offset);
    hue = _mm256_and_si256(hue, _mm256_cmpgt_epi32(sat, zero));
    hue = Add(hue, _mm256_and_si256(Less(hue, zero), Set(360)));
    // hue × 255 / 360 is hue × 17 / 24.
    StorePixels3x8(d + 3 * x, Join(DivBy<2731, 16>(Mul(hue, Set(17))), sat, max));
  }
  RgbToHsvRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

// Byte-shuffle controls giving R, G, B in hub order from a lane holding
// v, p, q, t in bytes 0..3, one control word per sector; sector 6 is grey.
constexpr std::int32_t Control(int first, int second, int third) {
  return first | (second << 8) | (third << 16) | (0x80 << 24);
}
constexpr int kV = 0, kP = 1, kQ = 2, kT = 3;
constexpr int kSectors[7][3] = {{kV, kT, kP}, {kQ, kV, kP}, {kP, kV, kT}, {kP, kQ, kV},
                                {kT, kP, kV}, {kV, kP, kQ}, {kV, kV, kV}};
inline __m256i SectorControls(std::int32_t hubRgb) {
  std::int32_t c[8];
  for (int i = 0; i < 7; ++i) {
    const int* rgb = kSectors[i];
    c[i] = hubRgb != 0 ? Control(rgb[0], rgb[1], rgb[2]) : Control(rgb[2], rgb[1], rgb[0]);
  }
  c[7] = static_cast<std::int32_t>(0x80808080u);
  return _mm256_setr_epi32(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

void HsvToRgbAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % kStep;
  const __m256i controls = SectorControls(hubRgb);
  // Each lane's byte offset inside its 128-bit half.
  const __m256i laneBase = _mm256_setr_epi32(0, 0x04040404, 0x08080808, 0x0C0C0C0C, 0, 0x04040404, 0x08080808,
                                             0x0C0C0C0C);
  const __m256i zero = _mm256_setzero_si256();
  for (std::int32_t x = 0; x < bulk; x += kStep) {
    const Bytes3 p = Split(LoadPixels3x8(s + 3 * x));
    const __m256i h = p.b0, sat = p.b1, v = p.b2;
    // h × 360 / 255 is h × 24 / 17.
    __m256i deg = DivBy<7711, 17>(Mul(h, Set(24)));
    deg = _mm256_andnot_si256(_mm256_cmpeq_epi32(deg, Set(360)), deg);
    const __m256i sector = DivBy<547, 15>(deg);
    const __m256i f = Sub(deg, Mul(sector, Set(60)));
    const __m256i m = Mul(v, sat);
    const __m256i pp = Sub(v, DivBy<32897, 23>(m));
    const __m256i q = Sub(v, Div(Mul(f, m), Set(15300)));
    const __m256i t = Sub(v, Div(Mul(Sub(Set(60), f), m), Set(15300)));
    const __m256i values = _mm256_or_si256(_mm256_or_si256(v, _mm256_slli_epi32(pp, 8)),
                                           _mm256_or_si256(_mm256_slli_epi32(q, 16), _mm256_slli_epi32(t, 24)));
    const __m256i which = Pick(sector, Set(6), _mm256_cmpeq_epi32(sat, zero));
    const __m256i control = Add(_mm256_permutevar8x32_epi32(controls, which), laneBase);
    StorePixels3x8(d + 3 * x, _mm256_shuffle_epi8(values, control));
  }
  HsvToRgbRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

void RgbToHlsAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % kStep;
  const __m256i zero = _mm256_setzero_si256(), one = Set(1), c255 = Set(255);
  for (std::int32_t x = 0; x < bulk; x += kStep) {
    const Bytes3 p = Split(LoadPixels3x8(s + 3 * x));
    const __m256i r = hubRgb != 0 ? p.b0 : p.b2, g = p.b1, b = hubRgb != 0 ? p.b2 : p.b0;
    const __m256i max = _mm256_max_epi32(_mm256_max_epi32(r, g), b);
    const __m256i min = _mm256_min_epi32(_mm256_min_epi32(r, g), b);
    const __m256i delta = Sub(max, min), sum = Add(max, min);
    const __m256i l = _mm256_srli_epi32(sum, 1);
    // A zero denominator comes only with a zero delta.
    const __m256i denominator = Pick(Sub(Set(510), sum), sum, Less(l, Set(128)));
    const __m256i sat = Div(Mul(delta, c255), _mm256_max_epi32(denominator, one));
    const HueTerm t = HueOf(r, g, b, max, 85, 170);
    __m256i hue = Add(Div(Mul(t.numerator, c255), _mm256_max_epi32(Mul(delta, Set(6)), one)), t.offset);
    hue = Add(hue, _mm256_and_si256(Less(hue, zero), c255));
    hue = _mm256_and_si256(hue, _mm256_cmpgt_epi32(sat, zero));
    StorePixels3x8(d + 3 * x, Join(hue, l, sat));
  }
  RgbToHlsRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

// One channel of HlsToRgb for hue position n (0..255).
inline __m256i HlsValue(__m256i n, __m256i m1, __m256i m2) {
  const __m256i upTo42 = Less(n, Set(43)), upTo127 = Less(n, Set(128)), upTo170 = Less(n, Set(171));
  // The ramps up (n <= 42) and down (128..170) share one product.
  const __m256i w = _mm256_max_epi32(Pick(Sub(Set(170), n), n, upTo42), _mm256_setzero_si256());
  const __m256i ramp = Add(m1, DivBy<32897, 23>(Mul(Mul(Sub(m2, m1), Set(6)), w)));
  __m256i value = Pick(m1, ramp, upTo170);
  value = Pick(value, m2, upTo127);
  return Pick(value, ramp, upTo42);
}

void HlsToRgbAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % kStep;
  const __m256i zero = _mm256_setzero_si256(), c85 = Set(85), c255 = Set(255);
  for (std::int32_t x = 0; x < bulk; x += kStep) {
    const Bytes3 p = Split(LoadPixels3x8(s + 3 * x));
    const __m256i hue = p.b0, l = p.b1, sat = p.b2;
    const __m256i low = Less(l, Set(128));
    const __m256i quotient = DivBy<32897, 23>(Pick(Mul(l, sat), Mul(l, Add(sat, c255)), low));
    const __m256i m2 = Pick(Sub(Add(l, sat), quotient), quotient, low);
    const __m256i m1 = Sub(Add(l, l), m2);
    __m256i up = Add(hue, c85);
    up = Sub(up, _mm256_and_si256(_mm256_cmpgt_epi32(up, c255), c255));
    __m256i down = Sub(hue, c85);
    down = Add(down, _mm256_and_si256(Less(down, zero), c255));
    const __m256i grey = _mm256_cmpeq_epi32(sat, zero);
    const __m256i r = Pick(HlsValue(up, m1, m2), l, grey);
    const __m256i g = Pick(HlsValue(hue, m1, m2), l, grey);
    const __m256i b = Pick(HlsValue(down, m1, m2), l, grey);
    StorePixels3x8(d + 3 * x, hubRgb != 0 ? Join(r, g, b) : Join(b, g, r));
  }
  HlsToRgbRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

const HueRows kAvx2HueRows{RgbToHsvAvx2, HsvToRgbAvx2, RgbToHlsAvx2, HlsToRgbAvx2};

}  // namespace

const HueRows* HueRowsAvx2() { return &kAvx2HueRows; }

}  // namespace ctkit::color
