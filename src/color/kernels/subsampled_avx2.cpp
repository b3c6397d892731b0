// AVX2 rows of the sub-sampled YUV kernels (YUY2, UYVY, Y41P, YVU9): 8
// pixels per step, the same bytes as the scalar rows, which finish each row.
#if defined(__x86_64__) || defined(__i386__)
#include "color/kernels/yuv_avx2_ops.h"
#include "color/kernels/yuv_fast.h"

namespace ctkit::color {
namespace {

// The encoders' forward equations on 8 pixels of 3 bytes. In double
// precision every step of them is exact: with c' = c - 0.5, the products
// 263 r' ... are multiples of 0.5 below 2^18, their sums are exact, the
// division by 1024 only scales, and 16 (or 128) plus a multiple of 2^-11
// below 2^9 needs 20 bits. So each result is the exact rational
// (2^15 + 263 (2r - 1) + 516 (2g - 1) + 100 (2b - 1)) / 2^11 (and likewise
// for U and V, with 2^18), and limiting then truncating it is the integer
// quotient by 2^11 (floored: a negative quotient limits to 0 either way)
// limited to 0..255.
struct VideoYuv8 {
  __m256i y, u, v;
};
struct Encoder {
  __m256i mr, mg, mb;
  explicit Encoder(std::int32_t hubRgb)
      : mr(ChannelMask(hubRgb != 0 ? 0 : 2)), mg(ChannelMask(1)), mb(ChannelMask(hubRgb != 0 ? 2 : 0)) {}

  VideoYuv8 operator()(const std::uint8_t* p) const {
    const __m256i px = Load24(p), one = _mm256_set1_epi32(1);
    auto twice = [&](__m256i c) { return _mm256_sub_epi32(_mm256_add_epi32(c, c), one); };
    const __m256i r = twice(_mm256_shuffle_epi8(px, mr)), g = twice(_mm256_shuffle_epi8(px, mg)),
                  b = twice(_mm256_shuffle_epi8(px, mb));
    auto sum = [&](int base, int kr, int kg, int kb) {
      const __m256i t = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(kr)), _mm256_mullo_epi32(g, _mm256_set1_epi32(kg))),
          _mm256_mullo_epi32(b, _mm256_set1_epi32(kb)));
      return Limit255(_mm256_srai_epi32(_mm256_add_epi32(t, _mm256_set1_epi32(base)), 11));
    };
    return {sum(16 << 11, 263, 516, 100), sum(128 << 11, -152, -298, 450), sum(128 << 11, 450, -377, -73)};
  }
};

// Builds a byte shuffle from a table of 32 source bytes (-1 for zero).
inline __m256i Mask32(const std::int8_t (&m)[32]) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
}

// ---- 4:2:2 ---------------------------------------------------------------------

// Byte positions of Y0, U, Y1, V within a pixel pair.
struct Pair {
  int y0, u, y1, v;
};

void HubTo422Avx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb,
                  const Pair& o, void (*scalar)(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t)) {
  const Encoder encode(hubRgb);
  // Per 128-bit half (4 pixels, 2 pairs, 8 output bytes): luma from the Y
  // lanes, chroma from the halved sums [u01, u23, v01, v23].
  std::int8_t my[32], ms[32];
  for (int i = 0; i < 32; ++i) my[i] = ms[i] = -1;
  for (int half = 0; half < 2; ++half) {
    for (int pair = 0; pair < 2; ++pair) {
      const int at = 16 * half + 4 * pair;
      my[at + o.y0] = static_cast<std::int8_t>(8 * pair);
      my[at + o.y1] = static_cast<std::int8_t>(8 * pair + 4);
      ms[at + o.u] = static_cast<std::int8_t>(4 * pair);
      ms[at + o.v] = static_cast<std::int8_t>(8 + 4 * pair);
    }
  }
  const __m256i mY = Mask32(my), mS = Mask32(ms);
  const std::int32_t bulk = width - width % 8;
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const VideoYuv8 c = encode(s + 3 * x);
    const __m256i sums = _mm256_srli_epi32(_mm256_hadd_epi32(c.u, c.v), 1);
    const __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(c.y, mY), _mm256_shuffle_epi8(sums, mS));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(out, _MM_SHUFFLE(3, 1, 2, 0))));
  }
  scalar(s + 3 * bulk, d + 2 * bulk, width - bulk, hubRgb);
}

