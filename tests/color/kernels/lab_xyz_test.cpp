// CIE L*a*b* and XYZ kernels (floating point).
#include <gtest/gtest.h>

#include "color/kernels/kernels.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {
using Px = std::array<std::uint8_t, 3>;
Px ToLab(Px rgb, std::int32_t hub = 1) {
  Px out{};
  EXPECT_EQ(cc::RgbToLab(rgb.data(), out.data(), 1, 1, 0, 0, hub), CT_OK);
  return out;
}
Px FromLab(Px lab) {
  Px out{};
  EXPECT_EQ(cc::LabToRgb(lab.data(), out.data(), 1, 1, 0, 0, 1), CT_OK);
  return out;
}
Px FromXyz(double x, double y, double z) {
  const double v[3] = {x, y, z};
  Px out{};
  EXPECT_EQ(cc::XyzToRgb(reinterpret_cast<const std::uint8_t*>(v), out.data(), 1, 1, 0, 0, 1), CT_OK);
  return out;
}
}  // namespace

TEST(Lab, KnownValues) {
  EXPECT_EQ(ToLab({255, 255, 255}), (Px{255, 0, 0}));
  EXPECT_EQ(ToLab({0, 0, 0}), (Px{0, 0, 0}));
  EXPECT_EQ(FromLab({0, 0, 0}), (Px{0, 0, 0}));
  // Red has positive a* and b*, stored as signed bytes; blue negative b*.
  const Px red = ToLab({255, 0, 0});
  EXPECT_GT(static_cast<std::int8_t>(red[1]), 60);
  EXPECT_GT(static_cast<std::int8_t>(red[2]), 50);
  EXPECT_LT(static_cast<std::int8_t>(ToLab({0, 0, 255})[2]), -90);
  // Hub order flag 0 reads red from byte 2.
  EXPECT_EQ(ToLab({0, 0, 255}, 0), red);
}

TEST(Lab, SignedChromaBytes) {
  // a = 0x80 is -128: strongly green; a = 0x7F strongly red.
  const Px green = FromLab({128, 0x80, 0});
  const Px red = FromLab({128, 0x7F, 0});
  EXPECT_GT(green[1], green[0]);
  EXPECT_GT(red[0], red[1]);
}

// L* travels as an integer truncated twice (up to two L* units, about six
// levels); dark greys below L* 2 come back black and are left out.
TEST(Lab, GreyRoundTripIsClose) {
  for (int v = 30; v < 256; v += 5) {
    const auto b = static_cast<std::uint8_t>(v);
    const Px back = FromLab(ToLab({b, b, b}));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], v, 6) << v;
  }
}

TEST(Xyz, KnownValues) {
  EXPECT_EQ(FromXyz(1.0, 1.0, 1.0), (Px{254, 255, 255}));
  EXPECT_EQ(FromXyz(0.0, 0.0, 0.0), (Px{0, 0, 0}));
  EXPECT_EQ(FromXyz(-1.0, -1.0, -1.0), (Px{0, 0, 0}));
  EXPECT_EQ(FromXyz(1e300, 0.0, 0.0), (Px{255, 0, 255}));  // limited, never converted out of range
  const Px white{255, 255, 255};
  double xyz[3];
  ASSERT_EQ(cc::RgbToXyz(white.data(), reinterpret_cast<std::uint8_t*>(xyz), 1, 1, 0, 0, 1), CT_OK);
  EXPECT_NEAR(xyz[0], 85.0401, 1e-9);
  EXPECT_NEAR(xyz[1], 96.0867, 1e-9);
  EXPECT_NEAR(xyz[2], 133.0494, 1e-9);
}

TEST(Xyz, RowsCountTwentyFourBytesPerPixel) {
  // Width 3 at alignment 16: XYZ rows of 72 bytes + 8 pad.
  const kt::Bytes rgb = kt::RandomBytes(9 * 2, 3);
  kt::Bytes xyz(80 * 2, 0xAA);
  ASSERT_EQ(cc::RgbToXyz(rgb.data(), xyz.data(), 3, 2, 0, 16, 1), CT_OK);
  for (int p = 72; p < 80; ++p) EXPECT_EQ(xyz[p], 0xAA);
  double second[3];
  std::memcpy(second, &xyz[80], sizeof second);
  EXPECT_NEAR(second[0], 25.9232 * rgb[9] / 255.0 + 36.136 * rgb[10] / 255.0 + 22.9809 * rgb[11] / 255.0, 1e-9);
}
