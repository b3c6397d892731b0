// What every row kernel shares: row geometry with pads, the pointer probes,
// the hub order flag, range-safe conversions, the processor-capability level
// and the colour-space check.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ctkit/color.h"

namespace ctkit::color {

using Status = std::int32_t;

// ---- Row geometry ---------------------------------------------------------

// Pad after a row of `rowBytes` bytes on a side with `alignment`: rows start
// on multiples of the alignment; 0 or 1 means contiguous rows.
constexpr std::int64_t RowPad(std::int64_t rowBytes, std::int32_t alignment) {
  if (alignment < 1) return 0;
  const std::int64_t rest = rowBytes % alignment;
  return rest == 0 ? 0 : alignment - rest;
}

// One side of a block of rows: the row length, the pad after each row, and
// the bytes the block spans. Every kernel, the direct conversion and the
// conversion run measure their sides with this record and walk them with
// ForEachRow; pads are stepped over, never written.
struct Side {
  std::int64_t rowBytes = 0;  // 0 on the planar layout, which has no rows
  std::int64_t pad = 0;
  std::size_t extent = 0;
  std::int64_t Stride() const { return rowBytes + pad; }
};

// The kernel frame's side: rows × (row length + pad) bytes. False when the
// figures are negative or the extent does not fit the address space.
bool MakeSide(std::int64_t rowBytes, std::int32_t alignment, std::int32_t rows, Side& side);

// A side of width × rows pixels of `bitsPerPixel` bits, as the direct
// conversion and the run measure it: rows of width × bits ÷ 8 bytes
// (truncated), spanning width × rows × bits ÷ 8 bytes rounded up plus rows ×
// pad. Bits 0 is the planar layout: no rows and no pads, width × rows × 9 ÷ 8
// bytes rounded up. False when a figure overflows.
bool MeasureSide(std::int32_t bitsPerPixel, std::int32_t width, std::int32_t rows, std::int32_t alignment,
                 Side& side);

// `row(s, d)` for each of `rows` rows, stepping both sides over their pads.
template <typename RowFn>
void ForEachRow(const std::uint8_t* source, const Side& src, std::uint8_t* destination, const Side& dst,
                std::int32_t rows, RowFn&& row) {
  for (std::int32_t y = 0; y < rows; ++y) {
    row(source, destination);
    source += src.Stride();
    destination += dst.Stride();
  }
}

// Copies a block between two sides of one layout, pads skipped: in one piece
// when neither side has pads (the whole extent when planar), else row by row.
// The two may be the same buffer.
void CopyRows(const std::uint8_t* source, const Side& src, std::uint8_t* destination, const Side& dst,
              std::int32_t rows);

// The frame's probes: the source readable over its extent, then the
// destination writable over its extent. CT_OK or CT_INVALID_ARGUMENT.
Status ProbeSides(const void* source, const Side& src, void* destination, const Side& dst);

// Geometry and probes for a kernel whose sides have the given row lengths.
// Negative or overflowing figures are refused like a failed probe.
Status OpenFrame(const void* source, std::int64_t srcRowBytes, std::int32_t srcAlign,
                 void* destination, std::int64_t dstRowBytes, std::int32_t dstAlign,
                 std::int32_t width, std::int32_t rows, Side& src, Side& dst);

// The common frame: probes, then `row(src, dst)` for each row, skipping pads.
template <typename RowFn>
Status RunRows(const std::uint8_t* source, std::int64_t srcRowBytes, std::int32_t srcAlign,
               std::uint8_t* destination, std::int64_t dstRowBytes, std::int32_t dstAlign,
               std::int32_t width, std::int32_t rows, RowFn&& row) {
  Side s, d;
  const Status status =
      OpenFrame(source, srcRowBytes, srcAlign, destination, dstRowBytes, dstAlign, width, rows, s, d);
  if (status != CT_OK || width == 0) return status;
  ForEachRow(source, s, destination, d, rows, row);
  return CT_OK;
}

// ---- Hub order ------------------------------------------------------------

// Byte positions of red, green and blue on the hub side: flag 1 (non-zero)
// is R, G, B order (id 0), flag 0 is B, G, R order (id 12).
struct HubOrder {
  int r, g, b;
};
constexpr HubOrder Hub(std::int32_t flag) {
  return flag != 0 ? HubOrder{0, 1, 2} : HubOrder{2, 1, 0};
}

// Calls `body` with the hub order as a compile-time constant, so that the
// per-pixel loops see fixed byte positions.
template <typename Body>
decltype(auto) WithHub(std::int32_t flag, Body&& body) {
  if (flag != 0) return body(std::integral_constant<int, 1>{});
  return body(std::integral_constant<int, 0>{});
}

// ---- Range-safe conversions ------------------------------------------------

// Truncation toward zero to 32 bits. Values outside the range wrap modulo
// 2^32 (the low bits of the exact integer), non-finite values give 0.
inline std::int32_t TruncWrap32(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<std::int32_t>(v);
  if (!std::isfinite(v)) return 0;
  double m = std::fmod(std::trunc(v), 4294967296.0);  // exact
  if (m < 0) m += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
}

// Limits to 0..255, then truncates. Written as selections (no branches):
// out-of-range values are common and unpredictable. NaN gives 0.
inline std::uint8_t ClampByte(double v) {
#if defined(__SSE2__)
  // maxsd returns its second operand when the first is NaN.
  const __m128d limited = _mm_min_sd(_mm_max_sd(_mm_set_sd(v), _mm_setzero_pd()), _mm_set_sd(255.0));
  return static_cast<std::uint8_t>(_mm_cvttsd_si32(limited));
#else
  v = v > 0.0 ? v : 0.0;
  v = v < 255.0 ? v : 255.0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
#endif
}
constexpr std::uint8_t ClampByte(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Limits a double to lo..hi.
inline double Limit(double v, double lo, double hi) {
  v = v > lo ? v : lo;
  return v < hi ? v : hi;
}

// floor(v), without a library call on processors lacking a rounding
// instruction.
inline double Floor(double v) {
  if (!(v > -4.0e18 && v < 4.0e18)) return std::floor(v);
  const double t = static_cast<double>(static_cast<std::int64_t>(v));
  return t > v ? t - 1.0 : t;
}

// ---- Processor capability ----------------------------------------------------

// 2 with SSE, else 1 with MMX, else 0.
int CapabilityFromFeatures(std::uint32_t features);
// The kept result of the once-per-process query (runs it the first time;
// creation and the direct conversion call it at their start).
int ProcessorCapability();
// The level that selects the packed paths: the kept capability, unless a
// level is forced.
int SimdLevel();
// Pins SimdLevel to `level` (tests and benchmarks); a negative level
// returns it to the kept capability.
void ForceSimdLevel(int level);

// ---- Colour spaces ------------------------------------------------------------

constexpr bool IsHub(ColorSpaceId id) { return id == CS_RGB || id == CS_BGR; }
constexpr bool IsKnownSpace(ColorSpaceId id) { return (id >= 0 && id <= 15) || id == CS_HSI; }
Status ColorSpaceCheck(ColorSpaceId id, std::int32_t width, std::int32_t rows, const void* buffer);

// ---- Row helpers used around contiguous runs ------------------------------------

void PackRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t rows,
              std::int32_t width, std::int32_t bytesPerPixel, std::int32_t sourceAlignment);
void UnpackRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t rows,
                std::int32_t width, std::int32_t bytesPerPixel, std::int32_t destinationAlignment);

}  // namespace ctkit::color
