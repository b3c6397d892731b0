// AVX2 rows of the YUV, YIQ and YCbCr kernels: 8 pixels per step, the same
// bytes as the scalar rows, which finish each row.
#include "color/kernels/pixel.h"
#include "color/kernels/yuv_avx2_ops.h"
#include "color/kernels/yuv_fast.h"

namespace ctkit::color {
namespace {

// Converts 8 pixels at a time between the hub and YUV, YIQ or YCbCr, then hands the remaining 0 to
// 7 pixels to a scalar row. The double-precision rows share Row3Doubles, which loads and widens
// the channels, calls a per-format lambda on each half and stores the bytes; the integer rows have
// their own loops. FillYuvAvx2Rows puts the functions into a row table. The lambdas repeat the
// scalar operations in the same order, because a different rounding before truncation could change
// a byte.
constexpr double kInv255 = 0.00392156862745098;

// The largest multiple of 8 not above width: 21 gives 16, and a width below 8 gives 0, leaving the
// whole row to the scalar code.
std::int32_t Bulk(std::int32_t width) { return width - width % 8; }

// Positions of red, green and blue on the hub side.
struct HubPos {
  int r, g, b;
  explicit HubPos(std::int32_t hubRgb) : r(hubRgb != 0 ? 0 : 2), g(1), b(hubRgb != 0 ? 2 : 0) {}
};

// Runs `pixel` on the doubles of the three source channels of 8 pixels
// (lo: pixels 0..3, hi: 4..7) and stores its three truncated results at
// positions 0, 1, 2.
template <typename Pixel>
void Row3Doubles(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, const int in[3], bool signedIn[3],
                 Pixel pixel) {
  // A signed channel is placed in the top byte of its lane, so that the arithmetic shift by 24
  // below extends its sign: byte 129 becomes 0x81000000 and then -127.
  const __m256i m0 = ChannelMask(in[0], signedIn[0]), m1 = ChannelMask(in[1], signedIn[1]),
                m2 = ChannelMask(in[2], signedIn[2]);
  const Store24 store;
  const std::int32_t bulk = Bulk(width);
  for (std::int32_t x = 0; x < bulk; x += 8) {
    // Load and store touch exactly 24 bytes, so the last group never reaches past the bulk part.
    const __m256i v = Load24(s + 3 * x);
    __m256i c[3] = {_mm256_shuffle_epi8(v, m0), _mm256_shuffle_epi8(v, m1), _mm256_shuffle_epi8(v, m2)};
    for (int k = 0; k < 3; ++k) {
      if (signedIn[k]) c[k] = _mm256_srai_epi32(c[k], 24);
    }
    const D8 a = ToDoubles(c[0]), b = ToDoubles(c[1]), e = ToDoubles(c[2]);
    __m128i lo[3], hi[3];
    // Four doubles fill a vector, so each group of 8 needs two calls, which must write all three
    // outputs.
    pixel(a.lo, b.lo, e.lo, lo);
    pixel(a.hi, b.hi, e.hi, hi);
    // Only the low byte of each lane is kept, which is how a negative result such as -127 is
    // stored as 129.
    store(d + 3 * x, Join(lo[0], hi[0]), Join(lo[1], hi[1]), Join(lo[2], hi[2]));
  }
}

void RgbToYuvAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubPos h(hubRgb);
  // Listing the hub positions as red, green, blue gives the lambda its channels in that order
  // whatever hubRgb says.
  const int in[3] = {h.r, h.g, h.b};
  bool sgn[3] = {false, false, false};
  Row3Doubles(s, d, width, in, sgn, [](__m256d r, __m256d g, __m256d b, __m128i out[3]) {
    out[0] = ClampTrunc4(Add(Add(Mul(Dbl(0.299), r), Mul(Dbl(0.587), g)), Mul(Dbl(0.114), b)));
    out[1] = ClampTrunc4(Sub(Sub(Mul(Dbl(0.434), b), Mul(Dbl(0.288), g)), Mul(Dbl(0.146), r)));
    out[2] = ClampTrunc4(Sub(Sub(Mul(Dbl(0.617), r), Mul(Dbl(0.517), g)), Mul(Dbl(0.1), b)));
  });
  const std::int32_t bulk = Bulk(width);
  // For width 21 the scalar row starts 48 bytes in and does 5 pixels; for a multiple of 8 it gets
  // width 0 and does nothing.
  RgbToYuvRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

void RgbToYiqAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubPos h(hubRgb);
  const int in[3] = {h.r, h.g, h.b};
  bool sgn[3] = {false, false, false};
  Row3Doubles(s, d, width, in, sgn, [](__m256d r8, __m256d g8, __m256d b8, __m128i out[3]) {
    // Scaling down by kInv255 and later up by 255 looks redundant, but the scalar row rounds at
    // both steps, so both must stay.
    const __m256d r = Mul(r8, Dbl(kInv255)), g = Mul(g8, Dbl(kInv255)), b = Mul(b8, Dbl(kInv255));
    const __m256d k255 = Dbl(255.0);
    out[0] = ClampTrunc4(Mul(Add(Add(Mul(Dbl(0.299), r), Mul(Dbl(0.587), g)), Mul(Dbl(0.114), b)), k255));
    out[1] = ClampTrunc4(Mul(
        Mul(Add(Sub(Sub(Mul(Dbl(0.596), r), Mul(Dbl(0.275), g)), Mul(Dbl(0.321), b)), Dbl(0.596)),
            Dbl(0.8389261744966443)),
        k255));
    out[2] = ClampTrunc4(Mul(
        Mul(Add(Add(Sub(Mul(Dbl(0.212), r), Mul(Dbl(0.523), g)), Mul(Dbl(0.311), b)), Dbl(0.523)),
            Dbl(0.9560229445506692)),
        k255));
  });
  const std::int32_t bulk = Bulk(width);
  RgbToYiqRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

// |v| (v < 0 ? -v : v; no lane is NaN), then ClampByte.
inline __m128i AbsClampTrunc4(__m256d v) {
  // -0.0 has only the sign bit set, so the and-not clears the sign. This must come before the
  // clamp, which would turn negatives into 0.
  return ClampTrunc4(_mm256_andnot_pd(Dbl(-0.0), v));
}

void YiqToRgbAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubPos h(hubRgb);
  const int in[3] = {0, 1, 2};
  bool sgn[3] = {false, false, false};
  // Results are produced at the hub's red, green, blue positions.
  const int rAt = h.r, bAt = h.b;
  // The index into out is the byte position in the stored pixel, so red and blue swap places by
  // index: with hubRgb zero, red goes to 2 and blue to 0. Green is at 1 in both orders.
  Row3Doubles(s, d, width, in, sgn, [rAt, bAt](__m256d y8, __m256d i8, __m256d q8, __m128i out[3]) {
    const __m256d y = Mul(y8, Dbl(kInv255));
    const __m256d i = Sub(Mul(Mul(i8, Dbl(kInv255)), Dbl(1.192)), Dbl(0.596));
    const __m256d q = Sub(Mul(Mul(q8, Dbl(kInv255)), Dbl(1.046)), Dbl(0.523));
    const __m256d k255 = Dbl(255.0);
    out[rAt] = AbsClampTrunc4(Mul(Add(Add(y, Mul(Dbl(0.956), i)), Mul(Dbl(0.621), q)), k255));
    out[1] = AbsClampTrunc4(Mul(Sub(Sub(y, Mul(Dbl(0.272), i)), Mul(Dbl(0.647), q)), k255));
    out[bAt] = AbsClampTrunc4(Mul(Add(Sub(y, Mul(Dbl(1.106), i)), Mul(Dbl(1.703), q)), k255));
  });
  const std::int32_t bulk = Bulk(width);
  YiqToRgbRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

// Limit(v, lo, hi): v > lo ? v : lo, then v < hi ? v : hi; then truncation.
inline __m128i LimitTrunc4(__m256d v, double lo, double hi) {
  // The conversion truncates toward zero, as the scalar cast does.
  return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, Dbl(lo)), Dbl(hi)));
}

void RgbToYcbcrAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubPos h(hubRgb);
  const int in[3] = {h.r, h.g, h.b};
  bool sgn[3] = {false, false, false};
  Row3Doubles(s, d, width, in, sgn, [](__m256d r, __m256d g, __m256d b, __m128i out[3]) {
    out[0] = ClampTrunc4(Add(Add(Mul(Dbl(0.299), r), Mul(Dbl(0.587), g)), Mul(Dbl(0.114), b)));
    // The first coefficient stays negative and the second is subtracted, matching the scalar
    // expression term by term.
    out[1] = LimitTrunc4(Add(Sub(Mul(Dbl(-0.16874), r), Mul(Dbl(0.33126), g)), Mul(Dbl(0.5), b)), -128.0, 127.0);
    out[2] = LimitTrunc4(Sub(Sub(Mul(Dbl(0.5), r), Mul(Dbl(0.41869), g)), Mul(Dbl(0.08131), b)), -128.0, 127.0);
  });
  const std::int32_t bulk = Bulk(width);
  RgbToYcbcrRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

void YcbcrToRgbAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubPos h(hubRgb);
  const int in[3] = {0, 1, 2};
  // Both colour differences are signed bytes, as in the scalar row's int8_t casts; luma is
  // unsigned.
  bool sgn[3] = {false, true, true};
  const int rAt = h.r, bAt = h.b;
  Row3Doubles(s, d, width, in, sgn, [rAt, bAt](__m256d y, __m256d cb, __m256d cr, __m128i out[3]) {
    out[rAt] = ClampTrunc4(Add(y, Mul(Dbl(1.402), cr)));
    out[1] = ClampTrunc4(Sub(Sub(y, Mul(Dbl(0.3441363), cb)), Mul(Dbl(0.71413636), cr)));
    out[bAt] = ClampTrunc4(Add(y, Mul(Dbl(1.772), cb)));
  });
  const std::int32_t bulk = Bulk(width);
  YcbcrToRgbRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

void YuvToRgbAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const __m256i m0 = ChannelMask(0), m1 = ChannelMask(1), m2 = ChannelMask(2);
  const StoreHub store(hubRgb);
  const std::int32_t bulk = Bulk(width);
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const __m256i v = Load24(s + 3 * x);
    // Integer arithmetic, with a rounding half built into the constants: for y = 16, u = v = 128,
    // red is 19072 + 209152 - 227712 = 512, and 512 >> 10 is 0. Green and blue also come to 512.
    const YuvInt8 c = VideoYuvToRgb8(_mm256_shuffle_epi8(v, m0), _mm256_shuffle_epi8(v, m1),
                                     _mm256_shuffle_epi8(v, m2));
    store(d + 3 * x, c.r, c.g, c.b);
  }
  YuvToRgbRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

// The packed formula on whole groups of 8: |y + ((146 i + 83 q) >> 7) - 228|,
// |y + 128 - ((42 i + 87 q) >> 7)|, |y - ((169 i - 228 q) >> 7) - 59|, each
// limited to 255; the scalar formula on the rest of the row.
void YiqToRgbPackedAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const __m256i m0 = ChannelMask(0), m1 = ChannelMask(1), m2 = ChannelMask(2);
  const StoreHub store(hubRgb);
  const __m256i c255 = _mm256_set1_epi32(255);
  // Products need 32-bit lanes: 169 * 255 = 43095 already exceeds a signed 16-bit value.
  auto mul = [](__m256i v, int k) { return _mm256_mullo_epi32(v, _mm256_set1_epi32(k)); };
  auto abs255 = [&](__m256i v) { return _mm256_min_epi32(_mm256_abs_epi32(v), c255); };
  const std::int32_t bulk = Bulk(width);
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const __m256i v = Load24(s + 3 * x);
    const __m256i y = _mm256_shuffle_epi8(v, m0), i = _mm256_shuffle_epi8(v, m1), q = _mm256_shuffle_epi8(v, m2);
    const __m256i r = _mm256_sub_epi32(
        _mm256_add_epi32(y, _mm256_srai_epi32(_mm256_add_epi32(mul(i, 146), mul(q, 83)), 7)), _mm256_set1_epi32(228));
    const __m256i g = _mm256_sub_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(128)),
                                       _mm256_srai_epi32(_mm256_add_epi32(mul(i, 42), mul(q, 87)), 7));
    // The difference can be negative, and the shift rounds it down: i = 0, q = 1 gives -228 >> 7 =
    // -2, so y = 100 yields |100 + 2 - 59| = 43.
    const __m256i b = _mm256_sub_epi32(
        _mm256_sub_epi32(y, _mm256_srai_epi32(_mm256_sub_epi32(mul(i, 169), mul(q, 228)), 7)), _mm256_set1_epi32(59));
    store(d + 3 * x, abs255(r), abs255(g), abs255(b));
  }
  // The tail uses the double formula, not the packed one, so equal pixels can differ by position:
  // in an all-zero row of 9, green is 128 in the first eight and 127 in the last.
  YiqToRgbRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

}  // namespace

// Overwrites only the 3-byte to 3-byte entries, so the caller must pass a table whose other
// entries are already set.
void FillYuvAvx2Rows(YuvRows& rows) {
  rows.rgbToYuv = RgbToYuvAvx2;
  rows.yuvToRgb = YuvToRgbAvx2;
  rows.rgbToYiq = RgbToYiqAvx2;
  rows.yiqToRgb = YiqToRgbAvx2;
  rows.yiqToRgbPacked = YiqToRgbPackedAvx2;
  rows.rgbToYcbcr = RgbToYcbcrAvx2;
  rows.ycbcrToRgb = YcbcrToRgbAvx2;
}

}  // namespace ctkit::color