void From422Avx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb,
                 const Pair& o, void (*scalar)(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t)) {
  int ya[8], ua[8], va[8];
  for (int n = 0; n < 8; ++n) {
    const int pair = 4 * (n / 2);
    ya[n] = pair + (n % 2 != 0 ? o.y1 : o.y0);
    ua[n] = pair + o.u;
    va[n] = pair + o.v;
  }
  const __m256i mY = LaneMask(ya, 0), mU = LaneMask(ua, 0), mV = LaneMask(va, 0);
  const StoreHub store(hubRgb);
  const std::int32_t bulk = width - width % 8;
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x)));
    const YuvInt8 c =
        VideoYuvToRgb8(_mm256_shuffle_epi8(v, mY), _mm256_shuffle_epi8(v, mU), _mm256_shuffle_epi8(v, mV));
    store(d + 3 * x, c.r, c.g, c.b);
  }
  scalar(s + 2 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

constexpr Pair kYuy2{0, 1, 2, 3};
constexpr Pair kUyvy{1, 0, 3, 2};

void RgbToYuy2Avx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  HubTo422Avx2(s, d, width, hubRgb, kYuy2, RgbToYuy2Row);
}
void RgbToUyvyAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  HubTo422Avx2(s, d, width, hubRgb, kUyvy, RgbToUyvyRow);
}
void Yuy2ToRgbAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  From422Avx2(s, d, width, hubRgb, kYuy2, Yuy2ToRgbRow);
}
void UyvyToRgbAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  From422Avx2(s, d, width, hubRgb, kUyvy, UyvyToRgbRow);
}

// ---- 4:1:1 and 4 x 4 -----------------------------------------------------------

// Sums of the four U and the four V lanes of each 128-bit half: lane 0 of
// a half holds its U sum, lane 1 its V sum.
inline __m256i GroupSums(const VideoYuv8& c) {
  const __m256i pairs = _mm256_hadd_epi32(c.u, c.v);
  return _mm256_hadd_epi32(pairs, pairs);
}

// Y41P group: U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7.
void RgbToY41pAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const Encoder encode(hubRgb);
  // Per half: bytes U, V, Y0..Y3.
  const std::int8_t my[32] = {-1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                              -1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  const std::int8_t ms[32] = {0, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                              0, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  const __m256i mY = Mask32(my), mS = Mask32(ms);
  const __m128i order = _mm_setr_epi8(0, 2, 1, 3, 8, 4, 9, 5, 10, 11, 12, 13, -1, -1, -1, -1);
  const std::int32_t bulk = width - width % 8;
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const VideoYuv8 c = encode(s + 3 * x);
    const __m256i sums = _mm256_srli_epi32(GroupSums(c), 2);
    const __m256i halves = _mm256_or_si256(_mm256_shuffle_epi8(c.y, mY), _mm256_shuffle_epi8(sums, mS));
    const __m128i group = _mm_shuffle_epi8(
        _mm256_castsi256_si128(_mm256_permute4x64_epi64(halves, _MM_SHUFFLE(3, 1, 2, 0))), order);
    std::uint8_t* q = d + 12 * (x / 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), group);
    const std::int32_t last = _mm_extract_epi32(group, 2);
    std::memcpy(q + 8, &last, 4);
  }
  // The scalar row writes nothing for a trailing partial group.
  RgbToY41pRow(s + 3 * bulk, d + 12 * (bulk / 8), width - bulk, hubRgb);
}

