// YUV, YIQ and YCbCr kernels.
#include <gtest/gtest.h>

#include "color/kernels/kernels.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

using Px = std::array<std::uint8_t, 3>;
using Kernel = cc::Status (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t, std::int32_t);

// Runs `k` once on a one-pixel image and returns what it wrote. A status other than CT_OK is
// recorded as a failure but does not stop the caller, which then compares whatever is in `out`,
// all zeros if the kernel wrote nothing.
Px Px1(Kernel k, Px in) {
  Px out{};
  EXPECT_EQ(k(in.data(), out.data(), 1, 1, 0, 0, 1), CT_OK);
  return out;
}

}  // namespace

TEST(Yuv, KnownValues) {
  struct Case {
    const char* what;
    Kernel kernel;
    Px in, out;
  } cases[] = {
      {"blue to YUV", cc::RgbToYuv, {0, 0, 255}, {29, 110, 0}},
      {"white to YUV", cc::RgbToYuv, {255, 255, 255}, {255, 0, 0}},
      {"red to YUV", cc::RgbToYuv, {255, 0, 0}, {76, 0, 157}},
      {"video black", cc::YuvToRgb, {16, 128, 128}, {0, 0, 0}},
      {"video white", cc::YuvToRgb, {235, 128, 128}, {255, 255, 255}},
      {"white to YIQ", cc::RgbToYiq, {255, 255, 255}, {254, 127, 127}},
      {"black to YIQ", cc::RgbToYiq, {0, 0, 0}, {0, 127, 127}},
      {"YIQ zero, absolute values", cc::YiqToRgb, {0, 0, 0}, {228, 127, 59}},
      {"red to YCbCr", cc::RgbToYcbcr, {255, 0, 0}, {76, 213, 127}},
      {"blue to YCbCr", cc::RgbToYcbcr, {0, 0, 255}, {29, 127, 236}},
      {"YCbCr low chroma", cc::YcbcrToRgb, {0, 0x80, 0x80}, {0, 135, 0}},
      {"YCbCr grey", cc::YcbcrToRgb, {77, 0, 0}, {77, 77, 77}},
  };
  // Held until the end of the test, so that the whole table is checked against the scalar code.
  kt::SimdScope scalar(0);
  for (const auto& c : cases) EXPECT_EQ(Px1(c.kernel, c.in), c.out) << c.what;
}

TEST(Yuv, GreyLosesOneLevelOn65Values) {
  int below = 0;
  for (int v = 0; v < 256; ++v) {
    const Px yuv = Px1(cc::RgbToYuv, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                                      static_cast<std::uint8_t>(v)});
    EXPECT_EQ(yuv[1], 0);
    EXPECT_EQ(yuv[2], 0);
    // For v = 0 the second alternative is -1, which no byte equals, so black has to stay 0.
    EXPECT_TRUE(yuv[0] == v || yuv[0] == v - 1);
    below += yuv[0] == v - 1;
  }
  // The exact count pins the kernel's rounding: a result that is closer to v on some greys fails
  // here too.
  EXPECT_EQ(below, 65);
  // Five of the 65 by value, so that a different set of the same size is noticed.
  for (int v : {1, 2, 4, 8, 11}) {
    EXPECT_EQ(Px1(cc::RgbToYuv, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                                 static_cast<std::uint8_t>(v)})[0], v - 1);
  }
}

TEST(Yuv, YiqRoundTripIsClose) {
  // The scalar YIQ pair inverts itself within a couple of levels away from
  // the ends of the range.
  kt::SimdScope scalar(0);
  // v runs from 16 to 233, so green runs the other way from 239 to 22 while blue stays at 128.
  for (int v = 16; v < 240; v += 7) {
    const Px rgb{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), 128};
    const Px back = Px1(cc::YiqToRgb, Px1(cc::RgbToYiq, rgb));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], rgb[c], 3) << v;
  }
}
