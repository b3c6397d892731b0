/*
 * Converts rows between hub RGB or BGR bytes and L*a*b* bytes in integer arithmetic. The two Build
 * functions do the floating-point work beforehand and fill a record that the row loops then only
 * read, so a record has to be built before any row runs. Encoding sums table terms per channel,
 * compands the sums, pulls the chroma differences inside their limits and scales them to bytes.
 * Decoding adds per-byte terms, undoes the companding, applies the matrix and counts thresholds to
 * find each output byte, through a row function chosen on first use.
 */
#include "color/kernels/lab_fixed.h"

#include <cmath>

#include "color/kernels/pixel.h"
#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::color {
namespace {

constexpr double kXn = 95.0166015625, kYn = 100.0, kZn = 108.76499938964844;
constexpr std::int32_t kOne16 = 65536;
constexpr std::int32_t kOne28 = 268435456;

// RGB to XYZ and XYZ to RGB, single-precision values widened to double.
constexpr double kToXyz[9] = {0.412453f, 0.35758f,  0.180423f, 0.212671f, 0.71516f,
                              0.072169f, 0.019334f, 0.119193f, 0.950227f};
constexpr double kToRgb[9] = {3.240479f,  -1.53715f,  -0.498535f, -0.969256f, 1.875992f,
                              0.041556f,  0.055648f,  -0.204043f, 1.057311f};

// Wrapping 32-bit helpers.
constexpr std::int32_t Add(std::int32_t a, std::int32_t b) {
  // Unsigned arithmetic wraps modulo 2^32, where a signed overflow would be undefined behaviour.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t Sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t Shl(std::int32_t a, int n) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << n);
}
constexpr std::uint8_t LimitByte64(std::int64_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The order matters: RgbToLabFixed reads the a and b offsets back from slots 2 and 4.
void CopyOptions(const LabOptions& o, std::int32_t out[6]) {
  const std::int32_t v[6] = {o.lOffset, o.lRange, o.aOffset, o.aRange, o.bOffset, o.bRange};
  for (int i = 0; i < 6; ++i) out[i] = v[i];
}

// lBias comes from Fix16 and is finite; the limits keep the conversion in
// range for any options.
std::int32_t TruncFloat(float v) {
  v = v < -2147483648.0f ? -2147483648.0f : v;
  // 2147483520 is the largest float below 2^31; the next one up would not fit the integer.
  v = v > 2147483520.0f ? 2147483520.0f : v;
  return static_cast<std::int32_t>(v);
}

// The companding stage of encoding: 16.16 in, 16.16 out.
std::int32_t Companded(const LabEncodeTables& t, std::int32_t v) {
  if (v >= kOne16) return kOne16;
  if (v < 0) v = 0;
  // The table has a step of 16 units, so the high bits pick the entry and the low four bits
  // interpolate. For v = 8, entries 9039 and 9164 give 9039 + ((125 × 8 + 8) >> 4) = 9102.
  const int i = v >> 4;
  const std::int32_t lo = t.f[i];
  // The last interval has no upper entry in the table and ends at exactly 1.0, which also joins up
  // with the early return above.
  const std::int32_t hi = i == 4095 ? kOne16 : t.f[i + 1];
  return lo + (((hi - lo) * (v & 15) + 8) >> 4);
}

// limit / d in 16.16, as (limit << 14) / (d >> 2). Where d >> 2 is 0 (|d|
// below 4 with a tiny limit) the exact quotient stands in for the division
// by zero.
std::int32_t LimitRatio(std::int32_t limit, std::int32_t d) {
  // Scale passes a limit that lies between zero and d, and companded differences stay within 65536
  // in magnitude, so this shift does not wrap. A limit of 20000 with d = 40000 gives 327680000 /
  // 10000 = 32768, which is 0.5.
  const std::int64_t numerator = Shl(limit, 14);
  const std::int64_t denominator = d >> 2;
  std::int64_t q = 0;
  if (denominator != 0) {
    q = numerator / denominator;
  } else if (d != 0) {
    q = (static_cast<std::int64_t>(limit) * 65536) / d;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(q)));
}

// The 16.16 factor that brings d back to the limit it exceeds, or 1.0 when it is inside. It relies
// on lo < 0 < hi, which BuildLabEncodeTables reports through its result; a zero difference is then
// never out of range.
std::int32_t Scale(std::int32_t d, std::int32_t lo, std::int32_t hi) {
  if (d < lo) return LimitRatio(lo, d);
  if (d > hi) return LimitRatio(hi, d);
  return kOne16;
}

}  // namespace

