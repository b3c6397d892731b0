// CMY and CMYK kernels.
#include <gtest/gtest.h>

#include "color/kernels/kernels.h"
#include "color/kernels/packed.h"
#include "color/kernels/pixel.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

std::array<std::uint8_t, 4> ToCmyk(std::array<std::uint8_t, 3> rgb, std::int32_t ratio, std::int32_t hub = 1) {
  std::array<std::uint8_t, 4> out{};
  EXPECT_EQ(cc::RgbToCmyk(rgb.data(), out.data(), 1, 1, 0, 0, ratio, hub), CT_OK);
  return out;
}
std::array<std::uint8_t, 3> FromCmyk(std::array<std::uint8_t, 4> cmyk, std::int32_t ratio, std::int32_t hub = 1) {
  std::array<std::uint8_t, 3> out{};
  EXPECT_EQ(cc::CmykToRgb(cmyk.data(), out.data(), 1, 1, 0, 0, ratio, hub), CT_OK);
  return out;
}

}  // namespace

TEST(Cmyk, KnownValues) {
  using A4 = std::array<std::uint8_t, 4>;
  using A3 = std::array<std::uint8_t, 3>;
  EXPECT_EQ(ToCmyk({255, 255, 255}, 175), (A4{0, 0, 0, 0}));
  EXPECT_EQ(ToCmyk({0, 0, 0}, 175), (A4{255, 255, 255, 44}));
  // Ratio 1000: p = 1, g = 1; black gets u = 255 and K = 255.
  EXPECT_EQ(ToCmyk({0, 0, 0}, 1000), (A4{0, 0, 0, 255}));
  // Saturated red at ratio 1000: lo = 0, so u = 0 and K = 0.
  EXPECT_EQ(ToCmyk({255, 0, 0}, 1000), (A4{0, 255, 255, 0}));
  // Flag 0: C comes from byte 2.
  EXPECT_EQ(ToCmyk({0, 0, 255}, 175, 0), (A4{0, 255, 255, 0}));

  kt::SimdScope scalar(0);
  EXPECT_EQ(FromCmyk({0, 0, 0, 255}, 175), (A3{255, 255, 255}));  // S = 0
  // Ratio 1000 (S = 256) on a neutral: a = K × 256 is limited by the headroom.
  EXPECT_EQ(FromCmyk({10, 10, 10, 1}, 1000), (A3{0, 0, 0}));
  EXPECT_EQ(FromCmyk({10, 10, 10, 0}, 1000), (A3{245, 245, 245}));
  // Flag 0: R is stored at byte 2.
  EXPECT_EQ(FromCmyk({0, 255, 255, 0}, 175, 0), (A3{0, 0, 255}));
}

TEST(Cmyk, BlackWeightTableFadesWithSpread) {
  EXPECT_EQ(cc::kBlackWeightTable[255], 256);  // neutral: all of K
  EXPECT_EQ(cc::kBlackWeightTable[0], 0);      // fully saturated: none
  for (int i = 1; i < 256; ++i) EXPECT_GE(cc::kBlackWeightTable[i], cc::kBlackWeightTable[i - 1]);
  // Ratio 250 gives S = 1, so a = t: the K weighed by the table comes back.
  kt::SimdScope scalar(0);
  using A3 = std::array<std::uint8_t, 3>;
  EXPECT_EQ(FromCmyk({100, 100, 100, 80}, 250), (A3{75, 75, 75}));   // all of K
  EXPECT_EQ(FromCmyk({100, 100, 200, 80}, 250), (A3{126, 126, 26}));  // weight 95: 29 of 80
  EXPECT_EQ(FromCmyk({0, 0, 255, 200}, 250), (A3{255, 255, 0}));      // none
}

TEST(Cmyk, HugeRatiosWrapWithoutUndefinedBehaviour) {
  // g = p^5 and S = 256 p^4 are far out of range: the stored bytes wrap
  // (RgbToCmyk) or are limited by the headroom (CmykToRgb).
  for (std::int32_t ratio : {5000, 100000, INT32_MAX, INT32_MIN, -1000}) {
    const auto cmyk = ToCmyk({40, 80, 120}, ratio);
    EXPECT_EQ(cmyk[3], static_cast<std::uint8_t>(cc::TruncWrap32(ratio * 0.001 * 135)));
    for (int simd : {0, 2}) {
      kt::SimdScope scope(simd);
      const auto rgb = FromCmyk({40, 80, 120, 200}, ratio);
      // One amount of black l = R + C = G + M = B + Y, never past the
      // headroom: no channel wraps.
      EXPECT_EQ(rgb[0] + 40, rgb[1] + 80) << ratio << " simd " << simd;
      EXPECT_EQ(rgb[1] + 80, rgb[2] + 120) << ratio << " simd " << simd;
    }
  }
}

TEST(Cmy, RoundTripWithAndWithoutPackedPath) {
  for (int simd : {0, 2}) {
    kt::SimdScope scope(simd);
    for (std::int32_t width : {1, 7, 8, 9, 8 * 37 + 5}) {
      for (std::int32_t hub : {0, 1}) {
        const kt::Bytes rgb = kt::RandomBytes(3 * width * 3, static_cast<std::uint32_t>(width));
        kt::Bytes cmy(rgb.size()), back(rgb.size());
        ASSERT_EQ(cc::RgbToCmy(rgb.data(), cmy.data(), width, 3, 0, 0, hub), CT_OK);
        EXPECT_EQ(cmy[0], 255 - rgb[hub ? 0 : 2]);
        ASSERT_EQ(cc::CmyToRgb(cmy.data(), back.data(), width, 3, 0, 0, hub), CT_OK);
        EXPECT_EQ(back, rgb) << "width " << width << " simd " << simd << " hub " << hub;
      }
    }
  }
}

TEST(Cmyk, PackedPathFollowsItsOwnFormulaOnWholeGroups) {
  // With S = 0 (ratio 175) both formulas are the plain complement.
  const kt::Bytes cmyk = kt::RandomBytes(4 * 19, 5);
  kt::Bytes scalar(3 * 19), packed(3 * 19);
  {
    kt::SimdScope s(0);
    cc::CmykToRgb(cmyk.data(), scalar.data(), 19, 1, 0, 0, 175, 1);
  }
  {
    kt::SimdScope s(2);
    cc::CmykToRgb(cmyk.data(), packed.data(), 19, 1, 0, 0, 175, 1);
  }
  EXPECT_EQ(scalar, packed);
  // At ratio 1000 (S = 256) a neutral with K = 255 gives t × S = 65280:
  // the scalar path limits it to the headroom (black); the packed path's
  // 16-bit product is -256, below the headroom, so l = 511 and the channels
  // saturate to 255. The ninth pixel is the scalar tail.
  kt::Bytes row(4 * 9), outScalar(27), outPacked(27);
  for (int i = 0; i < 9; ++i) {
    const std::uint8_t px[4] = {10, 10, 10, 255};
    std::memcpy(&row[4 * i], px, 4);
  }
  {
    kt::SimdScope s(0);
    cc::CmykToRgb(row.data(), outScalar.data(), 9, 1, 0, 0, 1000, 1);
  }
  {
    kt::SimdScope s(2);
    cc::CmykToRgb(row.data(), outPacked.data(), 9, 1, 0, 0, 1000, 1);
  }
  EXPECT_EQ(outScalar, kt::Bytes(27, 0));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(outPacked[i], 255) << i;
  for (int i = 24; i < 27; ++i) EXPECT_EQ(outPacked[i], 0) << i;
}
