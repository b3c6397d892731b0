// Faster rows of the CMYK and colour-table kernels. Each gives the
// same bytes as the kernel's scalar row; the choice is made once from the
// processor's features.
#pragma once

#include <cstdint>

#include "color/kernels/packed.h"

namespace ctkit::color {

// ---- RgbToCmyk ---------------------------------------------------------------

// The scalar row (the kernel's own formula).
void RgbToCmykRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t blackRatio,
                  std::int32_t hubRgb);

// The per-pixel results of RgbToCmyk for one BlackRatio: the low byte of the
// black amount removed from C, M, Y, indexed by (max - min) and min, and the
// K byte indexed by min. Built with the scalar formula itself.
struct RgbToCmykTable {
  std::uint8_t removed[256][256];
  std::uint8_t black[256];
  std::uint8_t spare[4];  // lets a 4-byte read at any entry stay inside
};
// Blocks of fewer pixels take the scalar row: building the table costs
// about as much as converting this many pixels.
inline constexpr std::int64_t kRgbToCmykTableMinPixels = 16384;
void BuildRgbToCmykTable(std::int32_t blackRatio, RgbToCmykTable& table);
void RgbToCmykTableRow(const RgbToCmykTable& table, const std::uint8_t* src, std::uint8_t* dst,
                       std::int32_t width, std::int32_t hubRgb);
using RgbToCmykTableRowFn = void (*)(const RgbToCmykTable& table, const std::uint8_t* src, std::uint8_t* dst,
                                     std::int32_t width, std::int32_t hubRgb);
// AVX2 form (null where not built), the row for a feature mask, and the row
// chosen once for this processor.
RgbToCmykTableRowFn RgbToCmykTableRowAvx2();
RgbToCmykTableRowFn RgbToCmykTableRowFor(std::uint32_t features);
RgbToCmykTableRowFn ChosenRgbToCmykTableRow();

// ---- CmykToRgb -----------------------------------------------------------------

// AVX2 rows: the scalar formula, and the packed path (packed formula on whole
// groups of 8, scalar formula on the tail). Null where not built.
CmykRowFn CmykToRgbRowAvx2();
CmykRowFn CmykToRgbPackedRowAvx2();

// The rows for a feature mask and those chosen once for this processor: the
// scalar formula, and the packed path (the SSE2 packed row, then AVX2).
CmykRowFn CmykToRgbRowFor(std::uint32_t features);
CmykRowFn CmykToRgbPackedRowFor(std::uint32_t features);
CmykRowFn ChosenCmykToRgbRow();
CmykRowFn ChosenCmykToRgbPackedRow();

}  // namespace ctkit::color
