// RGB <-> BGR swapping and the handle-less direct conversion.
#include "color/kernels/hub_fast.h"
#include "color/kernels/kernels.h"
#include "ctkit/host.h"
#include "platform/platform.h"
#include "runtime/host_block.h"
#include "runtime/module.h"

namespace ctkit::color {

// The same row serves RGB to BGR and BGR to RGB, since exchanging bytes 0 and 2 is its own
// inverse. Both sides have rows of 3 bytes per pixel, widened to 64 bits before the
// multiplication; RunRows does the probes and steps over the pads.
Status SwapRgbBgr(CTKIT_KERNEL_ARGS) {
  const HubRowFn rowFn = ChosenSwapRgbBgrRow();
  const std::int64_t row = 3 * static_cast<std::int64_t>(width);
  return RunRows(source, row, sourceAlignment, destination, row, destinationAlignment, width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(s, d, width); });
}

namespace {

// The handle-less direct conversion's options are the defaults.
constexpr KernelOptions kDirectOptions{};

// Converts between two non-hub spaces in two passes over the whole block, with the intermediate
// pixels in a temporary buffer. Both passes must agree on that buffer's layout: alignment 0, so no
// pads, and hub flag 1, which is RGB order.
Status ThroughHub(ColorSpaceId sourceId, ColorSpaceId destinationId, const std::uint8_t* s,
                  std::uint8_t* d, std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                  std::int32_t destinationAlignment) {
  const std::int64_t bytes = static_cast<std::int64_t>(width) * rows * 3;
  if (static_cast<std::uint64_t>(bytes) > SIZE_MAX) return CT_NO_MEMORY;
  runtime::HostPtr<std::uint8_t> buffer(static_cast<std::uint8_t*>(HostAlloc(static_cast<std::size_t>(bytes))));
  if (!buffer) return CT_NO_MEMORY;
  Status status =
      SpaceKernelsOf(sourceId)->toHub(s, buffer.get(), width, rows, sourceAlignment, 0, 1, kDirectOptions);
  if (status == CT_OK) {
    // Runs only after a successful first pass; otherwise the buffer may hold incomplete pixels and
    // the first status is returned.
    status = SpaceKernelsOf(destinationId)
                 ->fromHub(buffer.get(), d, width, rows, 0, destinationAlignment, 1, kDirectOptions);
  }
  return status;
}

// Does every check before any pixel is written, then picks the shortest route: plain copy, channel
// swap, one kernel, or two kernels through RGB. The order of the checks decides which status a
// caller sees when several things are wrong, the source being judged before the destination.
Status Direct(ColorSpaceId sourceId, ColorSpaceId destinationId, const void* source, void* destination,
              std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
              std::int32_t destinationAlignment) {
  runtime::MarkEngineThread();
  if (source == nullptr || destination == nullptr) return CT_INVALID_ARGUMENT;
  ProcessorCapability();  // the query runs on the first conversion
  Status status = ColorSpaceCheck(sourceId, width, rows, source);
  if (status != CT_OK) return status;
  status = ColorSpaceCheck(destinationId, width, rows, destination);
  if (status != CT_OK) return status;

  Side src, dst;
  if (!MeasureSide(BitsPerPixel(sourceId), width, rows, sourceAlignment, src) ||
      !MeasureSide(BitsPerPixel(destinationId), width, rows, destinationAlignment, dst)) {
    return CT_INVALID_ARGUMENT;
  }
  // Probing here gives CT_BAD_POINTER; the probes inside the kernel frame would report the same
  // failure as CT_INVALID_ARGUMENT.
  if (!platform::ProbeReadable(source, src.extent) || !platform::ProbeWritable(destination, dst.extent)) {
    return CT_BAD_POINTER;
  }
  // With different pads the rows sit at different offsets, so an in-place copy would overwrite
  // rows not yet read. With 6-byte rows and pads 0 and 2, writing row 1 at bytes 8 to 13 destroys
  // the start of source row 2 at byte 12. The pads are compared, not the alignments, because
  // different alignments can give equal pads.
  if (source == destination && sourceId == destinationId && src.pad != dst.pad) {
    return CT_IN_PLACE_PADS_DIFFER;
  }
  const auto* s = static_cast<const std::uint8_t*>(source);
  auto* d = static_cast<std::uint8_t*>(destination);
  if (sourceId == destinationId) {
    CopyRows(s, src, d, dst, rows);
    return CT_OK;
  }
  // Equal ids have already returned, so two hub spaces here must be RGB and BGR in some order.
  if (IsHub(sourceId) && IsHub(destinationId)) {
    return SwapRgbBgr(s, d, width, rows, sourceAlignment, destinationAlignment);
  }
  if (IsHub(sourceId)) {
    return SpaceKernelsOf(destinationId)
        ->fromHub(s, d, width, rows, sourceAlignment, destinationAlignment, sourceId == CS_RGB ? 1 : 0,
                  kDirectOptions);
  }
  if (IsHub(destinationId)) {
    return SpaceKernelsOf(sourceId)
        ->toHub(s, d, width, rows, sourceAlignment, destinationAlignment, destinationId == CS_RGB ? 1 : 0,
                kDirectOptions);
  }
  return ThroughHub(sourceId, destinationId, s, d, width, rows, sourceAlignment, destinationAlignment);
}

}  // namespace
}  // namespace ctkit::color

extern "C" int32_t ConvertDirect(ColorSpaceId sourceId, ColorSpaceId destinationId, const void* source,
                                 void* destination, int32_t width, int32_t rows,
                                 int32_t sourceAlignment, int32_t destinationAlignment) {
  return ctkit::color::Direct(sourceId, destinationId, source, destination, width, rows,
                              sourceAlignment, destinationAlignment);
}
