// YUV, YIQ and YCbCr kernels. The rows here are the reference; the kernels
// run the rows chosen for this processor (yuv_fast.h).
#include "color/kernels/kernels.h"
#include "color/kernels/packed.h"
#include "color/kernels/pixel.h"
#include "color/kernels/yuv_fast.h"
#include "color/kernels/yuv_formula.h"

namespace ctkit::color {
namespace {

// Converts rows of 3-byte pixels between the RGB hub and YUV, YIQ or YCbCr, one pixel at a time in
// double precision apart from the YUV decoder. The public kernels at the end take a row function
// from ChosenYuvRows and pass it to Run3, which has RunRows apply it to the image rows. The scalar
// rows also finish the tails of the AVX2 rows, so a change to a coefficient, to the order of
// operations or to the rounding must be made in both places.
constexpr double kInv255 = 0.00392156862745098;

// Widened before the multiplication, so a large width cannot overflow 32 bits.
std::int64_t Row3(std::int32_t width) { return 3 * static_cast<std::int64_t>(width); }

// Negative values become their absolute value, values above 255 become 255.
std::uint8_t AbsLimitByte(double v) {
  // Negative results are mirrored, not cut to 0: -10.4 gives 10 and -300 gives 255.
  if (v < 0) v = -v;
  return ClampByte(v);
}

// The common frame of the 3-byte to 3-byte kernels.
Status Run3(CTKIT_KERNEL_ARGS, std::int32_t hubRgb, YuvRow3Fn rowFn) {
  return RunRows(source, Row3(width), sourceAlignment, destination, Row3(width), destinationAlignment,
                 width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(s, d, width, hubRgb); });
}

}  // namespace

void YiqToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
    const double y = s[0] * kInv255;
    // Bytes 0..255 spread over -0.596..0.596 for i and, below, -0.523..0.523 for q, the inverse of
    // the scaling in RgbToYiqRow.
    const double i = s[1] * kInv255 * 1.192 - 0.596;
    const double q = s[2] * kInv255 * 1.046 - 0.523;
    // An all-zero pixel shows the mirroring: i = -0.596 and q = -0.523 make red about -228.1,
    // stored as 228.
    d[h.r] = AbsLimitByte((y + 0.956 * i + 0.621 * q) * 255.0);
    d[h.g] = AbsLimitByte((y - 0.272 * i - 0.647 * q) * 255.0);
    d[h.b] = AbsLimitByte((y - 1.106 * i + 1.703 * q) * 255.0);
  }
}

void YiqToRgbPackedRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  // The portable table is read when the row runs, so kScalarYuvRows can hold this function's
  // address without depending on that table's initialization.
  kPortablePackedRows.yiqToRgb(s, d, width, hubRgb);
}

void RgbToYuvRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
    const double r = s[h.r], g = s[h.g], b = s[h.b];
    d[0] = ClampByte(0.299 * r + 0.587 * g + 0.114 * b);
    // No offset is added to the colour differences, so negative ones are stored as 0: pure red
    // gives U = -37.2, stored as 0, and V = 157.3, stored as 157.
    d[1] = ClampByte(0.434 * b - 0.288 * g - 0.146 * r);
    d[2] = ClampByte(0.617 * r - 0.517 * g - 0.1 * b);
  }
}

void YuvToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  // Turns the run-time flag into a compile-time constant, so the channel positions are fixed
  // inside the loop.
  WithHub(hubRgb, [&](auto order) {
    constexpr HubOrder h = Hub(decltype(order)::value);
    for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) YuvPixelToHub(s[0], s[1], s[2], d, h);
  });
}

void RgbToYiqRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
    const double r = s[h.r] * kInv255, g = s[h.g] * kInv255, b = s[h.b] * kInv255;
    d[0] = ClampByte((0.299 * r + 0.587 * g + 0.114 * b) * 255.0);
    // Adding 0.596 makes the smallest value 0, and 0.8389... is 1 / 1.192, which brings the range
    // to 0..1. Any grey gives 0.5 * 255, truncated to 127; the next line does the same with 0.523
    // and 1 / 1.046.
    d[1] = ClampByte((0.596 * r - 0.275 * g - 0.321 * b + 0.596) * 0.8389261744966443 * 255.0);
    d[2] = ClampByte((0.212 * r - 0.523 * g + 0.311 * b + 0.523) * 0.9560229445506692 * 255.0);
  }
}

void RgbToYcbcrRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
    const double r = s[h.r], g = s[h.g], b = s[h.b];
    d[0] = ClampByte(0.299 * r + 0.587 * g + 0.114 * b);
    // The limits keep the truncated value within a signed byte. Yellow (255, 255, 0) gives -127.5,
    // truncated to -127 and stored as byte 129.
    const double cb = Limit(-0.16874 * r - 0.33126 * g + 0.5 * b, -128.0, 127.0);
    const double cr = Limit(0.5 * r - 0.41869 * g - 0.08131 * b, -128.0, 127.0);
    d[1] = static_cast<std::uint8_t>(static_cast<std::int32_t>(cb));
    d[2] = static_cast<std::uint8_t>(static_cast<std::int32_t>(cr));
  }
}

void YcbcrToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
    const double y = s[0];
    // Reads the byte back as signed, so 129 becomes -127 again.
    const double cb = static_cast<std::int8_t>(s[1]);
    const double cr = static_cast<std::int8_t>(s[2]);
    d[h.r] = ClampByte(y + 1.402 * cr);
    d[h.g] = ClampByte(y - 0.3441363 * cb - 0.71413636 * cr);
    d[h.b] = ClampByte(y + 1.772 * cb);
  }
}

Status RgbToYuv(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ChosenYuvRows().rgbToYuv);
}

Status YuvToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ChosenYuvRows().yuvToRgb);
}

Status RgbToYiq(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ChosenYuvRows().rgbToYiq);
}

// SimdLevel selects the packed formula; either way the fastest row for it.
Status YiqToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  const YuvRows& fast = ChosenYuvRows();
  // This selects a result, not only a speed: for an all-zero pixel the AVX2 packed formula gives
  // green 128 and the double formula 127. The level is read on each call, while the row table
  // stays fixed.
  const YuvRow3Fn rowFn = SimdLevel() != 0 ? fast.yiqToRgbPacked : fast.yiqToRgb;
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb, rowFn);
}

Status RgbToYcbcr(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ChosenYuvRows().rgbToYcbcr);
}

Status YcbcrToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ChosenYuvRows().ycbcrToRgb);
}

}  // namespace ctkit::color
