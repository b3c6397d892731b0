/*
 * Turns rows into the 3-byte layouts its functions name and rounds resolutions to whole numbers;
 * widths count pixels, so an output row needs 3 × width bytes.
 */
#include "io/samples.h"

#include <algorithm>
#include <cmath>

#include "io/row_swap.h"

namespace ctconv {

std::int32_t RoundResolution(double ppi) {
  // NaN fails both comparisons, so the negated test turns it into 0 as well, and the upper bound
  // keeps the sum below 2^31 for the cast.
  if (!(ppi >= 0.5 && ppi < 2147483647.5)) return 0;
  return static_cast<std::int32_t>(std::floor(ppi + 0.5));
}

void NativeToBgr(const ImageInfo& info, const std::uint8_t* native, std::uint8_t* bgr) {
  const auto width = static_cast<std::size_t>(info.width);
  switch (info.kind) {
    case PixelKind::kRgb:
      SwapRedBlue(native, bgr, width);
      return;
    case PixelKind::kGrey:
      GreyToRgb(native, bgr, width);  // equal samples: the order does not matter
      return;
    case PixelKind::kPalette:
      for (std::size_t k = 0; k < width; ++k) {
        const int index = native[k];
        const bool inside = index < info.paletteSize;
        // The palette holds R, G, B, hence offset 2 first; an index beyond paletteSize gives
        // black.
        bgr[3 * k] = inside ? info.palette[3 * index + 2] : 0;
        bgr[3 * k + 1] = inside ? info.palette[3 * index + 1] : 0;
        bgr[3 * k + 2] = inside ? info.palette[3 * index] : 0;
      }
      return;
    case PixelKind::kCmyk:
      // CMYK reaches RGB only through profiles (kinds.cpp), never here.
      std::fill(bgr, bgr + 3 * width, std::uint8_t{0});
      return;
  }
}

void SwapRedBlue(const std::uint8_t* in, std::uint8_t* out, std::size_t width) {
  ChosenSwapRedBlue()(in, out, width);
}

void GreyToRgb(const std::uint8_t* grey, std::uint8_t* rgb, std::size_t width) {
  for (std::size_t k = 0; k < width; ++k) {
    rgb[3 * k] = rgb[3 * k + 1] = rgb[3 * k + 2] = grey[k];
  }
}

}  // namespace ctconv
