// RGB <-> BGR swapping and the handle-less direct conversion.
#include "color/kernels/hub_fast.h"
#include "color/kernels/kernels.h"
#include "ctkit/host.h"
#include "platform/platform.h"
#include "runtime/host_block.h"
#include "runtime/module.h"

namespace ctkit::color {

Status SwapRgbBgr(CTKIT_KERNEL_ARGS) {
  const HubRowFn rowFn = ChosenSwapRgbBgrRow();
  const std::int64_t row = 3 * static_cast<std::int64_t>(width);
  return RunRows(source, row, sourceAlignment, destination, row, destinationAlignment, width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(s, d, width); });
}

namespace {

// Adapters giving every space's kernels the standard shape, with the
// handle-less defaults: BlackRatio 175, no Lab tables, default YCCK tables.
Status RgbToCmykDefault(CTKIT_KERNEL_ARGS, std::int32_t hub) {
  return RgbToCmyk(source, destination, width, rows, sourceAlignment, destinationAlignment,
                   CT_DEFAULT_BLACK_RATIO, hub);
}
Status CmykToRgbDefault(CTKIT_KERNEL_ARGS, std::int32_t hub) {
  return CmykToRgb(source, destination, width, rows, sourceAlignment, destinationAlignment,
                   CT_DEFAULT_BLACK_RATIO, hub);
}
Status RgbToLabPlain(CTKIT_KERNEL_ARGS, std::int32_t hub) {
  return RgbToLab(source, destination, width, rows, sourceAlignment, destinationAlignment, hub);
}
Status LabToRgbPlain(CTKIT_KERNEL_ARGS, std::int32_t hub) {
  return LabToRgb(source, destination, width, rows, sourceAlignment, destinationAlignment, hub);
}
Status RgbToYcckDefault(CTKIT_KERNEL_ARGS, std::int32_t hub) {
  return RgbToYcck(nullptr, source, destination, width, rows, sourceAlignment, destinationAlignment, hub);
}
Status YcckToRgbDefault(CTKIT_KERNEL_ARGS, std::int32_t hub) {
  return YcckToRgb(nullptr, source, destination, width, rows, sourceAlignment, destinationAlignment, hub);
}
Status RgbToYvu9Std(CTKIT_KERNEL_ARGS, std::int32_t hub) {
  return RgbToYvu9(source, destination, width, rows, sourceAlignment, destinationAlignment, hub);
}
Status Yvu9ToRgbStd(CTKIT_KERNEL_ARGS, std::int32_t hub) {
  (void)sourceAlignment;
  return Yvu9ToRgb(source, destination, width, rows, destinationAlignment, hub);
}

struct KernelPair {
  RowKernel fromHub;  // hub -> space
  RowKernel toHub;    // space -> hub
};

KernelPair KernelsOf(ColorSpaceId id) {
  switch (id) {
    case CS_YUV: return {RgbToYuv, YuvToRgb};
    case CS_CMYK: return {RgbToCmykDefault, CmykToRgbDefault};
    case CS_HSV: return {RgbToHsv, HsvToRgb};
    case CS_HLS: return {RgbToHls, HlsToRgb};
    case CS_YIQ: return {RgbToYiq, YiqToRgb};
    case CS_CMY: return {RgbToCmy, CmyToRgb};
    case CS_LAB: return {RgbToLabPlain, LabToRgbPlain};
    case CS_XYZ: return {RgbToXyz, XyzToRgb};
    case CS_YUY2: return {RgbToYuy2, Yuy2ToRgb};
    case CS_YVU9: return {RgbToYvu9Std, Yvu9ToRgbStd};
    case CS_YCCK: return {RgbToYcckDefault, YcckToRgbDefault};
    case CS_Y41P: return {RgbToY41p, Y41pToRgb};
    case CS_UYVY: return {RgbToUyvy, UyvyToRgb};
    case CS_YCBCR: return {RgbToYcbcr, YcbcrToRgb};
    case CS_HSI: return {RgbToHsi, HsiToRgb};
    default: return {nullptr, nullptr};
  }
}

Status ThroughHub(ColorSpaceId sourceId, ColorSpaceId destinationId, const std::uint8_t* s,
                  std::uint8_t* d, std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                  std::int32_t destinationAlignment) {
  const std::int64_t bytes = static_cast<std::int64_t>(width) * rows * 3;
  if (static_cast<std::uint64_t>(bytes) > SIZE_MAX) return CT_NO_MEMORY;
  runtime::HostPtr<std::uint8_t> buffer(static_cast<std::uint8_t*>(HostAlloc(static_cast<std::size_t>(bytes))));
  if (!buffer) return CT_NO_MEMORY;
  Status status = KernelsOf(sourceId).toHub(s, buffer.get(), width, rows, sourceAlignment, 0, 1);
  if (status == CT_OK) {
    status = KernelsOf(destinationId).fromHub(buffer.get(), d, width, rows, 0, destinationAlignment, 1);
  }
  return status;
}

Status Direct(ColorSpaceId sourceId, ColorSpaceId destinationId, const void* source, void* destination,
              std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
              std::int32_t destinationAlignment) {
  runtime::MarkEngineThread();
  if (source == nullptr || destination == nullptr) return CT_INVALID_ARGUMENT;
  RefreshSimdLevel();
  Status status = ColorSpaceCheck(sourceId, width, rows, source);
  if (status != CT_OK) return status;
  status = ColorSpaceCheck(destinationId, width, rows, destination);
  if (status != CT_OK) return status;

  Side src, dst;
  if (!MeasureSide(BitsPerPixel(sourceId), width, rows, sourceAlignment, src) ||
      !MeasureSide(BitsPerPixel(destinationId), width, rows, destinationAlignment, dst)) {
    return CT_INVALID_ARGUMENT;
  }
  if (!platform::ProbeReadable(source, src.extent) || !platform::ProbeWritable(destination, dst.extent)) {
    return CT_BAD_POINTER;
  }
  if (source == destination && sourceId == destinationId && src.pad != dst.pad) {
    return CT_IN_PLACE_PADS_DIFFER;
  }
  const auto* s = static_cast<const std::uint8_t*>(source);
  auto* d = static_cast<std::uint8_t*>(destination);
  if (sourceId == destinationId) {
    CopyRows(s, src, d, dst, rows);
    return CT_OK;
  }
  if (IsHub(sourceId) && IsHub(destinationId)) {
    return SwapRgbBgr(s, d, width, rows, sourceAlignment, destinationAlignment);
  }
  if (IsHub(sourceId)) {
    return KernelsOf(destinationId).fromHub(s, d, width, rows, sourceAlignment, destinationAlignment,
                                            sourceId == CS_RGB ? 1 : 0);
  }
  if (IsHub(destinationId)) {
    return KernelsOf(sourceId).toHub(s, d, width, rows, sourceAlignment, destinationAlignment,
                                     destinationId == CS_RGB ? 1 : 0);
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
