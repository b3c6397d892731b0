// HSV, HLS (integer) and HSI (floating point) kernels.
#include <cmath>

#include "color/kernels/hue_fast.h"
#include "color/kernels/kernels.h"
#include "color/kernels/pixel.h"
#include "platform/platform.h"

namespace ctkit::color {
namespace {

std::int64_t Row3(std::int32_t width) { return 3 * static_cast<std::int64_t>(width); }

struct Extremes {
  int max, min;
};
Extremes Of(int r, int g, int b) {
  return {r > g ? (r > b ? r : b) : (g > b ? g : b), r < g ? (r < b ? r : b) : (g < b ? g : b)};
}

// Hue is worked out in degrees, then scaled to a byte. Pure blue (0, 0, 255) has delta 255,
// saturation 255 and hue 0 + 240, stored as 240 × 255 / 360 = 170.
void HubPixelToHsv(const std::uint8_t* s, std::uint8_t* d, const HubOrder& h) {
  const int r = s[h.r], g = s[h.g], b = s[h.b];
  const auto [max, min] = Of(r, g, b);
  const int delta = max - min;
  const int sat = max > 0 ? platform::MulDiv(delta, 255, max) : 0;
  int hue = 0;
  // A non-zero saturation implies a non-zero delta, so this also guards the divisions below. Greys
  // keep hue 0. When two channels tie for the maximum, red wins over green and green over blue.
  if (sat != 0) {
    if (r == max) {
      hue = platform::MulDiv(g - b, 60, delta);
    } else if (g == max) {
      hue = platform::MulDiv(b - r, 60, delta) + 120;
    } else {
      hue = platform::MulDiv(r - g, 60, delta) + 240;
    }
  }
  // Only the red branch can go negative, when blue exceeds green; the other offsets are larger
  // than the 60 degrees that can be subtracted.
  if (hue < 0) hue += 360;
  d[0] = static_cast<std::uint8_t>(hue * 255 / 360);
  d[1] = static_cast<std::uint8_t>(sat);
  d[2] = static_cast<std::uint8_t>(max);
}

// Splits the hue into six 60-degree sectors and picks the channels from a table. For bytes (85,
// 255, 255) the angle is 120, so sector 2 and f = 0; p and t are 0 and v is 255, which gives pure
// green.
void HsvPixelToHub(const std::uint8_t* s, std::uint8_t* d, const HubOrder& h) {
  const int hb = s[0], sat = s[1], v = s[2];
  int rgb[3] = {v, v, v};
  if (sat != 0) {
    int deg = hb * 360 / 255;
    // Hue byte 255 gives exactly 360, which would select sector 6, past the end of the six-row
    // table.
    if (deg == 360) deg = 0;
    // m is kept undivided so that p, q and t each truncate only once; 15300 is 60 × 255, the
    // divisors of f and of m combined.
    const int sector = deg / 60, f = deg % 60, m = v * sat;
    const int p = v - m / 255;
    const int q = v - f * m / 15300;
    const int t = v - (60 - f) * m / 15300;
    const int table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int c = 0; c < 3; ++c) rgb[c] = table[sector][c];
  }
  d[h.r] = static_cast<std::uint8_t>(rgb[0]);
  d[h.g] = static_cast<std::uint8_t>(rgb[1]);
  d[h.b] = static_cast<std::uint8_t>(rgb[2]);
}

// Stores hue, lightness, saturation in that order, with a full turn of hue being 255 steps, so
// green starts at 85 and blue at 170.
void HubPixelToHls(const std::uint8_t* s, std::uint8_t* d, const HubOrder& h) {
  const int r = s[h.r], g = s[h.g], b = s[h.b];
  const auto [max, min] = Of(r, g, b);
  const int delta = max - min;
  const unsigned l = static_cast<unsigned>(max + min) >> 1;
  unsigned sat = 0;
  if (delta != 0) {
    // Neither denominator can be zero here, because delta is non-zero, and neither is smaller than
    // delta, so the result stays within 255. For max 200 and min 100, l is 150, the denominator
    // 210 and the saturation 25500 / 210 = 121.
    const unsigned denominator = l <= 127 ? static_cast<unsigned>(max + min)
                                          : static_cast<unsigned>(510 - max - min);
    sat = 255u * static_cast<unsigned>(delta) / denominator;
  }
  int hue = 0;
  if (sat != 0) {
    const int d6 = 6 * delta;
    if (r == max) {
      hue = (g - b) * 255 / d6;
    } else if (g == max) {
      hue = (b - r) * 255 / d6 + 85;
    } else {
      hue = (r - g) * 255 / d6 + 170;
    }
    if (hue < 0) hue += 255;
  }
  d[0] = static_cast<std::uint8_t>(hue);
  d[1] = static_cast<std::uint8_t>(l);
  d[2] = static_cast<std::uint8_t>(sat);
}

// One channel's level at hue position n: a rise from m1, a plateau at m2, a fall, then m1. The
// integer ramps stop just short of the plateau: with m1 = 0 and m2 = 255, n = 42 gives 252 and n =
// 43 gives 255.
int HlsValue(int n, int m1, int m2) {
  if (n <= 42) return m1 + (m2 - m1) * n * 6 / 255;
  if (n <= 127) return m2;
  if (n <= 170) return m1 + 6 * (m2 - m1) * (170 - n) / 255;
  return m1;
}

// Corrects by at most one turn, enough for a hue byte shifted by 85 either way. 255 is left as it
// is, which does no harm because HlsValue returns m1 at both 0 and 255.
int Wrap255(int n) {
  if (n > 255) return n - 255;
  if (n < 0) return n + 255;
  return n;
}

// The three channels read the same curve a third of a turn apart. Pure red is stored as (0, 127,
// 255); here m2 = 127 × 510 / 255 = 254 and m1 = 0, so it comes back as (254, 0, 0), the lost
// level being due to the truncated lightness.
void HlsPixelToHub(const std::uint8_t* s, std::uint8_t* d, const HubOrder& h) {
  const int hue = s[0], l = s[1], sat = s[2];
  const int m2 = l <= 127 ? l * (sat + 255) / 255 : l + sat - l * sat / 255;
  const int m1 = 2 * l - m2;
  int rgb[3] = {l, l, l};
  if (sat != 0) {
    rgb[0] = HlsValue(Wrap255(hue + 85), m1, m2);
    rgb[1] = HlsValue(hue, m1, m2);
    rgb[2] = HlsValue(Wrap255(hue - 85), m1, m2);
  }
  d[h.r] = static_cast<std::uint8_t>(rgb[0]);
  d[h.g] = static_cast<std::uint8_t>(rgb[1]);
  d[h.b] = static_cast<std::uint8_t>(rgb[2]);
}

// The HSI hue. The angle is the usual one of the intensity-saturation-hue
// model: theta = acos(((R - G) + (R - B)) / 2 / sqrt((R - G)^2 + (R - B)(G - B))),
// 0 to pi, measured from red. It is stored in the unit that HsiToRgb reads
// back, pi / 255 per step (theta × 127.5 / (pi / 2), truncated), and
// reflected (255 - h) when B >= G. With that choice HsiToRgb inverts the
// colours of its first sector (blue lowest, red at least green) within a
// few levels; for greys the hue is immaterial. A grey pixel has no angle (the
// ratio is 0 / 0) and its unreflected hue byte is 0.
std::uint8_t HsiHue(int r, int g, int b) {
  const double num = 0.5 * ((r - g) + (r - b));
  const double den = std::sqrt(static_cast<double>((r - g) * (r - g) + (r - b) * (g - b)));
  const double ratio = num / den;
  int hue = 0;
  if (std::isfinite(ratio)) {
    // Rounding can push the ratio slightly beyond 1 or -1, where acos would return NaN.
    const double theta = std::acos(Limit(ratio, -1.0, 1.0));
    hue = static_cast<int>(ClampByte(theta * (255.0 * 0.5) / 1.5707963267948966));
  }
  // A grey pixel also meets this condition, so its stored hue ends up as 255.
  if (b >= g) hue = 255 - hue;
  return static_cast<std::uint8_t>(hue);
}

void HubPixelToHsi(const std::uint8_t* s, std::uint8_t* d, const HubOrder& h) {
  const int r = s[h.r], g = s[h.g], b = s[h.b];
  const float sum = static_cast<float>(r) + static_cast<float>(g) + static_cast<float>(b);
  const auto intensity = static_cast<std::uint8_t>(ClampByte(static_cast<double>(sum * 0.33333334f)));
  const int min = Of(r, g, b).min;
  // 0 / 0 for black: not finite, stored as 0.
  const float sat = (1.0f - static_cast<float>(min) / static_cast<float>(intensity)) * 255.0f;
  d[0] = intensity;
  d[1] = HsiHue(r, g, b);
  // The finite test is needed for more than black: (1, 0, 0) has a mean of 0.33, hence intensity 0
  // and again 0 / 0.
  d[2] = std::isfinite(sat) ? ClampByte(static_cast<double>(sat)) : 0;
}

// Truncation of a channel to a signed 16-bit number (wrapping like the
// integer conversion), then limited to 0..255.
std::int16_t Trunc16(double v) { return static_cast<std::int16_t>(TruncWrap32(v)); }
// The wrap comes before the limit, so 300 becomes 255, but 40000 wraps to -25536 and becomes 0.
std::uint8_t Limit16(std::int32_t v) { return ClampByte(static_cast<std::int32_t>(static_cast<std::int16_t>(v))); }

// Each branch derives two channels from the intensity and takes the third as what remains of three
// times the intensity, so it must be computed last and absorbs the truncation of the other two.
// With saturation 0 the hue has no effect: intensity 100 gives 100, 100 and 300 - 200 = 100.
void HsiPixelToHub(const std::uint8_t* s, std::uint8_t* d, const HubOrder& hub) {
  const double theta = s[1] * 0.012319971190196078;
  const double sat = s[2] * 0.00392156862745098;
  const double i = s[0];
  std::int32_t r = 0, g = 0, b = 0;
  if (theta <= 1.0471975511666667) {
    r = Trunc16(i * (1.0 + sat * std::cos(theta) / std::cos(1.0471975511666667 - theta)));
    b = Trunc16(i * (1.0 - sat));
    g = Trunc16(3.0 * i - (r + b));
  } else if (theta <= 2.0943951023333334) {
    r = Trunc16(i * (1.0 - sat));
    g = Trunc16(i * (1.0 + sat * std::cos(theta) / std::cos(3.1415926535 - theta)));
    b = Trunc16(3.0 * i - (r + g));
  } else {
    g = Trunc16(i * (1.0 - sat));
    b = Trunc16(i * (1.0 + sat * std::cos(theta) / std::cos(2.6179938779166667 - theta)));
    r = Trunc16(3.0 * i - (g + b));
  }
  d[hub.r] = Limit16(r);
  d[hub.g] = Limit16(g);
  d[hub.b] = Limit16(b);
}

// The pixel function is a template argument, so the compiler can inline it in the loop. Every
// pixel function used here reads its three input bytes before writing, which lets a row be
// converted in place.
template <void (*Pixel)(const std::uint8_t*, std::uint8_t*, const HubOrder&)>
void ScalarRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x) Pixel(s + 3 * x, d + 3 * x, h);
}

