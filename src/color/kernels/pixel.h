// Pixel arithmetic every row kernel shares: the hub's byte order and the
// range-safe conversions from computed values to samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ctkit::color {

// ---- Hub order ------------------------------------------------------------

// Byte positions of red, green and blue on the hub side: flag 1 (non-zero)
// is R, G, B order (id 0), flag 0 is B, G, R order (id 12).
struct HubOrder {
  int r, g, b;
};
constexpr HubOrder Hub(std::int32_t flag) {
  return flag != 0 ? HubOrder{0, 1, 2} : HubOrder{2, 1, 0};
}

// Calls `body` with the hub order as a compile-time constant, so that the
// per-pixel loops see fixed byte positions.
template <typename Body>
decltype(auto) WithHub(std::int32_t flag, Body&& body) {
  if (flag != 0) return body(std::integral_constant<int, 1>{});
  return body(std::integral_constant<int, 0>{});
}

// ---- Range-safe conversions ------------------------------------------------

// Truncation toward zero to 32 bits. Values outside the range wrap modulo
// 2^32 (the low bits of the exact integer), non-finite values give 0.
inline std::int32_t TruncWrap32(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<std::int32_t>(v);
  if (!std::isfinite(v)) return 0;
  double m = std::fmod(std::trunc(v), 4294967296.0);  // exact
  if (m < 0) m += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
}

// Limits to 0..255, then truncates. Written as selections (no branches):
// out-of-range values are common and unpredictable. NaN gives 0.
inline std::uint8_t ClampByte(double v) {
#if defined(__SSE2__)
  // maxsd returns its second operand when the first is NaN.
  const __m128d limited = _mm_min_sd(_mm_max_sd(_mm_set_sd(v), _mm_setzero_pd()), _mm_set_sd(255.0));
  return static_cast<std::uint8_t>(_mm_cvttsd_si32(limited));
#else
  v = v > 0.0 ? v : 0.0;
  v = v < 255.0 ? v : 255.0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
#endif
}
constexpr std::uint8_t ClampByte(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Limits a double to lo..hi.
inline double Limit(double v, double lo, double hi) {
  v = v > lo ? v : lo;
  return v < hi ? v : hi;
}

// floor(v), without a library call on processors lacking a rounding
// instruction.
inline double Floor(double v) {
  if (!(v > -4.0e18 && v < 4.0e18)) return std::floor(v);
  const double t = static_cast<double>(static_cast<std::int64_t>(v));
  return t > v ? t - 1.0 : t;
}

}  // namespace ctkit::color