std::int32_t Fix16(double x) {
  const double v = x * 65536.0;
  if (!(v == v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

// The sum of the four partial products of the halves, (al bl + 2^15) >> 16
// + al bh + bl ah + (ah bh << 16), is exactly (a b + 2^15) >> 16 (every
// other term is a multiple of 2^16), so one 64-bit product gives the same
// low 32 bits.
std::int32_t FixMul(std::int32_t a, std::int32_t b) {
  // The added half makes the shift round to nearest. The result keeps the format of one operand
  // when the other is 16.16, so 16.16 times 4.28 gives 4.28.
  const std::int64_t p = static_cast<std::int64_t>(a) * b + 32768;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(p >> 16)));
}

// Both branches are evaluated and one is selected: the choice depends on the
// pixel and would be mispredicted.
std::int32_t LabFInverse(std::int32_t u) {
  // The shift leaves 22 fraction bits and the slope carries 22 more; FixMul drops 16, which gives
  // 4.28 again.
  const std::int32_t line = FixMul(Sub(u, 37025548) >> 6, 538650);
  // Rounding to 20 fraction bits makes the cube come out in 4.28: the square has 24 bits and the
  // next product 28. For u = 2^27 (0.5), c is 2^19, the square 2^22 and the cube 2^25, which is
  // 0.125.
  const std::int32_t c = Add(u, 128) >> 8;
  const std::int32_t cube = FixMul(c, FixMul(c, c));
  std::int32_t result = u <= 55536611 ? line : cube;
  result = result < 0 ? 0 : result;
  return result > kOne28 ? kOne28 : result;
}

// The comparisons are folded into arithmetic: the search's branches are
// unpredictable and would dominate the decoder's time.
int LinearToByte(std::int32_t v, const std::int32_t* t) {
  // Seven moves of 64 down to 1 from the middle keep the index within 0..254, and the last line
  // makes the eighth comparison. A value below all thresholds walks 127, 63, 31, 15, 7, 3, 1, 0
  // and returns 0. The thresholds must be in ascending order.
  int index = 127;
  for (int step = 64; step >= 1; step >>= 1) {
    const int below = v < t[index];
    index += step - 2 * step * below;
  }
  return index + 1 - (v < t[index]);
}

bool BuildLabEncodeTables(const LabOptions& o, std::int32_t gamma, LabEncodeTables& t) {
  // gamma counts hundredths, so 50 gives an exponent of 2. Decoding must use the same gamma to be
  // the inverse.
  const auto exponent = static_cast<float>(1.0 / (gamma * 0.01));
  // Dividing by the white point brings white to about 1.0 in each row. The X row sums to 0.950456
  // × 1.052447, slightly above 1, and Companded caps the excess.
  const float w[3] = {static_cast<float>(kYn / kXn), 1.0f, static_cast<float>(kYn / kZn)};
  for (int i = 0; i < 256; ++i) {
    const float lin = powf(static_cast<float>(i) * 0.003921568859368563f, exponent);
    for (int k = 0; k < 9; ++k) {
      const float weighted = w[k / 3] * lin;
      t.t[k][i] = Fix16(static_cast<double>(weighted) * kToXyz[k]);
    }
  }
  for (int j = 0; j < 4096; ++j) {
    const float x = static_cast<float>(j) / 4096.0f;
    const float f = x > 0.008856f ? powf(x, 0.3333333333333333f) : 7.7867f * x + 0.13793103f;
    const std::int32_t v = Fix16(static_cast<double>(f));
    t.f[j] = static_cast<std::uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
  }
  const double aUnit = 127500.0 / o.aRange, bUnit = 51000.0 / o.bRange;
  t.kL = Fix16(29580.0 / o.lRange);
  t.kA = Fix16(aUnit);
  t.kB = Fix16(bUnit);
  // The limits are the differences that land on bytes 0 and 255. With aRange 255 and aOffset 128,
  // aUnit is 500 and they are -0.256 and 0.254.
  t.aMin = Fix16(-static_cast<double>(o.aOffset) / aUnit);
  t.aMax = Fix16((255 - static_cast<double>(o.aOffset)) / aUnit);
  t.bMin = Fix16(-static_cast<double>(o.bOffset) / bUnit);
  t.bMax = Fix16((255 - static_cast<double>(o.bOffset)) / bUnit);
  // This pairs with kL: for lRange 100 and lOffset 0, kL is 295.8 and the bias -40.8, so a
  // companded Y of 1.0 gives 255.
  t.lBias = Fix16(o.lOffset - 4080.0 / o.lRange);
  t.white[0] = kXn;
  t.white[1] = kYn;
  t.white[2] = kZn;
  for (int k = 0; k < 9; ++k) t.matrix[k] = kToXyz[k];
  CopyOptions(o, t.options);
  // lRange needs its own test because it does not enter any of the four limits.
  return o.lRange != 0 && t.aMin < 0 && t.aMax > 0 && t.bMin < 0 && t.bMax > 0;
}

void BuildLabDecodeTables(const LabOptions& o, std::int32_t gamma, LabDecodeTables& t) {
  const double exponent = 1.0 / (gamma * 0.01);
  t.lBias = static_cast<float>(Fix16(o.lOffset - 4080.0 / o.lRange));
  // The factor 4096 adds 12 fraction bits, so a 16.16 byte value times this scale comes out of
  // FixMul in the 4.28 that LabFInverse takes.
  t.sL = Fix16(o.lRange / 29580.0 * 4096.0);
  t.sA = Fix16(o.aRange / 127500.0 * 4096.0);
  t.sB = Fix16(o.bRange / 51000.0 * 4096.0);
  t.white[0] = kXn;
  t.white[1] = kYn;
  t.white[2] = kZn;
  for (int k = 0; k < 9; ++k) t.matrix[k] = kToRgb[k];
  CopyOptions(o, t.options);
  for (int r = 0; r < 3; ++r) {
    // LabFInverse yields X and Z relative to white, so the white point is folded into their
    // columns here and costs nothing per pixel.
    t.coefficients[3 * r] = Fix16(kToRgb[3 * r] * kXn / kYn);
    t.coefficients[3 * r + 1] = Fix16(kToRgb[3 * r + 1]);
    t.coefficients[3 * r + 2] = Fix16(kToRgb[3 * r + 2] * kZn / kYn);
  }
  for (int i = 0; i < 255; ++i) {
    // Threshold i is the linear value halfway between output bytes i and i + 1, so the number of
    // thresholds not above a value is its byte. With exponent 2 the first is 1032: 1031 decodes to
    // 0 and 1032 to 1.
    const double v = std::round(std::pow((i + 0.5) / 255.0, exponent) * 268435456.0);
    t.thresholds[i] = v >= 2147483647.0 ? INT32_MAX : static_cast<std::int32_t>(v);
  }
  int count = 0;
  // The 4096 buckets of 2^16 cover 0 to 1.0 in 4.28. The count carries over between buckets
  // because the thresholds ascend.
  for (std::int32_t b = 0; b < 4096; ++b) {
    while (count < 255 && t.thresholds[count] <= (b << 16)) ++count;
    t.bucketCounts[b] = static_cast<std::uint8_t>(count);
  }
  const auto sL = static_cast<std::int32_t>(t.sL), sA = static_cast<std::int32_t>(t.sA);
  const auto sB = static_cast<std::int32_t>(t.sB);
  for (std::int32_t v = 0; v < 256; ++v) {
    // Single precision, since lBias is kept as a float.
    t.mByL[v] = FixMul(TruncFloat(static_cast<float>(v << 16) - t.lBias), sL);
    t.nByA[v] = FixMul(Shl(Sub(v, o.aOffset), 16), sA);
    t.oByB[v] = FixMul(Shl(Sub(v, o.bOffset), 16), sB);
    // Y depends on the L byte alone, so its inverse and three matrix products can be tabulated in
    // full.
    const std::int32_t y = LabFInverse(t.mByL[v]);
    for (int r = 0; r < 3; ++r) t.yTermsByL[v][r] = FixMul(t.coefficients[3 * r + 1], y);
  }
  // A bucket b holds the thresholds counted at b + 1 but not at b.
  t.singleFrom = 0;
  for (std::int32_t b = 0; b < 4096; ++b) {
    const int next = b == 4095 ? 255 : t.bucketCounts[b + 1];
    // The last crowded bucket decides, since LinearToByteFast makes a single comparison from
    // singleFrom on. With exponent 2, bucket 0 holds four thresholds and needs the scan.
    if (next - t.bucketCounts[b] > 1) t.singleFrom = b + 1;
  }
}

Status RgbToLabFixed(const LabEncodeTables& t, const std::uint8_t* source, std::uint8_t* destination,
                     std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                     std::int32_t destinationAlignment, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  const std::int64_t row = 3 * static_cast<std::int64_t>(width);
  const std::int32_t aOffset = t.options[2], bOffset = t.options[4];
  return RunRows(source, row, sourceAlignment, destination, row, destinationAlignment, width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
                     const int r = s[h.r], g = s[h.g], b = s[h.b];
                     const std::int32_t fx = Companded(t, Add(Add(t.t[0][r], t.t[1][g]), t.t[2][b]));
                     const std::int32_t fy = Companded(t, Add(Add(t.t[3][r], t.t[4][g]), t.t[5][b]));
                     const std::int32_t fz = Companded(t, Add(Add(t.t[6][r], t.t[7][g]), t.t[8][b]));
                     std::int32_t da = fx - fy, db = fy - fz;
                     const std::int32_t sa = Scale(da, t.aMin, t.aMax);
                     const std::int32_t sb = Scale(db, t.bMin, t.bMax);
                     if (sa != kOne16 || sb != kOne16) {
                       // Reducing one difference also reduces the other, and each takes the
                       // smaller of its two factors. With sa = 1.0 and sb = 0.75, forA is 0.5 and
                       // forB is 1.0, so da is halved and db is multiplied by 0.75.
                       const std::int32_t forA = Sub(Shl(sb, 1), kOne16);
                       const std::int32_t forB = Add(sa, kOne16) >> 1;
                       da = FixMul(da, sa < forA ? sa : forA);
                       db = FixMul(db, sb < forB ? sb : forB);
                     }
                     const std::int32_t l = Add(Add(FixMul(fy, t.kL), t.lBias), 32768) >> 16;
                     d[0] = LimitByte64(l);
                     // The offset is added in 64 bits so that the sum cannot overflow before it is
                     // limited to a byte.
                     d[1] = LimitByte64(static_cast<std::int64_t>(Add(FixMul(da, t.kA), 32768) >> 16) + aOffset);
                     d[2] = LimitByte64(static_cast<std::int64_t>(Add(FixMul(db, t.kB), 32768) >> 16) + bOffset);
                   }
                 });
}

