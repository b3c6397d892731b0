// The ICC paths of a run. A transform works on contiguous pixel runs, so
// padded rows are packed before it and spread after it; YCCK is converted
// to or from CMYK by its tables on one side of the transform.
#include "color/engine/transform_run.h"

#include <cstring>

#include "color/kernels/frame.h"
#include "color/kernels/ycck.h"
#include "ctkit/host.h"
#include "ctkit/icc.h"
#include "runtime/host_block.h"

namespace ctkit::color {
namespace {

// A contiguous run of `pixels` pixels of `bytes` bytes each.
runtime::HostPtr<std::uint8_t> AllocRun(std::int64_t pixels, std::int64_t bytes) {
  const std::int64_t size = pixels * bytes;
  if (size <= 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return nullptr;
  return runtime::HostPtr<std::uint8_t>(static_cast<std::uint8_t*>(HostAlloc(static_cast<std::size_t>(size))));
}

const YcckTables& TablesOf(const ConversionHandle& h) {
  return h.ycckTables != nullptr ? *h.ycckTables : DefaultYcckTables();
}

// Moves rows that a transform wrote contiguously to their padded places.
// Working from the last row down, every row moves to a place at or above its
// packed one and never over a row still to be moved.
void SpreadRows(std::uint8_t* destination, std::int32_t rows, std::int64_t rowBytes,
                std::int32_t alignment) {
  if (rows == 1 || alignment <= 1 || rowBytes % alignment == 0) return;
  const std::int64_t stride = rowBytes + RowPad(rowBytes, alignment);
  for (std::int32_t i = rows - 1; i >= 1; --i) {
    std::memmove(destination + i * stride, destination + i * rowBytes,
                 static_cast<std::size_t>(rowBytes));
  }
}

// Hub -> CMYK by the built-in-profile transform, then CMYK -> YCCK by the
// tables.
std::int32_t HubToYcck(const ConversionHandle& h, const std::uint8_t* s, std::uint8_t* d, std::int32_t w,
                       std::int32_t r, std::int32_t sa, std::int32_t da) {
  const std::int64_t pixels = static_cast<std::int64_t>(w) * r;
  auto cmyk = AllocRun(pixels, 4);
  if (!cmyk) return CT_NO_MEMORY;
  auto packed = AllocRun(pixels, 3);
  if (!packed) return CT_NO_MEMORY;
  PackRows(s, packed.get(), r, w, 3, sa);
  const std::int32_t status =
      IccTransformRun(h.builtInTransform, packed.get(), cmyk.get(), static_cast<std::int32_t>(pixels));
  CmykToYcck(&TablesOf(h), cmyk.get(), d, w, r, 0, da);
  return status;
}

// YCCK -> CMYK by the tables, then the built-in-profile transform to the
// destination.
std::int32_t YcckToDestination(const ConversionHandle& h, const std::uint8_t* s, std::uint8_t* d,
                               std::int32_t w, std::int32_t r, std::int32_t sa, std::int32_t da) {
  const std::int64_t pixels = static_cast<std::int64_t>(w) * r;
  auto cmyk = AllocRun(pixels, 4);
  if (!cmyk) return CT_NO_MEMORY;
  YcckToCmyk(&TablesOf(h), s, cmyk.get(), w, r, sa, 0);
  const std::int32_t n = h.destination == CS_CMYK ? 4 : 3;
  auto out = AllocRun(pixels, n);
  if (!out) return CT_NO_MEMORY;
  const std::int32_t status =
      IccTransformRun(h.builtInTransform, cmyk.get(), out.get(), static_cast<std::int32_t>(pixels));
  UnpackRows(out.get(), d, r, w, n, da);
  return status;
}

// YCCK under a profile method: only the built-in profiles chain with the
// tables; under method 4 nothing is converted.
std::int32_t RunYcck(const ConversionHandle& h, const std::uint8_t* s, std::uint8_t* d, std::int32_t w,
                     std::int32_t r, std::int32_t sa, std::int32_t da) {
  if (h.activeMethod != CM_BUILT_IN_PROFILES) return CT_OK;
  // The transform counts the pixels of the whole block in 32 bits.
  if (static_cast<std::int64_t>(w) * r > INT32_MAX) return CT_INVALID_ARGUMENT;
  return h.destination == CS_YCCK ? HubToYcck(h, s, d, w, r, sa, da) : YcckToDestination(h, s, d, w, r, sa, da);
}

}  // namespace

std::int32_t RunTransform(const ConversionHandle& h, const std::uint8_t* s, std::uint8_t* d,
                          std::int32_t w, std::int32_t r, std::int32_t sa, std::int32_t da) {
  if (h.source == CS_YCCK || h.destination == CS_YCCK) return RunYcck(h, s, d, w, r, sa, da);
  const IccTransform* transform =
      h.activeMethod == CM_BUILT_IN_PROFILES ? h.builtInTransform : h.callerTransform;
  if (r == 1 || transform == nullptr) return IccTransformRun(transform, s, d, w);

  const std::int32_t sourceBytes = h.source == CS_CMYK ? 4 : 3;
  const std::int32_t destinationBytes = h.destination == CS_CMYK ? 4 : 3;
  const std::int64_t pixels = static_cast<std::int64_t>(w) * r;
  auto packed = AllocRun(pixels, sourceBytes);
  if (!packed) return CT_NO_MEMORY;
  PackRows(s, packed.get(), r, w, sourceBytes, sa);
  // The transform counts pixels in 32 bits.
  constexpr std::int64_t kSlice = std::int64_t{1} << 30;
  std::int32_t status = CT_OK;
  for (std::int64_t done = 0; done < pixels; done += kSlice) {
    const auto count = static_cast<std::int32_t>(pixels - done < kSlice ? pixels - done : kSlice);
    const std::int32_t slice = IccTransformRun(transform, packed.get() + done * sourceBytes,
                                               d + done * destinationBytes, count);
    if (slice != CT_OK && status == CT_OK) status = slice;
  }
  SpreadRows(d, r, static_cast<std::int64_t>(w) * destinationBytes, da);
  return status;
}

}  // namespace ctkit::color
