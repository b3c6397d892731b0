// The fixed-point L*a*b* path.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "color/kernels/kernels.h"
#include "color/kernels/lab_fixed.h"
#include "platform/platform.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

using Px = std::array<std::uint8_t, 3>;
// With these options a chroma byte of 128 is neutral, as the known grey pixels below show.
constexpr LabOptions kDefault{CT_LAB_OPTIONS_SIZE, 0, 0, 100, 128, 255, 128, 255};

// Holds one set of encode and decode tables built from the same options, so that a pixel can go
// through both. The member initialisers run before the constructor body although they stand below
// it, so both pointers are set when the tables are built.
struct Tables {
  explicit Tables(const LabOptions& o = kDefault) {
    // Just the encoder's answer is kept. The decode tables are built even when it is false, so
    // tests should look at usable before they rely on Encode.
    usable = cc::BuildLabEncodeTables(o, 45, *encode);
    cc::BuildLabDecodeTables(o, 45, *decode);
  }
  std::unique_ptr<cc::LabEncodeTables> encode = std::make_unique<cc::LabEncodeTables>();
  std::unique_ptr<cc::LabDecodeTables> decode = std::make_unique<cc::LabDecodeTables>();
  bool usable = false;
  // A hub of 1 reads the pixel as RGB and 0 as BGR; the result is in L, a, b order either way.
  Px Encode(Px rgb, std::int32_t hub = 1) const {
    Px out{};
    EXPECT_EQ(cc::RgbToLabFixed(*encode, rgb.data(), out.data(), 1, 1, 0, 0, hub), CT_OK);
    return out;
  }
  Px Decode(Px lab) const {
    Px out{};
    EXPECT_EQ(cc::LabFixedToRgb(*decode, lab.data(), out.data(), 1, 1, 0, 0, 1), CT_OK);
    return out;
  }
};

}  // namespace

TEST(LabFixed, TableFigures) {
  const Tables t;
  ASSERT_TRUE(t.usable);
  EXPECT_EQ(t.encode->kL, 19385549);
  EXPECT_EQ(t.encode->lBias, -2673869);
  EXPECT_EQ(t.encode->f[0], 9039);
  // The decoder keeps the same bias as a float. It is below 2^24 in size, so the float holds it
  // exactly.
  EXPECT_EQ(t.decode->lBias, -2673869.0f);
  // Each row of T sums to about 1.0 at white (the matrix rows and the white
  // point agree to 0.1 %).
  for (int row = 0; row < 3; ++row) {
    // Entry 255 of each table is the share of a full channel, and 65536 stands for 1.0.
    const std::int32_t sum = t.encode->t[3 * row][255] + t.encode->t[3 * row + 1][255] + t.encode->t[3 * row + 2][255];
    EXPECT_NEAR(sum, 65536, 70) << row;
  }
}

// FixMul from the halves of its operands, as the fixed-point format defines it.
std::int32_t FixMulByHalves(std::int32_t a, std::int32_t b) {
  // Each operand is split into a signed high half and an unsigned low half. The sums are unsigned
  // so that overflow wraps in a defined way, and the low product with its rounding term still fits
  // in 32 bits. For 32768 and 3 the high halves are 0 and (98304 + 32768) >> 16 gives 2.
  const std::uint32_t ah = static_cast<std::uint32_t>(a >> 16), bh = static_cast<std::uint32_t>(b >> 16);
  const std::uint32_t al = static_cast<std::uint32_t>(a) & 0xFFFFu, bl = static_cast<std::uint32_t>(b) & 0xFFFFu;
  return static_cast<std::int32_t>(((al * bl + 32768u) >> 16) + al * bh + bl * ah + ((ah * bh) << 16));
}

TEST(LabFixed, FixMulEqualsTheProductOfHalves) {
  std::mt19937 rng(41);
  // These pairs reach the sign changes, the rounding point and products too large for the result,
  // where both versions must wrap alike. INT32_MIN times itself, for example, leaves 0.
  const std::int32_t edges[] = {0, 1, -1, 65535, 65536, -65536, 32768, INT32_MAX, INT32_MIN};
  for (std::int32_t a : edges) {
    for (std::int32_t b : edges) ASSERT_EQ(cc::FixMul(a, b), FixMulByHalves(a, b)) << a << " " << b;
  }
  for (int i = 0; i < 2000000; ++i) {
    const auto a = static_cast<std::int32_t>(rng()), b = static_cast<std::int32_t>(rng());
    ASSERT_EQ(cc::FixMul(a, b), FixMulByHalves(a, b)) << a << " " << b;
  }
}

