/*
 * Measures the source and destination of a pixel block, refuses sizes that overflow, and probes
 * both memory ranges before a row is touched. Kernels with fixed row lengths go through OpenFrame,
 * which fills both Side records and probes them; MeasureSide works from bits per pixel and also
 * handles the planar layout. The filled records then drive the row walk, so they must be measured
 * before copying. The processor level is queried once and kept, with an atomic override that
 * SimdLevel consults first.
 */
#include "color/kernels/frame.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"

namespace ctkit::color {

// For 10-byte rows, alignment 4 and 3 rows, the pad is 2, the stride 12 and the extent 36, so the
// pad after the last row counts too. A false return can leave the row length and pad already set,
// so the record must not be used then.
bool MakeSide(std::int64_t rowBytes, std::int32_t alignment, std::int32_t rows, Side& side) {
  if (rowBytes < 0 || rows < 0) return false;
  side.rowBytes = rowBytes;
  side.pad = RowPad(rowBytes, alignment);
  std::int64_t extent = 0;
  if (__builtin_mul_overflow(side.Stride(), static_cast<std::int64_t>(rows), &extent)) return false;
  if (static_cast<std::uint64_t>(extent) > SIZE_MAX) return false;
  side.extent = static_cast<std::size_t>(extent);
  return true;
}

// The row length is truncated but the total is rounded up from all the bits, so the two can
// differ. For 3 pixels of 12 bits in 2 rows with no pad, a row is 36 / 8 = 4 bytes, while the
// extent is 72 / 8 = 9 bytes, not 8.
bool MeasureSide(std::int32_t bitsPerPixel, std::int32_t width, std::int32_t rows, std::int32_t alignment,
                 Side& side) {
  if (bitsPerPixel < 0 || width < 0 || rows < 0) return false;
  // The product of two non-negative 32-bit numbers always fits 64 bits; only the later
  // multiplications need overflow checks.
  const std::int64_t pixels = static_cast<std::int64_t>(width) * rows;
  std::int64_t bytes = 0;
  // A 4 by 4 block gives 16 × 9 = 144 bits, or 18 bytes.
  if (bitsPerPixel == 0) {  // planar
    if (__builtin_mul_overflow(pixels, std::int64_t{9}, &bytes)) return false;
    side.rowBytes = 0;
    side.pad = 0;
    bytes = (bytes + 7) / 8;
  } else {
    const std::int64_t bits = bitsPerPixel;
    side.rowBytes = static_cast<std::int64_t>(width) * bits / 8;
    side.pad = RowPad(side.rowBytes, alignment);
    std::int64_t allBits = 0, pads = 0;
    if (__builtin_mul_overflow(pixels, bits, &allBits) ||
        __builtin_mul_overflow(side.pad, static_cast<std::int64_t>(rows), &pads) ||
        __builtin_add_overflow((allBits + 7) / 8, pads, &bytes)) {
      return false;
    }
  }
  if (static_cast<std::uint64_t>(bytes) > SIZE_MAX) return false;
  side.extent = static_cast<std::size_t>(bytes);
  return true;
}

void CopyRows(const std::uint8_t* source, const Side& src, std::uint8_t* destination, const Side& dst,
              std::int32_t rows) {
  // A row length of 0 marks the planar layout, where the extent is the only usable size.
  if (src.rowBytes == 0) {
    std::memmove(destination, source, src.extent);
  } else if (src.pad == 0 && dst.pad == 0) {
    std::memmove(destination, source, static_cast<std::size_t>(src.rowBytes * rows));
  } else {
    // Only the source's row length is copied, so both sides must share a layout, and destination
    // pads keep their old bytes.
    ForEachRow(source, src, destination, dst, rows, [&](const std::uint8_t* s, std::uint8_t* d) {
      std::memmove(d, s, static_cast<std::size_t>(src.rowBytes));
    });
  }
}

Status ProbeSides(const void* source, const Side& src, void* destination, const Side& dst) {
  if (!platform::ProbeReadable(source, src.extent)) return CT_INVALID_ARGUMENT;
  if (!platform::ProbeWritable(destination, dst.extent)) return CT_INVALID_ARGUMENT;
  return CT_OK;
}

Status OpenFrame(const void* source, std::int64_t srcRowBytes, std::int32_t srcAlign,
                 void* destination, std::int64_t dstRowBytes, std::int32_t dstAlign,
                 std::int32_t width, std::int32_t rows, Side& src, Side& dst) {
  if (width < 0 || rows < 0) return CT_INVALID_ARGUMENT;
  if (!MakeSide(srcRowBytes, srcAlign, rows, src) || !MakeSide(dstRowBytes, dstAlign, rows, dst)) {
    return CT_INVALID_ARGUMENT;
  }
  return ProbeSides(source, src, destination, dst);
}

// ---- Processor capability ----------------------------------------------------

namespace {
// -1: not forced.
std::atomic<int> gForcedSimdLevel{-1};
}  // namespace

// SSE is tested first so that a processor reporting both features gets the higher level.
int CapabilityFromFeatures(std::uint32_t features) {
  if (features & platform::kCpuSse) return 2;
  if (features & platform::kCpuMmx) return 1;
  return 0;
}

int ProcessorCapability() {
  // A function-local static runs the query once per process.
  static const int kept = CapabilityFromFeatures(platform::CpuFeatures());
  return kept;
}

// Relaxed ordering is enough because the level is a single value and no other data is published
// through it.
int SimdLevel() {
  const int forced = gForcedSimdLevel.load(std::memory_order_relaxed);
  return forced >= 0 ? forced : ProcessorCapability();
}

void ForceSimdLevel(int level) { gForcedSimdLevel.store(level < 0 ? -1 : level, std::memory_order_relaxed); }

// ---- Colour spaces ------------------------------------------------------------

Status ColorSpaceCheck(ColorSpaceId id, std::int32_t width, std::int32_t rows, const void* buffer) {
  if (!IsKnownSpace(id)) return CT_UNSUPPORTED_SPACE;
  if (buffer == nullptr || width <= 0 || rows <= 0) return CT_INVALID_ARGUMENT;
  // Widths and heights must fill whole pixel groups: a Y41P width of 12 is refused and 16
  // accepted, while YVU9 needs multiples of 4 both ways.
  if (id == CS_Y41P && width % 8 != 0) return CT_INVALID_ARGUMENT;
  if ((id == CS_YUY2 || id == CS_UYVY) && width % 2 != 0) return CT_INVALID_ARGUMENT;
  if (id == CS_YVU9 && (width % 4 != 0 || rows % 4 != 0)) return CT_INVALID_ARGUMENT;
  return CT_OK;
}

// ---- Pack and unpack ------------------------------------------------------------

void PackRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t rows,
              std::int32_t width, std::int32_t bytesPerPixel, std::int32_t sourceAlignment) {
  // Bad arguments make this a silent no-op, so the caller gets no sign that nothing was copied.
  if (source == nullptr || destination == nullptr || rows <= 0 || width <= 0 || bytesPerPixel <= 0) {
    return;
  }
  const std::int64_t row = static_cast<std::int64_t>(width) * bytesPerPixel;
  const std::int64_t stride = row + RowPad(row, sourceAlignment);
  for (std::int32_t y = 0; y < rows; ++y) {
    // memcpy requires that the source and destination rows do not overlap, so this is not for
    // packing in place.
    std::memcpy(destination, source, static_cast<std::size_t>(row));
    source += stride;
    destination += row;
  }
}

// The reverse of PackRows: contiguous rows are spread out to the aligned stride. With 5 pixels of
// 3 bytes and alignment 4, the source advances 15 bytes and the destination 16, the pad byte being
// left unwritten.
void UnpackRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t rows,
                std::int32_t width, std::int32_t bytesPerPixel, std::int32_t destinationAlignment) {
  if (source == nullptr || destination == nullptr || rows <= 0 || width <= 0 || bytesPerPixel <= 0) {
    return;
  }
  const std::int64_t row = static_cast<std::int64_t>(width) * bytesPerPixel;
  const std::int64_t stride = row + RowPad(row, destinationAlignment);
  for (std::int32_t y = 0; y < rows; ++y) {
    std::memcpy(destination, source, static_cast<std::size_t>(row));
    source += row;
    destination += stride;
  }
}

}  // namespace ctkit::color
