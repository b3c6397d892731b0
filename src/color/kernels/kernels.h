// The built-in row kernels between the RGB/BGR hub and every other colour
// space. Each takes (source, destination, width, rows, source alignment,
// destination alignment, hub order flag) unless noted, and returns CT_OK or
// a negative status; a failed probe writes nothing.
#pragma once

#include <cstdint>

#include "color/kernels/frame.h"
#include "color/kernels/spaces.h"

namespace ctkit::color {

#define CTKIT_KERNEL_ARGS                                                                    \
  const std::uint8_t *source, std::uint8_t *destination, std::int32_t width, std::int32_t rows, \
      std::int32_t sourceAlignment, std::int32_t destinationAlignment

// The standard kernel shape, used by the direct conversion's dispatch.
using RowKernel = Status (*)(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);

// RGB <-> BGR: bytes (s2, s1, s0) for (s0, s1, s2). No flag.
Status SwapRgbBgr(CTKIT_KERNEL_ARGS);

// CMY and CMYK.
Status RgbToCmy(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status CmyToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status RgbToCmyk(CTKIT_KERNEL_ARGS, std::int32_t blackRatio, std::int32_t hubRgb);
Status CmykToRgb(CTKIT_KERNEL_ARGS, std::int32_t blackRatio, std::int32_t hubRgb);

// YUV, YIQ, YCbCr.
Status RgbToYuv(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status YuvToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status RgbToYiq(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status YiqToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status RgbToYcbcr(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status YcbcrToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);

// Sub-sampled YUV.
Status RgbToYuy2(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status Yuy2ToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status RgbToUyvy(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status UyvyToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status RgbToY41p(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status Y41pToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
// The planar side has no pads; the fourth argument of RgbToYvu9 is ignored.
Status RgbToYvu9(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                 std::int32_t rows, std::int32_t sourceAlignment, std::int32_t ignored,
                 std::int32_t hubRgb);
Status Yvu9ToRgb(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                 std::int32_t rows, std::int32_t destinationAlignment, std::int32_t hubRgb);

// CIE L*a*b* (the floating-point formulas) and XYZ.
Status RgbToLab(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status LabToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status RgbToXyz(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status XyzToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);

// HSV, HLS, HSI.
Status RgbToHsv(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status HsvToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status RgbToHls(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status HlsToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status RgbToHsi(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status HsiToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb);

// YCCK by the formula CMYK step (the profile method's CMYK step is the
// engine's). The tables first; null means the default tables (ycck.h).
struct YcckTables;
Status RgbToYcck(const YcckTables* tables, CTKIT_KERNEL_ARGS, std::int32_t hubRgb);
Status YcckToRgb(const YcckTables* tables, CTKIT_KERNEL_ARGS, std::int32_t hubRgb);

// Colour-table kernels (argument order: source, table, ..., destination, flag).
Status RgbToLabByTable(const std::uint8_t* source, const std::uint8_t* table, std::int32_t width,
                       std::int32_t rows, std::int32_t sourceAlignment,
                       std::int32_t destinationAlignment, std::uint8_t* destination,
                       std::int32_t hubRgb);
Status LabToRgbByTable(const std::uint8_t* source, const std::uint8_t* table, std::int32_t width,
                       std::int32_t rows, std::int32_t sourceAlignment,
                       std::int32_t destinationAlignment, std::uint8_t* destination,
                       std::int32_t hubRgb);
Status CmykToRgbByTable(const std::uint8_t* source, const std::uint8_t* table, std::int32_t width,
                        std::int32_t rows, std::int32_t sourceAlignment,
                        std::int32_t destinationAlignment, std::uint8_t* destination,
                        std::int32_t hubRgb);

}  // namespace ctkit::color
