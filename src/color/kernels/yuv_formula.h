// The integer video-range BT.601 decoder shared by YuvToRgb and the
// sub-sampled YUV decoders (divisions by 1024 truncate toward zero).
#pragma once

#include <cstdint>

#include "color/kernels/frame.h"
#include "color/kernels/pixel.h"

namespace ctkit::color {

inline void YuvPixelToHub(std::int32_t y, std::int32_t u, std::int32_t v, std::uint8_t* d,
                          const HubOrder& h) {
  const std::int32_t t = 1192 * y;
  d[h.r] = ClampByte((t + 1634 * v - 227712) / 1024);
  d[h.g] = ClampByte((t + 139264 - 400 * u - 833 * v) / 1024);
  d[h.b] = ClampByte((t + 2066 * u - 283008) / 1024);
}

// The forward equations of the sub-sampled encoders, on channels offset by
// one half; each result truncated to a byte.
struct Yuv3 {
  std::uint8_t y, u, v;
};
inline Yuv3 HubPixelToVideoYuv(const std::uint8_t* s, const HubOrder& h) {
  const double r = s[h.r] - 0.5, g = s[h.g] - 0.5, b = s[h.b] - 0.5;
  return {ClampByte(16.0 + (263.0 * r + 516.0 * g + 100.0 * b) / 1024.0),
          ClampByte(128.0 + (450.0 * b - 298.0 * g - 152.0 * r) / 1024.0),
          ClampByte(128.0 + (450.0 * r - 377.0 * g - 73.0 * b) / 1024.0)};
}

}  // namespace ctkit::color
