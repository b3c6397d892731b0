// Per-axis tables of the 8-bit row evaluators, shared by their variants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/icc/eval.h"
#include "color/icc/records.h"

namespace ctkit::icc {

struct Axis {
  std::uint32_t lo;  // offset of the lower neighbour, in samples
  std::uint32_t hi;  // offset of the upper neighbour
  double f;
};

struct SliceAxis {
  std::size_t lo, hi;  // offsets of the two three-input slices
  std::uint32_t f;     // 16.16 fraction
  float approx;        // f / 65536, exact in single precision
};

inline void FillAxis(Axis* axis, std::uint32_t last, std::uint32_t stride) {
  for (std::uint32_t b = 0; b < 256; ++b) {
    const Sample s = Expand8To16(static_cast<std::uint8_t>(b));
    const double p = (static_cast<double>(s) * last) * (1.0 / 65535.0);
    const double i = FloorNonNegative(p);
    const auto lo = static_cast<std::uint32_t>(i);
    axis[b] = Axis{lo * stride, (s == 65535 ? lo : lo + 1) * stride, p - i};
  }
}

inline void FillSliceAxis(SliceAxis* axis, std::uint32_t last, std::size_t stride) {
  for (std::uint32_t b = 0; b < 256; ++b) {
    const Sample w = Expand8To16(static_cast<std::uint8_t>(b));
    const auto pos = static_cast<std::uint32_t>(
        FloorHalfNonNegative((static_cast<double>(w) * last) * 65536.0 * (1.0 / 65535.0)));
    const std::uint32_t i = pos >> 16;
    axis[b] = SliceAxis{i * stride, (w == 65535 ? i : i + 1) * stride, pos & 0xFFFF,
                        static_cast<float>(pos & 0xFFFF) * (1.0f / 65536.0f)};
  }
}

// The tables of one grid's axes: three input axes and, for four inputs, the
// slice axis.
struct GridAxes {
  Axis axes[3][256];
  SliceAxis slices[256];
  // The estimating rows' view of the three input axes: the two offsets, and
  // the fraction rounded to single precision four times over (one load).
  std::uint32_t offsets[3][256][2];
  alignas(16) float fractions[3][256][4];
};
// The calling thread's tables for `p`, built when its shape differs from the
// last grid this thread evaluated (rows of one conversion reuse them).
const GridAxes& AxesOf(const GridParams& p, std::uint32_t inputs);

inline bool Is8BitFormat(std::uint32_t format, std::uint32_t channels) {
  return FormatBytes(format) == 1 && FormatChannels(format) == channels;
}
// The reversed order is honoured for three 8-bit channels only.
inline bool ReversedFormat(std::uint32_t format) {
  return FormatChannels(format) == 3 && (format & PF_REVERSED);
}

// Each channel's curve value at every 8-bit input times each matrix row,
// rounded as the per-pixel path rounds it ([channel][value][row], row 3 zero).
void MatrixRgbProducts(const IccMatrixCurves* r, double (*product)[256][4]);

// The tables a transform's fast rows read, fixed with the transform.
struct FastRowTables {
  double matrixProducts[3][256][4];  // MatrixRgbProducts of the combined stage
};

// The AVX2 forms (platform/simd.h), null where they are not built: the grid
// rows on four double lanes for 3 or 4 inputs and outputs, and the combined
// matrix-and-curves rows on four double lanes.
RowEvaluator GridRowsAvx2(std::uint32_t inputs, std::uint32_t outputs);
RowEvaluator MatrixRgbRowsAvx2();

}  // namespace ctkit::icc
