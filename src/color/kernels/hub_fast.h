// Faster rows for RgbToCmy and SwapRgbBgr, chosen once from the processor's
// features; each gives the same bytes as its scalar row.
#pragma once

#include <cstdint>

namespace ctkit::color {

using HubRowFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width);

// Scalar rows: RGB-order complement, and the byte swap.
void RgbToCmyRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width);
void SwapRgbBgrRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width);

// SSE2 complement and SSE4.1 (byte shuffle) swap; null where not built.
HubRowFn RgbToCmyRgbRowSse2();
HubRowFn SwapRgbBgrRowSse41();

// The rows for a feature mask, and those chosen once for this processor.
HubRowFn RgbToCmyRgbRowFor(std::uint32_t features);
HubRowFn SwapRgbBgrRowFor(std::uint32_t features);
HubRowFn ChosenRgbToCmyRgbRow();
HubRowFn ChosenSwapRgbBgrRow();

}  // namespace ctkit::color
