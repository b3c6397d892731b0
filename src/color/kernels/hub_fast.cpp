/*
 * Holds the scalar complement and channel-swap rows and picks between them and their SIMD forms.
 * The chooser for a feature mask pairs a SIMD row with the feature it needs and supplies the
 * scalar row as the fallback; the Chosen functions keep that result for the process. Without x86
 * the SIMD getters return null.
 */
#include "color/kernels/hub_fast.h"

#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::color {

void RgbToCmyRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  for (std::int64_t i = 0; i < 3 * static_cast<std::int64_t>(width); ++i) d[i] = static_cast<std::uint8_t>(255 - s[i]);
}

void SwapRgbBgrRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
    // All three bytes are read before any is written, so a row can be swapped in place.
    const std::uint8_t s0 = s[0], s1 = s[1], s2 = s[2];
    d[0] = s2;
    d[1] = s1;
    d[2] = s0;
  }
}

HubRowFn RgbToCmyRgbRowFor(std::uint32_t features) {
  const platform::RowForm<HubRowFn> chain[] = {{platform::kCpuSse2, RgbToCmyRgbRowSse2()}};
  return platform::ChooseRows<HubRowFn>(features, &RgbToCmyRgbRow, chain);
}

HubRowFn SwapRgbBgrRowFor(std::uint32_t features) {
  const platform::RowForm<HubRowFn> chain[] = {{platform::kCpuSse41, SwapRgbBgrRowSse41()}};
  return platform::ChooseRows<HubRowFn>(features, &SwapRgbBgrRow, chain);
}

HubRowFn ChosenRgbToCmyRgbRow() {
  // The static is initialised once, even when several threads arrive together, so later calls skip
  // the feature query.
  static const HubRowFn chosen = RgbToCmyRgbRowFor(platform::CpuFeatures());
  return chosen;
}

HubRowFn ChosenSwapRgbBgrRow() {
  static const HubRowFn chosen = SwapRgbBgrRowFor(platform::CpuFeatures());
  return chosen;
}

#if !CTKIT_X86
HubRowFn RgbToCmyRgbRowSse2() { return nullptr; }
HubRowFn SwapRgbBgrRowSse41() { return nullptr; }
#endif

}  // namespace ctkit::color
