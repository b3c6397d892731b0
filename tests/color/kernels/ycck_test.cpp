// YCCK kernels and tables.
#include <gtest/gtest.h>

#include <cmath>

#include "color/kernels/kernels.h"
#include "color/kernels/packed.h"
#include "color/kernels/ycck.h"
#include "ctkit/host.h"
#include "host_diagnostics.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

using Px4 = std::array<std::uint8_t, 4>;
using Px3 = std::array<std::uint8_t, 3>;

// Converts a single pixel with null tables and red first. The status check is an EXPECT because a
// gtest ASSERT returns without a value and cannot be used in a function that returns one.
Px3 ToRgb(Px4 ycck) {
  Px3 out{};
  EXPECT_EQ(cc::YcckToRgb(nullptr, ycck.data(), out.data(), 1, 1, 0, 0, 1), CT_OK);
  return out;
}

}  // namespace

TEST(Ycck, RangeLimitTable) {
  const cc::YcckTables& t = cc::DefaultYcckTables();
  // limit is indexed with negative values too, so it has to point inside its array, with at least
  // 256 entries before it and 640 from it onwards.
  for (int x = -256; x <= 639; ++x) EXPECT_EQ(t.limit[x], x < 0 ? 0 : (x > 255 ? 255 : x)) << x;
  EXPECT_EQ(t.rangeLimit[1408 - 1], 127);
  EXPECT_EQ(t.rangeLimit[1408 - 129], 0);
}

TEST(Ycck, KnownValues) {
  // Chroma of 128 is neutral, so Y alone sets the three inks: Y = 255 means no ink and, with K =
  // 0, white. Y = 0 with K = 255 is black.
  EXPECT_EQ(ToRgb({255, 128, 128, 0}), (Px3{255, 255, 255}));
  EXPECT_EQ(ToRgb({0, 128, 128, 255}), (Px3{0, 0, 0}));
  const Px3 white{255, 255, 255};
  Px4 ycck{};
  ASSERT_EQ(cc::RgbToYcck(nullptr, white.data(), ycck.data(), 1, 1, 0, 0, 1), CT_OK);
  EXPECT_EQ(ycck, (Px4{255, 128, 128, 0}));
  // Red: C = 0 after K = 0; JFIF Y 76.245 -> 76, Cb 84.97 -> 85, and Cr
  // 255.5 stays 255 thanks to the half-less-one rounding term.
  const Px3 red{255, 0, 0};
  ASSERT_EQ(cc::RgbToYcck(nullptr, red.data(), ycck.data(), 1, 1, 0, 0, 1), CT_OK);
  EXPECT_EQ(ycck, (Px4{76, 85, 255, 0}));
}

TEST(Ycck, ForwardTablesRoundTheJfifValues) {
  const cc::YcckTables& t = cc::DefaultYcckTables();
  kt::Bytes cmyk = kt::RandomBytes(4 * 4096, 11), out(4 * 4096);
  // The tables are passed explicitly because CmykToYcck refuses a null record, while RgbToYcck and
  // YcckToRgb accept one.
  ASSERT_EQ(cc::CmykToYcck(&t, cmyk.data(), out.data(), 4096, 1, 0, 0), CT_OK);
  for (int i = 0; i < 4096; ++i) {
    const double r = 255 - cmyk[4 * i], g = 255 - cmyk[4 * i + 1], b = 255 - cmyk[4 * i + 2];
    EXPECT_NEAR(out[4 * i], std::floor(0.299 * r + 0.587 * g + 0.114 * b + 0.5), 1);
    // The clamp is needed for pure blue: 0.5 * 255 + 128.5 = 256, one more than a byte holds.
    EXPECT_NEAR(out[4 * i + 1], std::min(255.0, std::floor(-0.16874 * r - 0.33126 * g + 0.5 * b + 128.5)), 1);
    EXPECT_EQ(out[4 * i + 3], cmyk[4 * i + 3]);
  }
}

TEST(Ycck, BgrAndRgbSourcesAgree) {
  const kt::Bytes rgb = kt::RandomBytes(3 * 20, 12);
  kt::Bytes bgr = rgb;
  // Swapping bytes 0 and 2 of each pixel and passing hub 0 describes the same colours, so the YCCK
  // bytes must be equal.
  for (int i = 0; i < 20; ++i) std::swap(bgr[3 * i], bgr[3 * i + 2]);
  kt::Bytes a(80), b(80);
  ASSERT_EQ(cc::RgbToYcck(nullptr, rgb.data(), a.data(), 20, 1, 0, 0, 1), CT_OK);
  ASSERT_EQ(cc::RgbToYcck(nullptr, bgr.data(), b.data(), 20, 1, 0, 0, 0), CT_OK);
  EXPECT_EQ(a, b);
}

TEST(Ycck, PackedCmykStepDivisionBy256) {
  // (250, 250, 250, 10): MulDiv(250, 10, 255) = 10 gives 5; the packed
  // form's (250 × 10) >> 8 = 9 gives 4. The ninth pixel is the scalar tail.
  kt::Bytes run;
  for (int i = 0; i < 9; ++i) run.insert(run.end(), {250, 250, 250, 10});
  kt::Bytes out(27);
  // Both results fit 255 - (C + K - product): 260 - 10 = 250 leaves 5, and 260 - 9 = 251 leaves 4.
  // Code that changes the step size or the tail moves the pixel where the value switches.
  cc::kPortablePackedRows.cmykRunToRgb(run.data(), out.data(), 9, 1);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], 4) << i;
  for (int i = 24; i < 27; ++i) EXPECT_EQ(out[i], 5) << i;
}

TEST(Ycck, FailuresWriteNothingAndLoseNothing) {
  const kt::Bytes ycck = kt::RandomBytes(4 * 6 * 2, 13);
  const kt::Bytes rgb = kt::RandomBytes(3 * 6 * 2, 14);
  kt::Bytes out(4 * 6 * 2, 0x3C);
  const cc::YcckTables* tables = &cc::DefaultYcckTables();
  EXPECT_EQ(cc::YcckToRgb(tables, nullptr, out.data(), 6, 2, 0, 0, 1), CT_INVALID_ARGUMENT);
  EXPECT_EQ(cc::RgbToYcck(tables, rgb.data(), nullptr, 6, 2, 0, 0, 1), CT_INVALID_ARGUMENT);
  EXPECT_EQ(cc::CmykToYcck(nullptr, ycck.data(), out.data(), 6, 2, 0, 0), CT_INVALID_ARGUMENT);
  // Read after DefaultYcckTables() has run, so a block that call might keep is not mistaken for a
  // leak.
  const std::int64_t live = HostDiagLiveBlocks();
  for (bool forward : {true, false}) {
    HostDiagFailAllocation(1);
    // Tables are supplied, yet both directions still have to allocate, and a failure there must
    // come back as CT_NO_MEMORY. EXPECT lets the loop go on to the reset below; an ASSERT would
    // leave the test with the failure still armed.
    EXPECT_EQ(forward ? cc::RgbToYcck(tables, rgb.data(), out.data(), 6, 2, 0, 0, 1)
                      : cc::YcckToRgb(tables, ycck.data(), out.data(), 6, 2, 0, 0, 1),
              CT_NO_MEMORY);
    HostDiagFailAllocation(0);
  }
  // One look at the end covers each refused call that was given out, since a single written byte
  // would break the 0x3C fill.
  EXPECT_EQ(out, kt::Bytes(48, 0x3C));
  EXPECT_EQ(HostDiagLiveBlocks(), live);
}
