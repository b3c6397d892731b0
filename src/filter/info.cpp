// fltInfo: is this a Scitex CT file, and what are its size, depth and
// resolution? The file stays open; it belongs to the host.
#include <cstdint>
#include <optional>

#include "ctkit/filter.h"
#include "filter/ct_header.h"
#include "filter/entry_guard.h"

namespace ctkit::filter {
namespace {

std::int32_t Describe(HostFileHandle file, FltFileInfo& info) {
  CtHeader header;
  const std::int32_t status = ReadHeader(file, kInfoRules, header);
  // The bits per pixel are stored as soon as the separations are known,
  // before the checks that follow them.
  if (header.separations != 0) info.bitsPerPixel = header.separations == 1 ? 8 : 24;
  if (status != FLT_OK) return status;

  const std::optional<std::int32_t> xResolution = ResolutionOf(header.pixelsPerLine, header.widthInches);
  const std::optional<std::int32_t> yResolution = ResolutionOf(header.lines, header.heightInches);
  if (!xResolution || !yResolution) return FLT_NOT_THIS_FORMAT;

  info.formatCode = FLT_FORMAT_SCITEX_CT;
  info.width = header.pixelsPerLine;
  info.height = header.lines;
  info.xResolution = *xResolution;
  info.yResolution = *yResolution;
  return FLT_OK;
}

}  // namespace
}  // namespace ctkit::filter

extern "C" int32_t fltInfo(FltInfoRequest* request) noexcept {
  if (request == nullptr || request->info == nullptr) return FLT_INVALID_ARGUMENT;
  return ctkit::filter::Guarded([&] { return ctkit::filter::Describe(request->file, *request->info); });
}
