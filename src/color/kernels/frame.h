// The kernel frame: row geometry with pads, the pointer probes, the
// processor-capability level and the colour-space check. What happens to
// the bytes of one pixel is in pixel.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/kernels/status.h"
#include "ctkit/color.h"

namespace ctkit::color {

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
