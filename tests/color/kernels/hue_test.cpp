// HSV, HLS and HSI kernels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "color/kernels/kernels.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {
using Px = std::array<std::uint8_t, 3>;
using Kernel = cc::Status (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t, std::int32_t);
Px Apply(Kernel k, Px in) {
  Px out{};
  EXPECT_EQ(k(in.data(), out.data(), 1, 1, 0, 0, 1), CT_OK);
  return out;
}
}  // namespace

TEST(Hue, KnownValues) {
  struct Case {
    const char* what;
    Kernel kernel;
    Px in, out;
  } cases[] = {
      {"red to HSV", cc::RgbToHsv, {255, 0, 0}, {0, 255, 255}},
      {"green to HSV", cc::RgbToHsv, {0, 255, 0}, {85, 255, 255}},
      {"blue to HSV", cc::RgbToHsv, {0, 0, 255}, {170, 255, 255}},
      {"magenta to HSV", cc::RgbToHsv, {255, 0, 255}, {212, 255, 255}},
      {"grey to HSV", cc::RgbToHsv, {90, 90, 90}, {0, 0, 90}},
      {"HSV hue 255 is 0 degrees", cc::HsvToRgb, {255, 255, 255}, {255, 0, 0}},
      {"HSV green", cc::HsvToRgb, {85, 255, 255}, {0, 255, 0}},
      {"grey to HLS", cc::RgbToHls, {128, 128, 128}, {0, 128, 0}},
      {"red to HLS", cc::RgbToHls, {255, 0, 0}, {0, 127, 255}},
      {"HLS grey", cc::HlsToRgb, {0, 128, 0}, {128, 128, 128}},
      {"HLS white", cc::HlsToRgb, {0, 255, 255}, {255, 255, 255}},
      {"black to HSI", cc::RgbToHsi, {0, 0, 0}, {0, 255, 0}},
      {"white to HSI", cc::RgbToHsi, {255, 255, 255}, {255, 255, 0}},
      {"HSI grey", cc::HsiToRgb, {77, 200, 0}, {77, 77, 77}},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(c.kernel, c.in), c.out) << c.what;
}

// The hue byte holds 1.41 degrees per step and the sector arithmetic
// truncates: a few levels are lost, a wrong sector would lose a hundred.
TEST(Hue, HsvRoundTripIsClose) {
  for (int r = 0; r < 256; r += 15) {
    for (int g = 0; g < 256; g += 15) {
      for (int b = 0; b < 256; b += 15) {
        const Px rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
        const Px back = Apply(cc::HsvToRgb, Apply(cc::RgbToHsv, rgb));
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(back[c], rgb[c], 10) << r << "," << g << "," << b;
      }
    }
  }
}

TEST(Hue, HlsGreyRoundTripAndRowPositions) {
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    EXPECT_EQ(Apply(cc::HlsToRgb, Apply(cc::RgbToHls, {b, b, b})), (Px{b, b, b})) << v;
  }
  // A row mixing grey and coloured pixels keeps every pixel in its place.
  const kt::Bytes row = {50, 50, 50, 255, 0, 0, 200, 200, 200, 0, 0, 255};
  kt::Bytes hls(12), back(12);
  ASSERT_EQ(cc::RgbToHls(row.data(), hls.data(), 4, 1, 0, 0, 1), CT_OK);
  ASSERT_EQ(cc::HlsToRgb(hls.data(), back.data(), 4, 1, 0, 0, 1), CT_OK);
  EXPECT_EQ((kt::Bytes(back.begin(), back.begin() + 3)), (kt::Bytes{50, 50, 50}));
  EXPECT_EQ((kt::Bytes(back.begin() + 6, back.begin() + 9)), (kt::Bytes{200, 200, 200}));
  EXPECT_GT(back[3], 200);
  EXPECT_GT(back[11], 200);
}

// The HSI hue is stored in the unit HsiToRgb reads; colours of its first
// sector (blue lowest, red at least green) come back within a few levels.
TEST(Hue, HsiFirstSectorRoundTrip) {
  int checked = 0;
  for (int r = 30; r < 256; r += 9) {
    for (int g = 0; g <= r; g += 9) {
      for (int b = 0; b < g; b += 9) {
        const Px rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
        const Px hsi = Apply(cc::RgbToHsi, rgb);
        const Px back = Apply(cc::HsiToRgb, hsi);
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(back[c], rgb[c], 4) << r << "," << g << "," << b;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000);
}
