// fltInfo: is this a Scitex CT file, and what are its size, depth and
// resolution? The file stays open; it belongs to the host.
#include <cstdint>

#include "ctkit/filter.h"
#include "filter/ct_header.h"
#include "filter/entry_guard.h"

namespace ctkit::filter {
namespace {

std::int32_t Describe(HostFileHandle file, FltFileInfo& info) {
  CtHeader header;
  Resolution resolution;
  const std::int32_t status = CheckInfo(HeaderBytes(file), header, resolution);
  // The bits per pixel are stored as soon as the separations are known,
  // before the checks that follow them.
  if (header.separations != 0) info.bitsPerPixel = header.separations == 1 ? 8 : 24;
  if (status != FLT_OK) return status;

  info.formatCode = FLT_FORMAT_SCITEX_CT;
  info.width = header.pixelsPerLine;
  info.height = header.lines;
  info.xResolution = resolution.x;
  info.yResolution = resolution.y;
  return FLT_OK;
}

}  // namespace
}  // namespace ctkit::filter

extern "C" int32_t fltInfo(FltInfoRequest* request) noexcept {
  if (request == nullptr || request->info == nullptr) return FLT_INVALID_ARGUMENT;
  return ctkit::filter::Guarded([&] { return ctkit::filter::Describe(request->file, *request->info); });
}
