// The faster HSV and HLS rows against the scalar rows they stand for, byte
// for byte over every three-byte input, on buffers that end against an
// inaccessible page.
#include <gtest/gtest.h>

#include <cstring>

#include "color/kernels/hue_fast.h"
#include "color/kernels/kernels.h"
#include "platform/platform.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

// The fast row with the hub order `hub` against `expected`, the scalar
// row's output for all of `input`, over every row of `input`. Each pixel
// converts on its own, so one scalar pass serves every width.
void CompareRows(const kt::Bytes& input, std::int32_t width, cc::HueRowFn fast, const kt::Bytes& expected,
                 std::int32_t hub, const char* what) {
  kt::CompareRowsWith(
      input, 3, 3, width, [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { fast(s, d, w, hub); },
      expected, std::string(what) + " hub " + std::to_string(hub));
}

constexpr auto& kWidths = kt::kStepWidths;

bool HaveAvx2() { return (ctkit::platform::CpuFeatures() & ctkit::platform::kCpuAvx2) != 0; }

}  // namespace

TEST(HueFastRows, Avx2RowsMatchScalarRowsOverAllInputs) {
  if (!HaveAvx2() || cc::HueRowsAvx2() == nullptr) GTEST_SKIP() << "no AVX2";
  const cc::HueRows& fast = *cc::HueRowsAvx2();
  struct Case {
    const char* name;
    cc::HueRowFn fast, reference;
  } cases[] = {{"RgbToHsv", fast.rgbToHsv, cc::RgbToHsvRow},
               {"HsvToRgb", fast.hsvToRgb, cc::HsvToRgbRow},
               {"RgbToHls", fast.rgbToHls, cc::RgbToHlsRow},
               {"HlsToRgb", fast.hlsToRgb, cc::HlsToRgbRow}};
  const kt::Bytes all = kt::AllRgb();
  kt::Bytes expected(all.size());
  for (const Case& c : cases) {
    for (std::int32_t hub : {1, 0}) {
      c.reference(all.data(), expected.data(), static_cast<std::int32_t>(all.size() / 3), hub);
      for (std::int32_t width : kWidths) CompareRows(all, width, c.fast, expected, hub, c.name);
    }
  }
}

// The kernels take the chosen rows: AVX2 where the processor has it, and
// the results stay the scalar ones with pads between rows.
TEST(HueFastRows, KernelsUseChosenRowsAndKeepPads) {
  if (HaveAvx2() && cc::HueRowsAvx2() != nullptr) {
    EXPECT_EQ(cc::ChosenHueRows().rgbToHsv, cc::HueRowsAvx2()->rgbToHsv);
    EXPECT_EQ(cc::ChosenHueRows().hlsToRgb, cc::HueRowsAvx2()->hlsToRgb);
  } else {
    EXPECT_EQ(cc::ChosenHueRows().rgbToHsv, &cc::RgbToHsvRow);
  }
  using Kernel = cc::Status (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                                std::int32_t, std::int32_t);
  struct Case {
    Kernel kernel;
    cc::HueRowFn reference;
  } cases[] = {{cc::RgbToHsv, cc::RgbToHsvRow},
               {cc::HsvToRgb, cc::HsvToRgbRow},
               {cc::RgbToHls, cc::RgbToHlsRow},
               {cc::HlsToRgb, cc::HlsToRgbRow}};
  // Width 21: 63-byte rows, padded to 64 on both sides.
  constexpr std::int32_t kWidth = 21, kRows = 5, kStride = 64;
  const kt::Bytes input = kt::RandomBytes(kStride * kRows, 31);
  for (const Case& c : cases) {
    for (std::int32_t hub : {1, 0}) {
      kt::Bytes out(kStride * kRows, 0xA5), expected(kStride * kRows, 0xA5);
      for (std::int32_t y = 0; y < kRows; ++y) {
        c.reference(&input[kStride * y], &expected[kStride * y], kWidth, hub);
      }
      ASSERT_EQ(c.kernel(input.data(), out.data(), kWidth, kRows, 4, 4, hub), CT_OK);
      EXPECT_EQ(out, expected) << "hub " << hub;
    }
  }
}
