// SSE2 forms of the packed rows: 8 pixels per step, identical in every byte
// to the portable packed rows.
#include <emmintrin.h>

#include "color/kernels/frame.h"
#include "color/kernels/packed.h"
#include "color/kernels/pixel.h"

namespace ctkit::color {
namespace {

// Must split rows just as the portable form does, because the pixels after the split use the
// scalar formula.
std::int32_t Groups(std::int32_t width) { return width - width % kPackedGroup; }

// Splits 8 CMYK pixels into four vectors of 16-bit lanes.
struct Cmyk16 {
  __m128i c, m, y, k;
};
// Reads exactly 32 bytes, with no alignment needed. Each 32-bit lane holds one pixel with C in the
// lowest byte, so a shift and a mask isolate a channel. K needs no mask, since the shift by 24
// leaves zeros above it. Values are at most 255, so the signed packing changes nothing.
inline Cmyk16 LoadCmyk8(const std::uint8_t* s) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  const __m128i mask = _mm_set1_epi32(0xFF);
  auto lane = [&](int shift) {
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, shift), mask),
                           _mm_and_si128(_mm_srli_epi32(v1, shift), mask));
  };
  return {lane(0), lane(8), lane(16), _mm_packs_epi32(_mm_srli_epi32(v0, 24), _mm_srli_epi32(v1, 24))};
}

// Packs three vectors of 16-bit lanes to bytes (signed saturation) and
// writes them as 8 hub pixels.
inline void StoreRgb8(std::uint8_t* d, std::int32_t hubRgb, __m128i r, __m128i g, __m128i b) {
  alignas(16) std::uint8_t rb[16], gb[16], bb[16];
  const __m128i zero = _mm_setzero_si128();
  // Packing reads the words as signed: -1 becomes 0 and 300 becomes 255. The rows rely on this as
  // their final limit. Only the first 8 bytes of each array carry pixels.
  _mm_store_si128(reinterpret_cast<__m128i*>(rb), _mm_packus_epi16(r, zero));
  _mm_store_si128(reinterpret_cast<__m128i*>(gb), _mm_packus_epi16(g, zero));
  _mm_store_si128(reinterpret_cast<__m128i*>(bb), _mm_packus_epi16(b, zero));
  const HubOrder h = Hub(hubRgb);
  for (int i = 0; i < kPackedGroup; ++i) {
    d[3 * i + h.r] = rb[i];
    d[3 * i + h.g] = gb[i];
    d[3 * i + h.b] = bb[i];
  }
}

void CmyToRgbSse2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  if (hubRgb == 0) {  // channel order changes: no byte-wise shortcut
    CmyToRgbRow(s, d, width, hubRgb);
    return;
  }
  const std::int32_t bulk = Groups(width);
  // XOR with all ones is 255 - v for each byte, so pixel boundaries do not matter while the
  // channel order stays the same.
  const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
  for (std::int32_t x = 0; x < bulk; x += kPackedGroup) {
    const std::uint8_t* p = s + 3 * x;
    std::uint8_t* q = d + 3 * x;
    // A group is 24 bytes, handled as 16 and then 8, so nothing past the group is read or written.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q),
                     _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ones));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 16),
                     _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)), ones));
  }
  CmyToRgbRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

void CmykToRgbSse2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                   std::int32_t blackFactor, std::int32_t hubRgb) {
  const std::int32_t bulk = Groups(width);
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i factor = _mm_set1_epi16(static_cast<std::int16_t>(blackFactor));
  alignas(16) std::uint16_t index[8], weight[8];
  for (std::int32_t x = 0; x < bulk; x += kPackedGroup) {
    const Cmyk16 v = LoadCmyk8(s + 4 * x);
    const __m128i lo = _mm_min_epi16(_mm_min_epi16(v.c, v.m), v.y);
    const __m128i hi = _mm_max_epi16(_mm_max_epi16(v.c, v.m), v.y);
    // lo - hi + 255 lies in 0..255, a valid table index. C, M, Y = 10, 20, 60 gives 205, whose
    // weight is 165.
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_add_epi16(_mm_sub_epi16(lo, hi), c255));
    // SSE2 has no gather instruction, so the lookup goes through memory one lane at a time.
    for (int i = 0; i < 8; ++i) weight[i] = kBlackWeightTable[index[i]];
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(weight));
    // The product reaches 255 * 256 = 65280, which fits 16 bits only as unsigned, so the shift
    // must be logical. K = 100 with weight 165 gives 16500 >> 8 = 64.
    const __m128i t = _mm_srli_epi16(_mm_mullo_epi16(v.k, w), 8);
    // Keeps the low 16 bits of the product, which the comparison below reads as signed, as
    // CmykToRgbPackedPixel does.
    __m128i a = _mm_mullo_epi16(t, factor);
    const __m128i h = _mm_sub_epi16(c255, hi);
    // Selects the smaller of a and the headroom h. That keeps l at or above hi, so no channel
    // subtraction drops below 0. In the example with factor 1, a = 64 is under h = 195, l is 191,
    // and R, G, B are 181, 171, 131.
    const __m128i over = _mm_cmpgt_epi16(a, h);
    a = _mm_or_si128(_mm_and_si128(over, h), _mm_andnot_si128(over, a));
    const __m128i l = _mm_sub_epi16(c255, a);
    StoreRgb8(d + 3 * x, hubRgb, _mm_subs_epu16(l, v.c), _mm_subs_epu16(l, v.m),
              _mm_subs_epu16(l, v.y));
  }
  CmykToRgbRow(s + 4 * bulk, d + 3 * bulk, width - bulk, blackFactor, hubRgb);
}

