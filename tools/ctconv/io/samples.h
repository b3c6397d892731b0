// Sample arithmetic shared by the formats: reducing samples to 8 bits and
// rearranging rows between the readers' layouts and the filter's B, G, R.
#ifndef CTCONV_SAMPLES_H
#define CTCONV_SAMPLES_H

#include <cstddef>
#include <cstdint>

#include "image.h"

namespace ctconv {

// A sample of 0..maxValue as 8 bits: round(value × 255 ÷ maxValue), halves
// rounding up, in integers. 16-bit samples use maxValue 65535; for an odd
// maxValue no value lies exactly halfway. `value` must not exceed maxValue.
constexpr std::uint8_t ReduceSample(std::uint32_t value, std::uint32_t maxValue) {
  const std::uint64_t scaled = 2ull * value * 255u + maxValue;
  return static_cast<std::uint8_t>(scaled / (2ull * maxValue));
}

// Pixels per inch as pixels per metre: ppi ÷ 0.0254, rounded, halves up.
constexpr std::uint64_t PixelsPerMetre(std::int32_t ppi) {
  return (static_cast<std::uint64_t>(ppi) * 10000u + 127u) / 254u;
}
// Pixels per metre as pixels per inch: ppm × 0.0254, rounded, halves up.
constexpr std::int32_t PixelsPerInchFromMetre(std::uint32_t ppm) {
  return static_cast<std::int32_t>((static_cast<std::uint64_t>(ppm) * 254u + 5000u) / 10000u);
}
// A real resolution rounded to whole pixels per inch (halves up); 0 when it
// is not a number, below 0.5 or beyond 32 bits.
std::int32_t RoundResolution(double ppi);

// A reader's row (grey, palette indexes or R, G, B) as B, G, R.
void NativeToBgr(const ImageInfo& info, const std::uint8_t* native, std::uint8_t* bgr);
// B, G, R to R, G, B (also in place), by the fastest version of row_swap.h.
void SwapRedBlue(const std::uint8_t* in, std::uint8_t* out, std::size_t width);
// Grey to R, G, B.
void GreyToRgb(const std::uint8_t* grey, std::uint8_t* rgb, std::size_t width);

}  // namespace ctconv

#endif
