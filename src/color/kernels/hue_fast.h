// Faster rows of the HSV and HLS kernels. Each gives the same bytes as the
// kernel's scalar row; the choice is made once from the processor's
// features.
#pragma once

#include <cstdint>

namespace ctkit::color {

// One row of `width` three-byte pixels; `hubRgb` is the hub order flag.
using HueRowFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                          std::int32_t hubRgb);

// The scalar rows (the kernels' own formulas).
void RgbToHsvRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void HsvToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void RgbToHlsRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void HlsToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);

// AVX2 rows, 8 pixels per step with the scalar row on the tail; null where
// not built.
struct HueRows {
  HueRowFn rgbToHsv, hsvToRgb, rgbToHls, hlsToRgb;
};
const HueRows* HueRowsAvx2();

// The rows for a feature mask, and those chosen once for this processor.
const HueRows& HueRowsFor(std::uint32_t features);
const HueRows& ChosenHueRows();

}  // namespace ctkit::color
