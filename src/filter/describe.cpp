// fltDescribe: the header's fields as read, what fltInfo and fltLoad would
// say of them, and how the pixel data lies against them.
#include "ctkit/describe.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

#include "filter/ct_file.h"
#include "filter/ct_header.h"
#include "filter/entry_guard.h"
#include "filter/layout.h"
#include "runtime/file_io.h"

// Its fields lie at the same offsets on every platform.
static_assert(sizeof(FltDescription) == 216);
// A field added or resized ahead of fileSize that moves it stops the build here.
static_assert(offsetof(FltDescription, fileSize) == 184);

namespace ctkit::filter {
namespace {

constexpr std::int32_t kOpenFlags = HOST_O_BINARY;
constexpr std::int32_t kOpenMode = HOST_S_IREAD;

// A byte past the end of the file reads as 0, so the result alone cannot tell missing from zero.
std::int32_t Byte(const HeaderBytes& bytes, std::size_t offset) {
  const auto field = bytes.Field(offset, 1);
  return field ? static_cast<std::uint8_t>((*field)[0]) : 0;
}

// Skips the sign byte without looking at it; a field that is missing or holds no valid count gives
// 0.
std::int32_t CountField(const HeaderBytes& bytes, std::size_t offset) {
  const auto field = bytes.Field(offset + 1, kCountFieldLength);
  return field ? ParseCount(*field).value_or(0) : 0;
}

// The size field's characters after its sign, terminated; its number when
// they read as one.
std::optional<double> SizeField(const HeaderBytes& bytes, std::size_t offset, char (&text)[16]) {
  const auto field = bytes.Field(offset + 1, kRealFieldLength);
  if (!field) return std::nullopt;
  // Copies 13 characters into 16 and adds no terminator; that comes from fltDescribe having zeroed
  // the description.
  std::copy(field->begin(), field->end(), text);
  return ParseReal(*field);
}

std::int32_t Describe(const char* fileName, FltDescription& d) {
  OpenFile file(runtime::FileIoOpen(fileName, kOpenFlags, kOpenMode));
  if (!file.valid()) return FLT_CANNOT_OPEN;
  const HeaderBytes bytes(file.get());
  // From here on at least 82 bytes are present, which is what lets the name's field be
  // dereferenced below untested.
  if (!bytes.Field(kMarkOffset, 2)) return FLT_SHORT_OR_MALFORMED;

  CtHeader info;
  Resolution resolution;
  d.infoStatus = CheckInfo(bytes, info, resolution);
  if (d.infoStatus == FLT_OK) {
    d.xResolution = resolution.x;
    d.yResolution = resolution.y;
  }
  // Judged separately under the loader's rules, so one status can be FLT_OK while the other is
  // not.
  CtHeader load;
  d.loadStatus = CheckHeader(bytes, kLoadRules, load);

  // Taken from the bytes rather than from `info` or `load`, whose checks stop at the first fault
  // and leave later fields unset.
  d.width = CountField(bytes, kPixelsPerLineOffset);
  d.height = CountField(bytes, kLinesOffset);
  d.separations = Byte(bytes, kSeparationsOffset);
  d.units = Byte(bytes, kUnitsOffset);
  const std::optional<double> height = SizeField(bytes, kHeightUnitsOffset, d.heightField);
  const std::optional<double> width = SizeField(bytes, kWidthUnitsOffset, d.widthField);
  // Needs both numbers. They stay in the units the file states, not converted to inches, and a
  // zero size counts here though CheckInfo refuses it.
  if (height && width) {
    d.hasPhysicalSize = 1;
    d.physicalHeight = *height;
    d.physicalWidth = *width;
  }
  const auto name = bytes.Field(kNameOffset, std::min(bytes.length(), kNameLength));
  // Stops at the first NUL, or after 80 characters when the name fills its field.
  std::copy(name->begin(), std::find(name->begin(), name->end(), '\0'), d.name);

  const CtLayout layout = MeasureFile(file.get(), d.separations, d.width, d.height);
  d.padded = layout.padded ? 1 : 0;
  switch (layout.state) {
    case DataState::Complete: d.dataState = FLT_DATA_COMPLETE; break;
    case DataState::LastLineShort: d.dataState = FLT_DATA_LAST_LINE_SHORT; break;
    case DataState::Truncated: d.dataState = FLT_DATA_TRUNCATED; break;
    case DataState::LineTooLarge: d.dataState = FLT_DATA_LINE_TOO_LARGE; break;
  }
  // At most the height, a 32-bit count.
  d.linesPresent = static_cast<std::int32_t>(layout.linesPresent);
  d.fileSize = layout.fileSize;
  d.dataBytes = layout.dataBytes;
  d.lineBytes = layout.lineBytes;
  d.promisedSize = layout.promisedSize.value_or(0);
  file.Close();
  return FLT_OK;
}

}  // namespace
}  // namespace ctkit::filter

extern "C" int32_t fltDescribe(const char* fileName, FltDescription* description) noexcept {
  // The null tests come first because the size is read through the pointer.
  if (fileName == nullptr || description == nullptr ||
      description->size < static_cast<std::int32_t>(sizeof(FltDescription))) {
    return FLT_INVALID_ARGUMENT;
  }
  // The caller's size is kept across the clearing, which covers this build's structure and no
  // bytes beyond it.
  const std::int32_t size = description->size;
  std::memset(description, 0, sizeof *description);
  description->size = size;
  return ctkit::filter::Guarded([&] { return ctkit::filter::Describe(fileName, *description); });
}