// Every space in this family takes 3 bytes per pixel, so both sides share one row length. The
// channel order is bound into the row call because RunRows passes only the two pointers.
Status Run3(CTKIT_KERNEL_ARGS, std::int32_t hubRgb, HueRowFn row) {
  return RunRows(source, Row3(width), sourceAlignment, destination, Row3(width), destinationAlignment,
                 width, rows, [&](const std::uint8_t* s, std::uint8_t* d) { row(s, d, width, hubRgb); });
}

}  // namespace

void RgbToHsvRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  ScalarRow<HubPixelToHsv>(s, d, width, hubRgb);
}
void HsvToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  ScalarRow<HsvPixelToHub>(s, d, width, hubRgb);
}
void RgbToHlsRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  ScalarRow<HubPixelToHls>(s, d, width, hubRgb);
}
void HlsToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  ScalarRow<HlsPixelToHub>(s, d, width, hubRgb);
}

// The integer conversions take their row from the chosen set, which may be a faster form than the
// scalar row above.
Status RgbToHsv(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ChosenHueRows().rgbToHsv);
}
Status HsvToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ChosenHueRows().hsvToRgb);
}
Status RgbToHls(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ChosenHueRows().rgbToHls);
}
Status HlsToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ChosenHueRows().hlsToRgb);
}
// Unlike the integer conversions, both HSI directions run the scalar row directly, whatever the
// processor offers.
Status RgbToHsi(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ScalarRow<HubPixelToHsi>);
}
Status HsiToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return Run3(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
              ScalarRow<HsiPixelToHub>);
}

}  // namespace ctkit::color
