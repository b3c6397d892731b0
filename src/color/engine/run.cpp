// ConversionRun and ConversionRelease: the checks of a run, its dispatch to
// a copy, a kernel, the two-step direct conversion, an ICC transform or a
// table kernel, and the release of a conversion.

#include "color/engine/conversion.h"
#include "color/engine/module_run.h"
#include "color/engine/table_file.h"
#include "color/engine/transform_run.h"
#include "color/kernels/kernels.h"
#include "ctkit/host.h"
#include "ctkit/icc.h"
#include "platform/platform.h"
#include "runtime/host_block.h"
#include "runtime/module.h"

namespace ctkit::color {
namespace {

// Bits per pixel of the engine's table; 0 for identifiers without an entry.
int EngineBits(ColorSpaceId id) {
  if (!IsKnownSpace(id) || id == CS_YVU9) return 0;
  return BitsPerPixel(id);
}

// The conversion's options that the kernel of `entry` reads.
KernelOptions OptionsOf(const ConversionHandle& h, const SpaceKernels& entry, bool fromHub) {
  KernelOptions options;
  if ((entry.options & kTakesBlackRatio) != 0 && h.cmykOptions != nullptr) {
    options.blackRatio = h.cmykOptions->BlackRatio;
  }
  if ((entry.options & kTakesYcckTables) != 0) options.ycckTables = h.ycckTables;
  if ((entry.options & kTakesLabTables) != 0) {
    options.labEncode = h.labEncode;
    options.labDecode = h.labDecode;
  }
  // The layout describes a YUV source; the other direction ignores it.
  if ((entry.options & kTakesYuvLayout) != 0 && !fromHub) options.yuvLayout = h.yuvLayout;
  return options;
}

// Active method 1 in direct mode: the kernel between the hub side and the
// other side, with the conversion's options; its status is the run's.
Status RunKernel(const ConversionHandle& h, const std::uint8_t* s, std::uint8_t* d, std::int32_t w,
                 std::int32_t r, std::int32_t sa, std::int32_t da) {
  const bool fromHub = IsHub(h.source);
  const SpaceKernels* entry = SpaceKernelsOf(fromHub ? h.destination : h.source);
  const std::int32_t hub = (fromHub ? h.source : h.destination) == CS_RGB ? 1 : 0;
  const SpaceKernel kernel = entry == nullptr ? nullptr : (fromHub ? entry->fromHub : entry->toHub);
  // Both sides the hub: creation makes a copy of those.
  if (kernel == nullptr) return CT_OK;
  return kernel(s, d, w, r, sa, da, hub, OptionsOf(h, *entry, fromHub));
}

// Active methods 8 and 16: the table kernel of the pair, when the
// conversion holds the method's table; other pairs convert nothing.
Status RunTable(const ConversionHandle& h, const std::uint8_t* s, std::uint8_t* d, std::int32_t w,
                std::int32_t r, std::int32_t sa, std::int32_t da) {
  const std::uint8_t* table = h.activeMethod == CM_RESOURCE_TABLES ? h.resourceTable : h.fileTable;
  if (table == nullptr) return CT_OK;
  switch (TablePairOf(h.source, h.destination)) {
    case TablePair::kCmykToHub:
      return CmykToRgbByTable(s, table, w, r, sa, da, d, h.destination == CS_RGB ? 1 : 0);
    case TablePair::kHubToLab:
      return RgbToLabByTable(s, table, w, r, sa, da, d, h.source == CS_RGB ? 1 : 0);
    case TablePair::kLabToHub:
      return LabToRgbByTable(s, table, w, r, sa, da, d, h.destination == CS_RGB ? 1 : 0);
    case TablePair::kNone: break;
  }
  return CT_OK;
}

// Which memory a run probes before it touches it.
enum class Probes { kCallerBuffers, kModuleBuffers };

Status Run(const ConversionHandle* handle, const void* source, void* destination,
           std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
           std::int32_t destinationAlignment, Probes probes) {
  runtime::MarkEngineThread();
  if (source == nullptr || handle == nullptr || destination == nullptr || width <= 0 ||
      rows <= 0 || sourceAlignment < 0 || destinationAlignment < 0) {
    return CT_INVALID_ARGUMENT;
  }
  // A listed record is one of ours and readable whole; an address that is
  // not listed is never read (it may be a conversion released before), only
  // probed for the status.
  if (!IsRegisteredConversion(handle)) {
    return platform::ProbeReadable(handle, CT_CONVERSION_HANDLE_SIZE) ? CT_NOT_A_CONVERSION
                                                                     : CT_BAD_POINTER;
  }
  const ConversionHandle& h = *handle;
  const int sourceBits = EngineBits(h.source);
  const int destinationBits = EngineBits(h.destination);
  if (sourceBits == 0 || destinationBits == 0) return CT_UNSUPPORTED_SPACE;
  Side src, dst;
  if (!MeasureSide(sourceBits, width, rows, sourceAlignment, src) ||
      !MeasureSide(destinationBits, width, rows, destinationAlignment, dst)) {
    return CT_BAD_POINTER;
  }
  // The module's own blocks are known to be mapped over their whole extent;
  // only caller memory needs asking the system.
  if (probes == Probes::kCallerBuffers &&
      (!platform::ProbeReadable(source, src.extent) || !platform::ProbeWritable(destination, dst.extent))) {
    return CT_BAD_POINTER;
  }
  if (h.size != CT_CONVERSION_HANDLE_SIZE) return CT_NOT_A_CONVERSION;
  if (source == destination && h.source == h.destination && src.pad != dst.pad) {
    return CT_IN_PLACE_PADS_DIFFER;
  }

  const auto* s = static_cast<const std::uint8_t*>(source);
  auto* d = static_cast<std::uint8_t*>(destination);
  if (h.source == h.destination && h.activeMethod != CM_CALLER_PROFILES) {
    CopyRows(s, src, d, dst, rows);
    return CT_OK;
  }
  if (h.mode == kModeTwoSteps) {
    return ConvertDirect(h.source, h.destination, s, d, width, rows, sourceAlignment, destinationAlignment);
  }
  switch (h.activeMethod) {
    case CM_BUILT_IN:
      return RunKernel(h, s, d, width, rows, sourceAlignment, destinationAlignment);
    case CM_BUILT_IN_PROFILES:
    case CM_CALLER_PROFILES:
      return RunTransform(h, s, d, width, rows, sourceAlignment, destinationAlignment);
    case CM_RESOURCE_TABLES:
    case CM_FILE_TABLES:
      return RunTable(h, s, d, width, rows, sourceAlignment, destinationAlignment);
    default:
      return CT_NO_METHOD;
  }
}

Status Release(ConversionHandle* handle) {
  runtime::MarkEngineThread();
  if (handle == nullptr || !platform::ProbeReadable(handle, CT_CONVERSION_HANDLE_SIZE)) {
    return CT_INVALID_ARGUMENT;
  }
  ConversionNode* node = UnregisterConversion(handle);
  if (node == nullptr) return CT_NOT_A_CONVERSION;
  HostFree(node);
  FreeConversionContents(*handle);
  HostFree(handle);
  return CT_OK;
}

}  // namespace

std::int32_t ConversionRunOnModuleBuffers(const ConversionHandle* handle, const void* source, void* destination,
                                          std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                                          std::int32_t destinationAlignment) {
  return Run(handle, source, destination, width, rows, sourceAlignment, destinationAlignment,
             Probes::kModuleBuffers);
}

}  // namespace ctkit::color

extern "C" int32_t ConversionRun(const ConversionHandle* handle, const void* source,
                                 void* destination, int32_t width, int32_t rows,
                                 int32_t sourceAlignment, int32_t destinationAlignment) {
  return ctkit::color::Run(handle, source, destination, width, rows, sourceAlignment,
                           destinationAlignment, ctkit::color::Probes::kCallerBuffers);
}

extern "C" int32_t ConversionRelease(ConversionHandle* handle) {
  return ctkit::color::Release(handle);
}
