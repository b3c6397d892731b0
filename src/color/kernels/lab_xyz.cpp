// CIE L*a*b* and XYZ kernels (floating point).
#include <cmath>
#include <cstring>

#include "color/kernels/kernels.h"
#include "color/kernels/pixel.h"

namespace ctkit::color {
namespace {

constexpr double kInv255 = 0.00392156862745098;

// Matrix coefficients are the single-precision values of the decimals.
constexpr double F(float v) { return static_cast<double>(v); }

// The two branches meet at the threshold: at t = 0.008856 both give about 0.20689, which is where
// Uncompand switches back.
double Compand(double t) {
  return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.7867 * t + 0.13793103448275862;
}
// Inverse of Compand: 0.12842 is 1 / 7.7867. Inputs below 16/116 give a negative result, which
// LabPixelToHub limits to 0.
double Uncompand(double u) {
  return u > 0.20689 ? u * u * u : (u - 0.13793103448275862) * 0.12842410777351124;
}

// Widened before multiplying, because three bytes per pixel pass the 32-bit range from a width of
// 715827883.
std::int64_t Row3(std::int32_t width) { return 3 * static_cast<std::int64_t>(width); }
// XYZ pixels are three doubles, 24 bytes; a 32-bit product would overflow from a width of
// 89478486.
std::int64_t Row24(std::int32_t width) { return 24 * static_cast<std::int64_t>(width); }

void HubPixelToLab(const std::uint8_t* s, std::uint8_t* d, const HubOrder& h) {
  // The exponent is 1 / 0.45, which undoes the 0.45 power that LabPixelToHub applies on output.
  const double r = std::pow(s[h.r] * kInv255, 2.2222222222222223);
  const double g = std::pow(s[h.g] * kInv255, 2.2222222222222223);
  const double b = std::pow(s[h.b] * kInv255, 2.2222222222222223);
  const double x100 = (F(0.412453f) * r + F(0.35758f) * g + F(0.180423f) * b) * 100.0;
  const double y100 = (F(0.212671f) * r + F(0.71516f) * g + F(0.072169f) * b) * 100.0;
  const double z100 = (F(0.019334f) * r + F(0.119193f) * g + F(0.950227f) * b) * 100.0;
  // The factors divide by the white point, about 95.017 for X, 100 for Y and 108.765 for Z, so
  // Compand works on values relative to white.
  const double fx = Compand(x100 * 0.010524476602567397);
  const double fy = Compand(y100 * 0.01);
  const double fz = Compand(z100 * 0.009194134194011438);
  const std::int32_t lint = TruncWrap32(116.0 * fy - 16.0) & 0xFF;
  // Stretches L from 0..100 to a byte with integer division: 50 becomes 12750 / 100 = 127.
  d[0] = static_cast<std::uint8_t>(lint * 255 / 100);
  // The signed difference is cut toward zero and its low byte stored, so -5 becomes 251.
  // LabPixelToHub reads it back through int8_t; both sides must keep this form.
  d[1] = static_cast<std::uint8_t>(TruncWrap32((fx - fy) * 500.0));
  d[2] = static_cast<std::uint8_t>(TruncWrap32((fy - fz) * 200.0));
}

void LabPixelToHub(const std::uint8_t* s, std::uint8_t* d, const HubOrder& h) {
  // Multiplies by 100/255 and drops the fraction, so L is a whole number again: byte 127 gives
  // 49.8, then 49.
  const double l = std::trunc(s[0] * 0.3921568627450981);
  const double fy = (l + 16.0) * 0.008620689655172414;
  // 0.002 and 0.005 are 1/500 and 1/200, undoing the a and b scales of HubPixelToLab.
  const double fx = fy + static_cast<std::int8_t>(s[1]) * 0.002;
  const double fz = fy - static_cast<std::int8_t>(s[2]) * 0.005;
  // The limit applies to the value relative to white, before the white point scales it; after the
  // multiplication 1.0 would be the wrong bound for X and Z.
  const double x = Limit(Uncompand(fx), 0.0, 1.0) * 0.95;
  const double y = Limit(Uncompand(fy), 0.0, 1.0);
  const double z = Limit(Uncompand(fz), 0.0, 1.0) * 1.088;
  // The lower limit also protects the power below: a negative base with exponent 0.45 would give
  // NaN.
  const double rgb[3] = {
      Limit(F(3.240479f) * x - F(1.53715f) * y - F(0.498535f) * z, 0.0, 1.0),
      Limit(F(-0.969256f) * x + F(1.875992f) * y + F(0.041556f) * z, 0.0, 1.0),
      Limit(F(0.055648f) * x - F(0.204043f) * y + F(1.057311f) * z, 0.0, 1.0)};
  const int at[3] = {h.r, h.g, h.b};
  // Adding 0.5 and truncating rounds to nearest, as the value is never negative here; the largest,
  // 255.5, still gives 255.
  for (int c = 0; c < 3; ++c) d[at[c]] = ClampByte(std::trunc(0.5 + 255.0 * std::pow(rgb[c], 0.45)));
}

}  // namespace

// Both sides take 3 bytes per pixel. The hub order is worked out once and used for all rows, and
// the status is whatever RunRows returns.
Status RgbToLab(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  return RunRows(source, Row3(width), sourceAlignment, destination, Row3(width), destinationAlignment,
                 width, rows, [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t x = 0; x < width; ++x) HubPixelToLab(s + 3 * x, d + 3 * x, h);
                 });
}

