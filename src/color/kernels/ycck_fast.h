// Faster rows of the YCCK kernels. Each gives the same bytes as the
// kernel's scalar row; the choice is made once from the processor's
// features. The table rows stand for the scalar rows on tables equal to
// the ones BuildYcckTables makes, whose entries they compute.
#pragma once

#include <cstdint>

#include "color/kernels/packed.h"
#include "color/kernels/ycck.h"

namespace ctkit::color {

// The scalar rows (the kernels' own steps).
// Hub pixels to the CMYK of the formula method: K = 255 - max, C, M, Y the
// rest of each channel.
void RgbToYcckCmykRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void CmykToYcckRow(const YcckTables& tables, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width);
void YcckToCmykRow(const YcckTables& tables, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width);

// True when the record holds what BuildYcckTables puts in it.
bool IsStandardYcckTables(const YcckTables& tables);

// A row over the standard tables, four bytes in and four out.
using YcckTableRowFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width);

struct YcckRows {
  YcckRowFn rgbToCmyk;         // RgbToYcckCmykRow
  YcckTableRowFn cmykToYcck;   // CmykToYcckRow on the standard tables
  YcckTableRowFn ycckToCmyk;   // YcckToCmykRow on the standard tables
  YcckRowFn cmykRunToRgb;      // CmykRunToRgbRow (the scalar formula)
  YcckRowFn cmykRunToRgbPacked;  // the packed rows' cmykRunToRgb (packed formula)
};
// AVX2 rows, 8 pixels per step with the scalar row on the tail; null where
// not built.
const YcckRows* YcckRowsAvx2();
// The scalar rows with the SSE2 packed CMYK step; null where not built.
const YcckRows* YcckRowsSse2();
// The rows for a feature mask, and those chosen once for this processor.
const YcckRows& YcckRowsFor(std::uint32_t features);
const YcckRows& ChosenYcckRows();

}  // namespace ctkit::color
