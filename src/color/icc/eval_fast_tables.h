// Per-axis tables of the 8-bit row evaluators, shared by their variants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// One input value's step of the estimate on an axis: the lower neighbour's
// offset and the fraction in single precision, side by side so one index
// reaches both.
struct EstimateStep {
  std::uint32_t offset;
  float fraction;
};
struct EstimateSliceStep {
  std::size_t offset;
  float fraction;
};
// The estimate's steps on the three input axes and (four inputs) the slice
// axis, and the last axis's fraction four times over (one load fills four
// lanes).
struct EstimateAxes {
  EstimateStep steps[3][256];
  alignas(16) float lastFractions[256][4];
  EstimateSliceStep slices[256];
};

// The tables of one grid's axes: three input axes and, for four inputs, the
// slice axis.
struct GridAxes {
  Axis axes[3][256];
  SliceAxis slices[256];
  // The estimating rows' view of the axes. The full-scale input takes the
  // cell below its node with a fraction of one, which blends to that very
  // node, so every input has its upper neighbour one stride after its
  // lower one and the rows read the two nodes along the last axis, which lie
  // side by side, in one load.
  EstimateAxes estimate;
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

// ---- Runs of equal pixels -----------------------------------------------------------
//
// The 8-bit rows hand a row to their evaluator in stretches that hold no
// pixel equal to the one before it; a pixel equal to its predecessor takes
// that one's bytes. A row without such pixels is one stretch, so what
// random pixels cost is the scan for equal neighbours. The scan reads only
// pixels not yet written, and a run is compared with the bytes of the
// stretch's last pixel kept aside, so a row may write where it reads.

// The first k in [from, count) whose pixel equals pixel k − 1 (from ≥ 1),
// or count; the plain scan, byte by byte.
template <int Size>
inline std::int32_t FirstRepeatScalar(const std::uint8_t* src, std::int32_t from, std::int32_t count) {
  for (std::int32_t k = from; k < count; ++k) {
    const std::uint8_t* p = src + static_cast<std::size_t>(k) * Size;
    bool same = true;
    for (int b = 0; b < Size && same; ++b) same = p[b] == p[b - Size];
    if (same) return k;
  }
  return count;
}

// The bytes of an 8-bit pixel of three or four channels as one number.
template <int Size>
inline std::uint32_t PixelWord(const std::uint8_t* p) {
  return Size == 4 ? PixelBytes4(p) : PixelBytes3(p);
}

// `stretch(src, dst, n, more)` converts n pixels, `more` when the row goes
// on after them (so the stretch may write one byte past its end, which the
// run after it writes again); `repeat(src, from, count)` finds the next pixel
// equal to its predecessor (FirstRepeatScalar or a faster scan with the same
// answers).
template <int In, int Out, typename Stretch, typename Repeat>
inline void RowWithRuns(const std::uint8_t* src, std::uint8_t* dst, std::int32_t count, Stretch stretch,
                        Repeat repeat) {
  std::int32_t n = 0;
  while (n < count) {
    const std::int32_t end = repeat(src, n + 1, count);
    const std::uint32_t last = PixelWord<In>(src + static_cast<std::size_t>(end - 1) * In);
    stretch(src + static_cast<std::size_t>(n) * In, dst + static_cast<std::size_t>(n) * Out, end - n, end < count);
    n = end;
    if (n == count || PixelWord<In>(src + static_cast<std::size_t>(n) * In) != last) continue;
    // The result of the stretch's last pixel, kept in a register for the run.
    std::uint8_t result[4];
    std::memcpy(result, dst + static_cast<std::size_t>(n - 1) * Out, Out);
    do {
      std::memcpy(dst + static_cast<std::size_t>(n) * Out, result, Out);
      ++n;
    } while (n < count && PixelWord<In>(src + static_cast<std::size_t>(n) * In) == last);
  }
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
