// CMY and CMYK kernels.
#include <array>
#include <cmath>

#include "color/kernels/cmyk_fast.h"
#include "color/kernels/hub_fast.h"
#include "color/kernels/kernels.h"
#include "color/kernels/packed.h"
#include "color/kernels/pixel.h"
#include "platform/platform.h"
#include "runtime/host_block.h"

namespace ctkit::color {
namespace {

// S of CmykToRgb: truncate(256 × p^4), kept as a signed 16-bit factor. Huge
// ratios wrap like the integer conversion they stand for.
std::int32_t BlackFactor(std::int32_t blackRatio) {
  const double p = blackRatio * 0.001;
  return static_cast<std::int16_t>(TruncWrap32(256.0 * std::pow(p, 4.0)));
}

// r of RgbToCmyk for each spread (max - min of C, M, Y), squared in double
// precision exactly as the per-pixel formula does; it does not depend on
// BlackRatio, so one table serves the process.
const std::array<double, 256>& SpreadWeights() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int spread = 0; spread < 256; ++spread) {
      t[static_cast<std::size_t>(spread)] = std::pow((255 - spread) * 0.00392156862745098, 2.0);
    }
    return t;
  }();
  return table;
}

}  // namespace

void CmyToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
    d[h.r] = static_cast<std::uint8_t>(255 - s[0]);
    d[h.g] = static_cast<std::uint8_t>(255 - s[1]);
    d[h.b] = static_cast<std::uint8_t>(255 - s[2]);
  }
}

void CmykToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                  std::int32_t blackFactor, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 4, d += 3) {
    const Rgb3 c = CmykToRgbScalarPixel(s, blackFactor);
    d[h.r] = c.r;
    d[h.g] = c.g;
    d[h.b] = c.b;
  }
}

Status RgbToCmy(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  const std::int64_t row = 3 * static_cast<std::int64_t>(width);
  if (hubRgb != 0) {  // same byte order on both sides: a plain complement
    const HubRowFn rowFn = ChosenRgbToCmyRgbRow();
    return RunRows(source, row, sourceAlignment, destination, row, destinationAlignment, width, rows,
                   [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(s, d, width); });
  }
  const HubOrder h = Hub(hubRgb);
  return RunRows(source, row, sourceAlignment, destination, row, destinationAlignment, width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
                     d[0] = static_cast<std::uint8_t>(255 - s[h.r]);
                     d[1] = static_cast<std::uint8_t>(255 - s[h.g]);
                     d[2] = static_cast<std::uint8_t>(255 - s[h.b]);
                   }
                 });
}

Status CmyToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  const CmyRowFn rowFn = SimdLevel() != 0 ? ChosenPackedRows().cmyToRgb : CmyToRgbRow;
  const std::int64_t row = 3 * static_cast<std::int64_t>(width);
  return RunRows(source, row, sourceAlignment, destination, row, destinationAlignment, width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(s, d, width, hubRgb); });
}

void RgbToCmykRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t blackRatio,
                  std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  const double p = blackRatio * 0.001;
  const double g = std::pow(p, 5.0);
  const std::array<double, 256>& weights = SpreadWeights();
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 4) {
    const int c = 255 - s[h.r], m = 255 - s[h.g], y = 255 - s[h.b];
    const int lo = c < m ? (c < y ? c : y) : (m < y ? m : y);
    const int hi = c > m ? (c > y ? c : y) : (m > y ? m : y);
    const double r = weights[static_cast<std::size_t>(hi - lo)];
    const std::int32_t u = TruncWrap32(r * (lo * 0.00392156862745098) * g * 255.0);
    // Wrapping subtraction: with ratios far above 1000, u exceeds the
    // channel and the stored low byte wraps.
    d[0] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) - static_cast<std::uint32_t>(u));
    d[1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(m) - static_cast<std::uint32_t>(u));
    d[2] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(u));
    d[3] = static_cast<std::uint8_t>(TruncWrap32(p * lo));
  }
}

// The same expressions as RgbToCmykRow, once per (spread, min) pair that a
// pixel can have (min + spread <= 255).
void BuildRgbToCmykTable(std::int32_t blackRatio, RgbToCmykTable& table) {
  const double p = blackRatio * 0.001;
  const double g = std::pow(p, 5.0);
  const std::array<double, 256>& weights = SpreadWeights();
  for (int spread = 0; spread < 256; ++spread) {
    const double r = weights[static_cast<std::size_t>(spread)];
    for (int lo = 0; lo + spread < 256; ++lo) {
      table.removed[spread][lo] =
          static_cast<std::uint8_t>(TruncWrap32(r * (lo * 0.00392156862745098) * g * 255.0));
    }
  }
  for (int lo = 0; lo < 256; ++lo) table.black[lo] = static_cast<std::uint8_t>(TruncWrap32(p * lo));
}

Status RgbToCmyk(CTKIT_KERNEL_ARGS, std::int32_t blackRatio, std::int32_t hubRgb) {
  // The table row on blocks large enough to repay the table, when it can be
  // had; the scalar row otherwise.
  runtime::HostPtr<RgbToCmykTable> table;
  const RgbToCmykTableRowFn tableRow = ChosenRgbToCmykTableRow();
  if (static_cast<std::int64_t>(width) * rows >= kRgbToCmykTableMinPixels) {
    table.reset(static_cast<RgbToCmykTable*>(HostAlloc(sizeof(RgbToCmykTable))));
    if (table) BuildRgbToCmykTable(blackRatio, *table);
  }
  return RunRows(source, 3 * static_cast<std::int64_t>(width), sourceAlignment, destination,
                 4 * static_cast<std::int64_t>(width), destinationAlignment, width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   if (table) {
                     tableRow(*table, s, d, width, hubRgb);
                   } else {
                     RgbToCmykRow(s, d, width, blackRatio, hubRgb);
                   }
                 });
}

Status CmykToRgb(CTKIT_KERNEL_ARGS, std::int32_t blackRatio, std::int32_t hubRgb) {
  const std::int32_t factor = BlackFactor(blackRatio);
  const CmykRowFn rowFn = SimdLevel() != 0 ? ChosenCmykToRgbPackedRow() : ChosenCmykToRgbRow();
  return RunRows(source, 4 * static_cast<std::int64_t>(width), sourceAlignment, destination,
                 3 * static_cast<std::int64_t>(width), destinationAlignment, width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(s, d, width, factor, hubRgb); });
}

}  // namespace ctkit::color