void Y41pToRgbAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const int ya[8] = {1, 3, 5, 7, 8, 9, 10, 11}, ua[8] = {0, 0, 0, 0, 4, 4, 4, 4}, va[8] = {2, 2, 2, 2, 6, 6, 6, 6};
  const __m256i mY = LaneMask(ya, 0), mU = LaneMask(ua, 0), mV = LaneMask(va, 0);
  const StoreHub store(hubRgb);
  for (std::int32_t x = 0; x < width; x += 8) {
    const std::uint8_t* p = s + 12 * (x / 8);
    std::int32_t last;
    std::memcpy(&last, p + 8, 4);
    const __m128i group = _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), last, 2);
    const __m256i v = _mm256_broadcastsi128_si256(group);
    const YuvInt8 c =
        VideoYuvToRgb8(_mm256_shuffle_epi8(v, mY), _mm256_shuffle_epi8(v, mU), _mm256_shuffle_epi8(v, mV));
    store(d + 3 * x, c.r, c.g, c.b);
  }
}

void RgbToYvu9Avx2(const std::uint8_t* s, std::uint8_t* luma, std::int32_t* uSums, std::int32_t* vSums,
                   std::int32_t width, std::int32_t hubRgb) {
  const Encoder encode(hubRgb);
  const std::int8_t my[32] = {0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                              0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  const __m256i mY = Mask32(my), join = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const std::int32_t groups = width / 4, bulk = groups - groups % 2;
  for (std::int32_t g = 0; g < bulk; g += 2) {
    const VideoYuv8 c = encode(s + 12 * g);
    // dwords: [u0, u1, v0, v1, ...] after the join.
    const __m256i sums = _mm256_permutevar8x32_epi32(GroupSums(c), join);
    const __m256i y = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(c.y, mY), join);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(luma + 4 * g), _mm256_castsi256_si128(y));
    const __m128i uv = _mm256_castsi256_si128(sums);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(uSums + g), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(vSums + g), _mm_srli_si128(uv, 8));
  }
  RgbToYvu9Row(s + 12 * bulk, luma + 4 * bulk, uSums + bulk, vSums + bulk, width - 4 * bulk, hubRgb);
}

void Yvu9ToRgbAvx2(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* d,
                   std::int32_t width, std::int32_t hubRgb) {
  const int ya[8] = {0, 1, 2, 3, 4, 5, 6, 7}, ua[8] = {8, 8, 8, 8, 9, 9, 9, 9},
            va[8] = {10, 10, 10, 10, 11, 11, 11, 11};
  const __m256i mY = LaneMask(ya, 0), mU = LaneMask(ua, 0), mV = LaneMask(va, 0);
  const StoreHub store(hubRgb);
  const std::int32_t bulk = width - width % 8;
  for (std::int32_t x = 0; x < bulk; x += 8) {
    std::uint16_t uu, vv;
    std::memcpy(&uu, u + x / 4, 2);
    std::memcpy(&vv, v + x / 4, 2);
    __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x));
    block = _mm_insert_epi16(block, uu, 4);
    block = _mm_insert_epi16(block, vv, 5);
    const __m256i b = _mm256_broadcastsi128_si256(block);
    const YuvInt8 c =
        VideoYuvToRgb8(_mm256_shuffle_epi8(b, mY), _mm256_shuffle_epi8(b, mU), _mm256_shuffle_epi8(b, mV));
    store(d + 3 * x, c.r, c.g, c.b);
  }
  Yvu9ToRgbRow(luma + bulk, u + bulk / 4, v + bulk / 4, d + 3 * bulk, width - bulk, hubRgb);
}

}  // namespace

void FillSubsampledAvx2Rows(YuvRows& rows) {
  rows.rgbToYuy2 = RgbToYuy2Avx2;
  rows.rgbToUyvy = RgbToUyvyAvx2;
  rows.yuy2ToRgb = Yuy2ToRgbAvx2;
  rows.uyvyToRgb = UyvyToRgbAvx2;
  rows.rgbToY41p = RgbToY41pAvx2;
  rows.y41pToRgb = Y41pToRgbAvx2;
  rows.rgbToYvu9 = RgbToYvu9Avx2;
  rows.yvu9ToRgb = Yvu9ToRgbAvx2;
}

}  // namespace ctkit::color
#endif