// |v| of 32-bit lanes.
inline __m128i Abs32(__m128i v) {
  // The mask is 0 or -1. For -5, the XOR gives 4 and subtracting -1 gives 5.
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

void YiqToRgbSse2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const std::int32_t bulk = Groups(width);
  // Weights alternate I, Q to match the interleaved iq array, so one multiply-add forms both
  // products and their sum. The sum needs 32 bits: 146 * 255 + 83 * 255 is 58395.
  const __m128i kR = _mm_setr_epi16(146, 83, 146, 83, 146, 83, 146, 83);
  const __m128i kG = _mm_setr_epi16(42, 87, 42, 87, 42, 87, 42, 87);
  const __m128i kB = _mm_setr_epi16(169, -228, 169, -228, 169, -228, 169, -228);
  alignas(16) std::int16_t iq[16];
  alignas(16) std::int32_t ys[8];
  for (std::int32_t x = 0; x < bulk; x += kPackedGroup) {
    const std::uint8_t* p = s + 3 * x;
    for (int i = 0; i < 8; ++i) {
      ys[i] = p[3 * i];
      iq[2 * i] = p[3 * i + 1];
      iq[2 * i + 1] = p[3 * i + 2];
    }
    __m128i out[3][2];
    // Four pixels fill a register of 32-bit lanes, so each group takes two passes: 8 words of iq
    // and 4 values of ys at a time.
    for (int half = 0; half < 2; ++half) {
      const __m128i pairs = _mm_load_si128(reinterpret_cast<const __m128i*>(iq + 8 * half));
      const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(ys + 4 * half));
      const __m128i r = _mm_sub_epi32(_mm_add_epi32(y, _mm_srai_epi32(_mm_madd_epi16(pairs, kR), 7)),
                                      _mm_set1_epi32(228));
      const __m128i g = _mm_sub_epi32(_mm_add_epi32(y, _mm_set1_epi32(128)),
                                      _mm_srai_epi32(_mm_madd_epi16(pairs, kG), 7));
      // The shift is arithmetic, rounding toward minus infinity: I = 0 and Q = 255 gives -58140 >>
      // 7 = -455. A logical shift would turn it into a huge positive number.
      const __m128i b = _mm_sub_epi32(_mm_sub_epi32(y, _mm_srai_epi32(_mm_madd_epi16(pairs, kB), 7)),
                                      _mm_set1_epi32(59));
      out[0][half] = Abs32(r);
      out[1][half] = Abs32(g);
      out[2][half] = Abs32(b);
    }
    // Absolute values still exceed a byte, red by up to 483, but fit 16 bits; the limit to 255
    // happens in StoreRgb8.
    StoreRgb8(d + 3 * x, hubRgb, _mm_packs_epi32(out[0][0], out[0][1]),
              _mm_packs_epi32(out[1][0], out[1][1]), _mm_packs_epi32(out[2][0], out[2][1]));
  }
  YiqToRgbRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

void CmykRunToRgbSse2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                      std::int32_t hubRgb) {
  const std::int32_t bulk = Groups(width);
  const __m128i c255 = _mm_set1_epi16(255);
  for (std::int32_t x = 0; x < bulk; x += kPackedGroup) {
    const Cmyk16 v = LoadCmyk8(s + 4 * x);
    auto channel = [&](__m128i c) {
      // C * K is at most 65025, so it fits an unsigned 16-bit lane and needs the logical shift.
      const __m128i ck = _mm_srli_epi16(_mm_mullo_epi16(c, v.k), 8);
      // Can reach -1: with C = K = 255 the ink is 510 - 254 = 256. StoreRgb8 turns that into 0,
      // matching ClampByte in the portable form.
      return _mm_sub_epi16(c255, _mm_sub_epi16(_mm_add_epi16(c, v.k), ck));
    };
    StoreRgb8(d + 3 * x, hubRgb, channel(v.c), channel(v.m), channel(v.y));
  }
  CmykRunToRgbRow(s + 4 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

// The order must follow the fields of PackedRows, as in the portable table.
const PackedRows kSse2PackedRows{CmyToRgbSse2, CmykToRgbSse2, YiqToRgbSse2, CmykRunToRgbSse2};

}  // namespace

// Hands out the table without testing the processor; PackedRowsFor pairs it with the SSE2 feature
// flag.
const PackedRows* Sse2PackedRows() { return &kSse2PackedRows; }

}  // namespace ctkit::color
