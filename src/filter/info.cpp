// fltInfo: is this a Scitex CT file, and what are its size, depth and
// resolution? The file stays open; it belongs to the host.
#include <cmath>
#include <cstdint>
#include <optional>

#include "ctkit/filter.h"
#include "filter/ct_file.h"
#include "filter/ct_header.h"

namespace ctkit::filter {
namespace {

// Reads a "+"-signed physical size at `offset`, in inches.
std::int32_t ReadSize(HostFileHandle file, std::int64_t offset, bool millimetres,
                      double& inches) {
  char sign = 0;
  if (!SeekTo(file, offset) || !ReadExact(file, &sign, 1) || sign != '+') {
    return FLT_NOT_THIS_FORMAT;
  }
  char field[kRealFieldLength];
  if (!ReadExact(file, field, sizeof field)) return FLT_SHORT_OR_MALFORMED;
  const std::optional<double> value = ParseReal(field);
  if (!value) return FLT_NOT_THIS_FORMAT;
  inches = millimetres ? *value * kInchesPerMillimetre : *value;
  if (inches == 0.0) return FLT_NOT_THIS_FORMAT;
  return FLT_OK;
}

// pixels ÷ inches, truncated toward zero; empty when that is not a number a
// resolution field can hold.
std::optional<std::int32_t> Resolution(std::int32_t pixels, double inches) {
  const double ppi = static_cast<double>(static_cast<std::uint32_t>(pixels)) / inches;
  if (!(ppi > -2147483649.0 && ppi < 2147483648.0)) return std::nullopt;
  return static_cast<std::int32_t>(ppi);
}

std::int32_t Describe(HostFileHandle file, FltFileInfo& info) {
  char mark[2];
  if (!SeekTo(file, kMarkOffset) || !ReadExact(file, mark, 2)) return FLT_SHORT_OR_MALFORMED;
  if (mark[0] != 'C' || mark[1] != 'T') return FLT_NOT_THIS_FORMAT;

  std::uint8_t units = 0;
  if (!SeekTo(file, kUnitsOffset) || !ReadExact(file, &units, 1)) return FLT_SHORT_OR_MALFORMED;
  if (units > 1) return FLT_NOT_THIS_FORMAT;

  std::int8_t separations = 0;
  if (!ReadExact(file, &separations, 1)) return FLT_SHORT_OR_MALFORMED;
  if (separations <= 0) return FLT_NOT_THIS_FORMAT;

  std::int8_t mask[2];
  if (!ReadExact(file, mask, 2)) return FLT_SHORT_OR_MALFORMED;
  if (mask[0] != 0 || mask[1] <= 0) return FLT_NOT_THIS_FORMAT;

  switch (separations) {
    case 1: info.bitsPerPixel = 8; break;
    case 3:
    case 4: info.bitsPerPixel = 24; break;
    default: return FLT_NOT_THIS_FORMAT;
  }

  char sign = 0;
  char field[kCountFieldLength];
  if (!SeekTo(file, kLinesOffset) || !ReadExact(file, &sign, 1) || sign != '+') {
    return FLT_NOT_THIS_FORMAT;
  }
  if (!ReadExact(file, field, sizeof field)) return FLT_SHORT_OR_MALFORMED;
  const std::optional<std::int32_t> lines = ParseCount(field);
  if (!lines) return FLT_NOT_THIS_FORMAT;

  if (!SeekTo(file, kPixelsPerLineOffset) || !ReadExact(file, &sign, 1)) {
    return FLT_SHORT_OR_MALFORMED;
  }
  if (sign != '+') return FLT_NOT_THIS_FORMAT;
  if (!ReadExact(file, field, sizeof field)) return FLT_SHORT_OR_MALFORMED;
  const std::optional<std::int32_t> pixelsPerLine = ParseCount(field);
  if (!pixelsPerLine) return FLT_NOT_THIS_FORMAT;

  const bool millimetres = units == 0;
  double heightInches = 0.0;
  double widthInches = 0.0;
  if (std::int32_t status = ReadSize(file, kHeightUnitsOffset, millimetres, heightInches);
      status != FLT_OK) {
    return status;
  }
  if (std::int32_t status = ReadSize(file, kWidthUnitsOffset, millimetres, widthInches);
      status != FLT_OK) {
    return status;
  }

  const std::optional<std::int32_t> xResolution = Resolution(*pixelsPerLine, widthInches);
  const std::optional<std::int32_t> yResolution = Resolution(*lines, heightInches);
  if (!xResolution || !yResolution) return FLT_NOT_THIS_FORMAT;

  info.formatCode = FLT_FORMAT_SCITEX_CT;
  info.width = *pixelsPerLine;
  info.height = *lines;
  info.xResolution = *xResolution;
  info.yResolution = *yResolution;
  return FLT_OK;
}

}  // namespace
}  // namespace ctkit::filter

extern "C" int32_t fltInfo(FltInfoRequest* request) {
  if (request == nullptr || request->info == nullptr) return FLT_INVALID_ARGUMENT;
  return ctkit::filter::Describe(request->file, *request->info);
}