TEST(LabFixed, Helpers) {
  EXPECT_EQ(cc::FixMul(65536, 12345), 12345);
  EXPECT_EQ(cc::FixMul(-65536, 65536), -65536);
  EXPECT_EQ(cc::FixMul(32768, 3), 2);  // 1.5 rounded up
  // In 16.16 this is -2.0 times -1.5, which is 3.0.
  EXPECT_EQ(cc::FixMul(-131072, -98304), 196608);
  EXPECT_EQ(cc::LabFInverse(268435456), 268435456);
  EXPECT_EQ(cc::LabFInverse(0), 0);
  EXPECT_EQ(cc::LabFInverse(-5), 0);
  EXPECT_EQ(cc::LabFInverse(300000000), 268435456);  // limited to 1.0

  const Tables t;
  // The thresholds rise, and the byte for a value is the number of thresholds at or below it.
  const std::int32_t* th = t.decode->thresholds;
  EXPECT_EQ(cc::LinearToByte(th[0] - 1, th), 0);
  EXPECT_EQ(cc::LinearToByte(INT32_MIN, th), 0);
  EXPECT_EQ(cc::LinearToByte(th[254], th), 255);
  EXPECT_EQ(cc::LinearToByte(INT32_MAX, th), 255);
  // Each threshold is tried from both sides, so an entry compared with the wrong strictness shows
  // up at once.
  for (int i = 0; i < 255; ++i) {
    EXPECT_EQ(cc::LinearToByte(th[i], th), i + 1) << i;
    EXPECT_EQ(cc::LinearToByte(th[i] - 1, th), i) << i;
  }
}

// The decoder's bucket search gives the halving search's count everywhere.
TEST(LabFixed, FastSearchMatchesTheHalvingSearch) {
  const Tables t;
  const std::int32_t* th = t.decode->thresholds;
  std::vector<std::int32_t> values = {INT32_MIN, -1, 0, 1, 268435455, 268435456, INT32_MAX};
  for (int i = 0; i < 255; ++i) {
    // Two steps to each side of every threshold, where a bucket with a wrong starting count would
    // first differ.
    for (int d = -2; d <= 2; ++d) values.push_back(th[i] + d);
  }
  // Every multiple of 65536 from 0 up to just below 1.0, which is 2^28 in this format. The random
  // values after it reach from -1000 to beyond 1.0.
  for (std::int32_t b = 0; b < 4096; ++b) values.push_back(b << 16);
  std::mt19937 rng(31);
  for (int i = 0; i < 1000000; ++i) values.push_back(static_cast<std::int32_t>(rng() % 300000000u) - 1000);
  for (std::int32_t v : values) ASSERT_EQ(cc::LinearToByteFast(v, *t.decode), cc::LinearToByte(v, th)) << v;
}

// The decoder and encoder step by step as the fixed-point format defines
// them, on the record's own figures; the kernels' table-driven shortcuts must
// give the same bytes for every input.
std::int32_t LabFInverseByBranch(std::int32_t u) {
  std::int32_t r;
  // Small values take the straight line and larger ones the cube. At 0 the line gives a negative
  // result, which the last statement turns into 0.
  if (u <= 55536611) {
    r = FixMulByHalves(static_cast<std::int32_t>(static_cast<std::uint32_t>(u) - 37025548u) >> 6, 538650);
  } else {
    // Dropping 8 bits with rounding leaves 20 fractional bits. Each FixMul takes away 16, so the
    // square has 24 and the cube 28 again. For 1.0, c is 2^20, its square 2^24 and the cube 2^28,
    // the value that went in.
    const std::int32_t c = static_cast<std::int32_t>(static_cast<std::uint32_t>(u) + 128u) >> 8;
    r = FixMulByHalves(c, FixMulByHalves(c, c));
  }
  return r < 0 ? 0 : (r > 268435456 ? 268435456 : r);
}

int CountByHalving(std::int32_t v, const std::int32_t* t) {
  // The steps 64 to 1 add up to 127, so the index stays within 0 to 254 whatever the value. The
  // last comparison settles between index and index + 1, which gives the full range of 0 to 255.
  // The thresholds must be in rising order.
  int index = 127;
  for (int step = 64; step >= 1; step >>= 1) index = v < t[index] ? index - step : index + step;
  return v < t[index] ? index : index + 1;
}