void LabDecodeRow(const LabDecodeTables& t, const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                  std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  const std::int32_t* c = t.coefficients;
  for (std::int32_t i = 0; i < width; ++i, s += 3, d += 3) {
    const std::int32_t m = t.mByL[s[0]];
    // The signs mirror the encoder, where a comes from fx - fy and b from fy - fz.
    const std::int32_t x = LabFInverse(Add(m, t.nByA[s[1]]));
    const std::int32_t z = LabFInverse(Sub(m, t.oByB[s[2]]));
    const std::int32_t* yTerms = t.yTermsByL[s[0]];
    std::int32_t lin[3];
    for (int r = 0; r < 3; ++r) lin[r] = Add(Add(FixMul(c[3 * r], x), yTerms[r]), FixMul(c[3 * r + 2], z));
    d[h.r] = static_cast<std::uint8_t>(LinearToByteFast(lin[0], t));
    d[h.g] = static_cast<std::uint8_t>(LinearToByteFast(lin[1], t));
    d[h.b] = static_cast<std::uint8_t>(LinearToByteFast(lin[2], t));
  }
}

LabDecodeRowFn LabDecodeRowFor(std::uint32_t features) {
  const platform::RowForm<LabDecodeRowFn> chain[] = {{platform::kCpuAvx2, LabDecodeRowAvx2()}};
  return platform::ChooseRows<LabDecodeRowFn>(features, &LabDecodeRow, chain);
}

namespace {
LabDecodeRowFn ChosenDecodeRow() {
  static const LabDecodeRowFn chosen = LabDecodeRowFor(platform::CpuFeatures());
  return chosen;
}
}  // namespace

Status LabFixedToRgb(const LabDecodeTables& t, const std::uint8_t* source, std::uint8_t* destination,
                     std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                     std::int32_t destinationAlignment, std::int32_t hubRgb) {
  const std::int64_t row = 3 * static_cast<std::int64_t>(width);
  // Fetched once per call, so the row loop does not go back through the static's initialisation
  // check.
  const LabDecodeRowFn rowFn = ChosenDecodeRow();
  return RunRows(source, row, sourceAlignment, destination, row, destinationAlignment, width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(t, s, d, width, hubRgb); });
}

#if !CTKIT_X86
LabDecodeRowFn LabDecodeRowAvx2() { return nullptr; }
#endif

}  // namespace ctkit::color
