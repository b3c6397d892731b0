// AVX2 rows of the sub-sampled YUV kernels (YUY2, UYVY, Y41P, YVU9): 8 or
// more pixels per step, the same bytes as the scalar rows, which finish
// each row.
#include "color/kernels/yuv_avx2_ops.h"
#include "color/kernels/yuv_fast.h"

namespace ctkit::color {
namespace {

// The encoders' forward equations on 8 pixels of 3 bytes, in integers.
// In double precision every step of them is exact (the products of the
// half-offset channels are multiples of 0.5 below 2^18, the division by
// 1024 only scales), so each result is an exact rational, and the offsets
// fold into integers: with S = 263 r + 516 g + 100 b,
//   Y = 16 + (S - 439.5) / 1024 = (S + 15944.5) / 1024,
// and truncating it is floor((S + 15944) / 1024), S being an integer. The
// chroma offsets cancel (450 - 298 - 152 = 450 - 377 - 73 = 0), so
//   U = 128 + floor((450 b - 298 g - 152 r) / 1024), V likewise.
// Over 0..255 these stay within 15..234 (Y) and 15..240 (U, V), so the
// byte limits never act. The rows get Y and the chroma without its 128
// (u', v', signed), which keeps every sum of them in 16 bits.
struct VideoYuv8 {
  __m256i y, u, v;
};

// A 32-bit lane holding the 16-bit pair (lo, hi), for _mm256_madd_epi16.
inline __m256i Pair16(int lo, int hi) {
  return _mm256_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(hi) << 16 |
                                                     (static_cast<std::uint32_t>(lo) & 0xFFFFu)));
}

struct Encoder {
  __m256i mRg, mB, one, yRg, yB, uRg, uB, vRg, vB;
  explicit Encoder(std::int32_t hubRgb)
      : one(_mm256_set1_epi32(1 << 16)),
        yRg(Pair16(263, 516)),
        yB(Pair16(100, 15944)),
        uRg(Pair16(-152, -298)),
        uB(Pair16(450, 0)),
        vRg(Pair16(450, -377)),
        vB(Pair16(-73, 0)) {
    // Per 32-bit lane n of a Load24 block: (r, g) as two 16-bit values,
    // and b in the low 16 bits (the constant 1 is or-ed above it).
    const int r = hubRgb != 0 ? 0 : 2, b = 2 - r;
    alignas(32) std::int8_t rg[32], bb[32];
    for (int i = 0; i < 32; ++i) rg[i] = bb[i] = -1;
    for (int n = 0; n < 8; ++n) {
      const int slot = 16 * (n / 4) + 4 * (n % 4), at = 3 * n - (n >= 4 ? 8 : 0);
      rg[slot] = static_cast<std::int8_t>(at + r);
      rg[slot + 2] = static_cast<std::int8_t>(at + 1);
      bb[slot] = static_cast<std::int8_t>(at + b);
    }
    mRg = _mm256_load_si256(reinterpret_cast<const __m256i*>(rg));
    mB = _mm256_load_si256(reinterpret_cast<const __m256i*>(bb));
  }

  VideoYuv8 operator()(const std::uint8_t* p) const {
    const __m256i px = Load24(p);
    const __m256i rg = _mm256_shuffle_epi8(px, mRg);
    const __m256i b1 = _mm256_or_si256(_mm256_shuffle_epi8(px, mB), one);
    auto dot = [&](__m256i kRg, __m256i kB) {
      return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, kRg), _mm256_madd_epi16(b1, kB)), 10);
    };
    return {dot(yRg, yB), dot(uRg, uB), dot(vRg, vB)};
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
  const __m256i mY = Mask32(my), mS = Mask32(ms), bias = _mm256_set1_epi32(256);
  const std::int32_t bulk = width - width % 8;
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const VideoYuv8 c = encode(s + 3 * x);
    // (U0 + U1) >> 1 with U = 128 + u': the pair sum plus 256, halved.
    const __m256i sums = _mm256_srli_epi32(_mm256_add_epi32(_mm256_hadd_epi32(c.u, c.v), bias), 1);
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

// Y41P group: U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7. Two groups (16 pixels,
// 24 output bytes) per step.
void RgbToY41pAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const Encoder encode(hubRgb);
  const __m256i ones = _mm256_set1_epi16(1), bias = _mm256_set1_epi32(512);
  // After the packs below, dwords 0..7 hold: Y0-3 of A, Y0-3 of B, (U0 V0
  // of A, U0 V0 of B) twice, Y4-7 of A, Y4-7 of B, (U4 V4 of A, of B)
  // twice. Each half gathers one group's dwords, then orders its bytes.
  const __m256i gather = _mm256_setr_epi32(0, 2, 4, 6, 1, 2, 5, 6);
  const __m256i place = _mm256_setr_epi8(4, 0, 5, 1, 12, 2, 13, 3, 8, 9, 10, 11, -1, -1, -1, -1,  //
                                         6, 0, 7, 1, 14, 2, 15, 3, 8, 9, 10, 11, -1, -1, -1, -1);
  const std::int32_t steps = width / 16;
  for (std::int32_t i = 0; i < steps; ++i) {
    const VideoYuv8 a = encode(s + 48 * i), b = encode(s + 48 * i + 24);
    // Pairwise chroma sums, then per half [uA, vA, uB, vB] (pixels 0-3 in
    // the low half, 4-7 in the high one); U0 = (4 * 128 + sum of u') >> 2.
    const __m256i pa = _mm256_madd_epi16(_mm256_packs_epi32(a.u, a.v), ones);
    const __m256i pb = _mm256_madd_epi16(_mm256_packs_epi32(b.u, b.v), ones);
    const __m256i chroma = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(pa, pb), bias), 2);
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(a.y, b.y), _mm256_packs_epi32(chroma, chroma));
    const __m256i out = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, gather), place);
    // 12 bytes from each half as 16-byte stores whose last 4 bytes the
    // next group overwrites; the row's last group is stored exactly.
    std::uint8_t* q = d + 24 * i;
    const __m128i hi = _mm256_extracti128_si256(out, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_castsi256_si128(out));
    if (i + 1 < steps) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 12), hi);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 12), hi);
      const std::int32_t last = _mm_extract_epi32(hi, 2);
      std::memcpy(q + 20, &last, 4);
    }
  }
  // A last odd group; the scalar row writes nothing for a partial one.
  RgbToY41pRow(s + 48 * steps, d + 24 * steps, width - 16 * steps, hubRgb);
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