Px DecodeStepByStep(const cc::LabDecodeTables& t, Px lab) {
  const std::int32_t aOffset = t.options[2], bOffset = t.options[4];
  // This has to be done in float. At L = 255 the exact result is 19385549, above 2^24, where
  // floats lie 2 apart, so it is rounded; integer arithmetic would give other bits than the format
  // does.
  const float lf = static_cast<float>(lab[0] << 16) - t.lBias;
  const std::int32_t m = FixMulByHalves(static_cast<std::int32_t>(lf), static_cast<std::int32_t>(t.sL));
  // The difference can be negative, so it is multiplied by 65536 and not shifted. The scale loses
  // its fraction in the cast before the product is formed.
  const std::int32_t n = FixMulByHalves((lab[1] - aOffset) * 65536, static_cast<std::int32_t>(t.sA));
  const std::int32_t o = FixMulByHalves((lab[2] - bOffset) * 65536, static_cast<std::int32_t>(t.sB));
  // L alone gives the middle value, while a is added for the first and b subtracted for the third.
  // Each goes through the inverse curve separately.
  const std::int32_t xyz[3] = {LabFInverseByBranch(m + n), LabFInverseByBranch(m), LabFInverseByBranch(m - o)};
  Px out{};
  for (int r = 0; r < 3; ++r) {
    std::int32_t lin = 0;
    for (int k = 0; k < 3; ++k) {
      // Added as unsigned so that a sum out of range wraps instead of being undefined. The
      // rounding happens once for each product, so the products may not be merged.
      lin = static_cast<std::int32_t>(static_cast<std::uint32_t>(lin) +
                                      static_cast<std::uint32_t>(FixMulByHalves(t.coefficients[3 * r + k], xyz[k])));
    }
    out[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(CountByHalving(lin, t.thresholds));
  }
  return out;
}

TEST(LabFixed, DecoderMatchesTheStepsOverAllInputs) {
  const Tables t;
  const kt::Bytes all = kt::AllRgb();
  kt::Bytes out(all.size());
  // 4096 by 4096 is 2^24 pixels, one for each possible triple of bytes. The table of all RGB
  // triples serves as Lab input here.
  ASSERT_EQ(cc::LabFixedToRgb(*t.decode, all.data(), out.data(), 4096, 4096, 0, 0, 1), CT_OK);
  for (std::size_t i = 0; i < all.size(); i += 3) {
    const Px want = DecodeStepByStep(*t.decode, {all[i], all[i + 1], all[i + 2]});
    ASSERT_TRUE(out[i] == want[0] && out[i + 1] == want[1] && out[i + 2] == want[2])
        << int(all[i]) << "," << int(all[i + 1]) << "," << int(all[i + 2]);
  }
}

TEST(LabFixed, KnownPixels) {
  const Tables t;
  EXPECT_EQ(t.Encode({255, 255, 255}), (Px{255, 128, 128}));
  EXPECT_EQ(t.Encode({0, 0, 0}), (Px{0, 128, 128}));
  EXPECT_EQ(t.Decode({0, 128, 128}), (Px{0, 0, 0}));
  const Px white = t.Decode({255, 128, 128});
  // White need not come back exactly, as the fixed-point steps may lose one level.
  for (auto c : white) EXPECT_GE(c, 254);
  // RGB and BGR buffers with the same colours encode alike.
  EXPECT_EQ(t.Encode({200, 30, 90}), t.Encode({90, 30, 200}, 0));
}

TEST(LabFixed, AgreesWithTheFloatingPointKernel) {
  // Same L scale; a and b are offset by 128 here and signed bytes there.
  const Tables t;
  const kt::Bytes rgb = kt::RandomBytes(3 * 2000, 21);
  for (int i = 0; i < 2000; ++i) {
    const Px px{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    Px ref{};
    ASSERT_EQ(cc::RgbToLab(px.data(), ref.data(), 1, 1, 0, 0, 1), CT_OK);
    const Px fixed = t.Encode(px);
    EXPECT_NEAR(fixed[0], ref[0], 3) << i;
    // The two encodings of chroma are brought to the same signed scale first: an a* of -10 is 118
    // in the fixed form and 246 as the signed byte.
    EXPECT_NEAR(fixed[1] - 128, static_cast<std::int8_t>(ref[1]), 3) << i;
    EXPECT_NEAR(fixed[2] - 128, static_cast<std::int8_t>(ref[2]), 3) << i;
  }
}

// Away from black (where the 4.28 steps are coarse against the gamma) and
// within the encodable chroma, decoding inverts encoding within a few levels.
TEST(LabFixed, RoundTripIsClose) {
  const Tables t;
  int worst = 0;
  // Sixteen values a channel, from 48 to 243, make 4096 colours. The largest error is collected
  // and checked once after the loops.
  for (int r = 48; r < 256; r += 13) {
    for (int g = 48; g < 256; g += 13) {
      for (int b = 48; b < 256; b += 13) {
        const Px px{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
        const Px back = t.Decode(t.Encode(px));
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(back[c] - px[c]));
      }
    }
  }
  EXPECT_LE(worst, 6);
}

TEST(LabFixed, OutOfRangeChromaIsPulledToNeutral) {
  // a* limited to +-50: pure red's a* (about 80) and green's (about -86) do
  // not fit. a is scaled to the edge of its range and b is pulled along by
  // (sa + 1) / 2.
  const LabOptions narrowA{CT_LAB_OPTIONS_SIZE, 0, 0, 100, 128, 100, 128, 255};
  // The second set keeps the full range and shows what b would be without the limit on a.
  const Tables t(narrowA), wide;
  ASSERT_TRUE(t.usable);
  const Px red = t.Encode({255, 0, 0}), redWide = wide.Encode({255, 0, 0});
  // A range of 100 over 255 steps gives 2.55 steps a unit, so red's a* of about 80 would need 128
  // + 204 = 332 and is held at the top. Green's would fall below 0 and is held at the bottom.
  EXPECT_GE(red[1], 254);
  // The b of red must shrink yet stay above 128, so the colour is pulled towards neutral without
  // crossing it.
  EXPECT_LT(red[2], redWide[2]);
  EXPECT_GT(red[2], 128);
  const Px green = t.Encode({0, 255, 0});
  EXPECT_LE(green[1], 1);
  // With both limits exceeded, both differences shrink by a common factor.
  const LabOptions narrow{CT_LAB_OPTIONS_SIZE, 0, 0, 100, 128, 100, 128, 100};
  const Px both = Tables(narrow).Encode({255, 0, 0});
  EXPECT_LT(both[1], 255);
  EXPECT_GT(both[1], 128);
}

TEST(LabFixed, UnusableEncodings) {
  const LabOptions cases[] = {
      {CT_LAB_OPTIONS_SIZE, 0, 0, 100, 0, 255, 128, 255},    // aMin = 0
      {CT_LAB_OPTIONS_SIZE, 0, 0, 100, 128, 255, 255, 255},  // bMax = 0
      {CT_LAB_OPTIONS_SIZE, 0, 0, 100, 128, 0, 128, 255},    // zero range
      {CT_LAB_OPTIONS_SIZE, 0, 0, 0, 128, 255, 128, 255},
      {CT_LAB_OPTIONS_SIZE, 0, INT32_MIN, 100, INT32_MIN, 255, INT32_MAX, 255},
  };
  // Both builders run on these options, so the INT32_MIN and INT32_MAX case also sends the largest
  // offsets through their arithmetic.
  for (const auto& o : cases) EXPECT_FALSE(Tables(o).usable);
}

TEST(LabFixed, Avx2RowMatchesTheScalarRowAtAllWidths) {
  const cc::LabDecodeRowFn avx2 = cc::LabDecodeRowAvx2();
  // Two separate conditions: the row may not be there at all, or it may be there while this
  // processor lacks AVX2.
  if (avx2 == nullptr || (ctkit::platform::CpuFeatures() & ctkit::platform::kCpuAvx2) == 0) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  const Tables t;
  // The widths lie below, on and just past multiples of 8; the last is 4111, a long row with 7
  // pixels left over.
  for (std::int32_t width : {1, 7, 8, 9, 16, 8 * 513 + 7}) {
    for (std::int32_t hub : {0, 1}) {
      const kt::Bytes lab = kt::RandomBytes(3 * static_cast<std::size_t>(width), static_cast<std::uint32_t>(width));
      // Each buffer is exactly as long as the row, with no spare bytes after the last pixel for a
      // wide load or store to use.
      kt::Guarded src(lab.size()), a(lab.size()), b(lab.size());
      src.Fill(lab);
      avx2(*t.decode, src.data(), a.data(), width, hub);
      cc::LabDecodeRow(*t.decode, src.data(), b.data(), width, hub);
      ASSERT_EQ(std::memcmp(a.data(), b.data(), lab.size()), 0) << "width " << width << " hub " << hub;
    }
  }
}