Status LabToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  return RunRows(source, Row3(width), sourceAlignment, destination, Row3(width), destinationAlignment,
                 width, rows, [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t x = 0; x < width; ++x) LabPixelToHub(s + 3 * x, d + 3 * x, h);
                 });
}

Status RgbToXyz(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  return RunRows(source, Row3(width), sourceAlignment, destination, Row24(width), destinationAlignment,
                 width, rows, [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t x = 0; x < width; ++x, s += 3, d += 24) {
                     // Samples are scaled to 0..1 with no power curve, unlike HubPixelToLab. White
                     // gives X 85.0401, Y 96.0867 and Z 133.0494.
                     const double r = s[h.r] * kInv255, g = s[h.g] * kInv255, b = s[h.b] * kInv255;
                     const double xyz[3] = {25.9232 * r + 36.136 * g + 22.9809 * b,
                                            14.6733 * r + 69.9554 * g + 11.458 * b,
                                            1.3834 * r + 12.3235 * g + 119.3425 * b};
                     // Copied as bytes because a row pointer need not be aligned for double.
                     std::memcpy(d, xyz, sizeof xyz);
                   }
                 });
}

Status XyzToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  return RunRows(source, Row24(width), sourceAlignment, destination, Row3(width), destinationAlignment,
                 width, rows, [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t i = 0; i < width; ++i, s += 24, d += 3) {
                     double v[3];
                     // Reads through a copy for the same alignment reason as the store in
                     // RgbToXyz.
                     std::memcpy(v, s, sizeof v);
                     const double x = v[0], y = v[1], z = v[2];
                     // Input can be any double. Floor passes NaN on and ClampByte turns it into 0,
                     // while results outside 0..255 go to the nearer end. X = Y = Z = 1 gives
                     // 0.999 * 255 = 254.745 for red, stored as 254.
                     d[h.r] = ClampByte(Floor((2.998 * x - 1.458 * y - 0.541 * z) * 255.0));
                     d[h.g] = ClampByte(Floor((-0.952 * x + 1.893 * y + 0.059 * z) * 255.0));
                     d[h.b] = ClampByte(Floor((0.099 * x - 0.198 * y + 1.099 * z) * 255.0));
                   }
                 });
}

}  // namespace ctkit::color