// Sums of the four U and the four V results of each 128-bit half (4 * 128
// plus the sum of u'): lane 0 of a half holds its U sum, lane 1 its V sum.
inline __m256i GroupSums(const VideoYuv8& c) {
  const __m256i pairs = _mm256_hadd_epi32(c.u, c.v);
  return _mm256_add_epi32(_mm256_hadd_epi32(pairs, pairs), _mm256_set1_epi32(512));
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

// (sum + sample) / 5 as the high half of a 16-bit product: exact for every
// value below 16384, and these stay below 4 * 240 + 255.
constexpr bool FifthIsExact() {
  for (std::uint32_t x = 0; x < 16384; ++x) {
    if ((x * 13108u) >> 16 != x / 5) return false;
  }
  return true;
}
static_assert(FifthIsExact());

// A band of 4 rows, 8 blocks (32 pixels) per step: the 4 rows of a step
// are converted top to bottom with each block's U and V samples kept in
// registers, then stored; the last blocks go through the rows.
void RgbToYvu9BandAvx2(const std::uint8_t* s, std::int64_t stride, std::uint8_t* luma, std::int64_t lumaStride,
                       std::uint8_t* u, std::uint8_t* v, std::int64_t columns, std::int32_t hubRgb) {
  const Encoder encode(hubRgb);
  const __m256i ones = _mm256_set1_epi16(1), bias = _mm256_set1_epi16(512), fifth = _mm256_set1_epi16(13108);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const std::int64_t steps = columns / 8;
  // Per pair of 8-pixel vectors: their luma as 16-bit lanes, and their U
  // and V pair sums (32-bit lanes, blocks 0 and 2 in the low half, 1 and 3
  // in the high one, pixel pairs 01 and 23 of each).
  struct Half {
    __m256i y, u, v;
  };
  auto half = [&](const std::uint8_t* p) {
    const VideoYuv8 a = encode(p), b = encode(p + 24);
    return Half{_mm256_packs_epi32(a.y, b.y), _mm256_madd_epi16(_mm256_packs_epi32(a.u, b.u), ones),
                _mm256_madd_epi16(_mm256_packs_epi32(a.v, b.v), ones)};
  };
  // One row of a step: stores its 32 luma bytes and returns the blocks'
  // sums as 16-bit lanes: U of blocks 0 2 4 6, V of 0 2 4 6 | U of 1 3 5 7,
  // V of 1 3 5 7.
  auto row = [&](const std::uint8_t* p, std::uint8_t* y) {
    const Half lo = half(p), hi = half(p + 48);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo.y, hi.y), order));
    return _mm256_add_epi16(
        _mm256_packs_epi32(_mm256_hadd_epi32(lo.u, hi.u), _mm256_hadd_epi32(lo.v, hi.v)), bias);
  };
  for (std::int64_t i = 0; i < steps; ++i) {
    const std::uint8_t* p = s + 96 * i;
    std::uint8_t* y = luma + 32 * i;
    __m256i samples = _mm256_srli_epi16(row(p, y), 2);
    samples = _mm256_mulhi_epu16(_mm256_add_epi16(row(p + stride, y + lumaStride), samples), fifth);
    samples = _mm256_mulhi_epu16(_mm256_add_epi16(row(p + 2 * stride, y + 2 * lumaStride), samples), fifth);
    samples = _mm256_mulhi_epu16(_mm256_add_epi16(row(p + 3 * stride, y + 3 * lumaStride), samples), fifth);
    const __m256i bytes = _mm256_packus_epi16(samples, samples);
    const __m128i uv = _mm_unpacklo_epi8(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + 8 * i), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + 8 * i), _mm_srli_si128(uv, 8));
  }
  RgbToYvu9BandByRows(RgbToYvu9Avx2, s + 96 * steps, stride, luma + 32 * steps, lumaStride, u + 8 * steps,
                      v + 8 * steps, columns - 8 * steps, hubRgb);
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
  rows.rgbToYvu9Band = RgbToYvu9BandAvx2;
  rows.yvu9ToRgb = Yvu9ToRgbAvx2;
}

}  // namespace ctkit::color
