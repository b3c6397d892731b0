// The colour spaces of the built-in conversions: one entry per identifier
// with its bits per pixel and its two rows through the hub. The direct
// conversion, the conversion run and the two-step path all pick their
// kernels here.
#pragma once

#include <cstdint>

#include "color/kernels/frame.h"

namespace ctkit::color {

struct YcckTables;
struct LabEncodeTables;
struct LabDecodeTables;

// What a conversion hands its kernel. The defaults are those of the
// handle-less direct conversion: BlackRatio 175, the default YCCK tables,
// the floating-point L*a*b* formulas and interleaved YUV.
struct KernelOptions {
  std::int32_t blackRatio = CT_DEFAULT_BLACK_RATIO;
  const YcckTables* ycckTables = nullptr;      // null: the default tables
  const LabEncodeTables* labEncode = nullptr;  // non-null: the fixed-point path to Lab
  const LabDecodeTables* labDecode = nullptr;  // non-null: the fixed-point path from Lab
  const YuvLayout* yuvLayout = nullptr;        // non-null: YUV read through the layout
};

// The options an entry's rows read.
enum KernelOption : std::uint32_t {
  kTakesBlackRatio = 1u << 0,
  kTakesYcckTables = 1u << 1,
  kTakesLabTables = 1u << 2,
  kTakesYuvLayout = 1u << 3,
};

// A kernel between the hub and one space, in the standard argument order
// with the hub order flag, and the options last.
using SpaceKernel = Status (*)(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                               std::int32_t rows, std::int32_t sourceAlignment,
                               std::int32_t destinationAlignment, std::int32_t hubRgb,
                               const KernelOptions& options);

struct SpaceKernels {
  ColorSpaceId id;
  std::int32_t bitsPerPixel;  // 0: planar (YVU9), no entry in the engine's table
  SpaceKernel fromHub;        // hub -> space; null for the hub spaces themselves
  SpaceKernel toHub;          // space -> hub
  std::uint32_t options;      // KernelOption bits
};

// The entry of `id`; null for identifiers outside 0 to 15 and 128.
const SpaceKernels* SpaceKernelsOf(ColorSpaceId id);

// Bits per pixel of a layout: 0 for YVU9, which is planar, and for unknown
// identifiers.
int BitsPerPixel(ColorSpaceId id);

}  // namespace ctkit::color
