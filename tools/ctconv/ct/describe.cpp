#include "ct/describe.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "io/input_limits.h"

namespace ctconv {
namespace {

constexpr std::uint64_t kHeaderSize = 2048;
constexpr std::size_t kNameLength = 80;
constexpr std::size_t kUnitsOffset = 1024;
constexpr std::size_t kSeparationsOffset = 1025;
constexpr std::size_t kHeightOffset = 1028;
constexpr std::size_t kWidthOffset = 1042;
constexpr std::size_t kFieldLength = 13;  // after the "+"

struct FileCloser {
  HostFileHandle file;
  ~FileCloser() { HostFileClose(file, 0); }
};

// The header fields fltInfo does not return, read through the handle that
// fltInfo was given. False when the file is too short for them.
bool ReadFields(HostFileHandle file, CtDescription& description) {
  unsigned char bytes[kWidthOffset + 1 + kFieldLength] = {};
  if (HostFileSeek(file, 0, HOST_SEEK_SET, 0) != 0 ||
      HostFileRead(file, bytes, sizeof bytes, 0) != static_cast<std::int32_t>(sizeof bytes)) {
    return false;
  }
  const auto* text = reinterpret_cast<const char*>(bytes);
  description.name.assign(text, strnlen(text, kNameLength));
  description.units = bytes[kUnitsOffset];
  description.separations = bytes[kSeparationsOffset];
  description.heightField.assign(text + kHeightOffset + 1, kFieldLength);
  description.widthField.assign(text + kWidthOffset + 1, kFieldLength);
  const std::int64_t size = HostFileSeek(file, 0, HOST_SEEK_END, 0);
  if (size < 0) return false;
  description.fileSize = static_cast<std::uint64_t>(size);
  return true;
}

// 2048 + lines × pixels × separations, or none beyond 2^64.
std::optional<std::uint64_t> Promised(std::uint64_t pixels, std::uint64_t separations,
                                      std::uint64_t lines) {
  const std::optional<std::uint64_t> line = CheckedProduct(pixels, separations);
  const std::optional<std::uint64_t> all = line ? CheckedProduct(*line, lines) : std::nullopt;
  if (!all || *all > UINT64_MAX - kHeaderSize) return std::nullopt;
  return *all + kHeaderSize;
}

// The layout read and the shortfall. The filter reads padded lines exactly
// when the file's size differs from the plain layout's; the verdict on the
// data counts plain lines of the file's own separations.
void Measure(CtDescription& description) {
  const FltFileInfo& info = description.info;
  const auto lines = static_cast<std::uint64_t>(info.height > 0 ? info.height : 0);
  const auto width = static_cast<std::uint64_t>(info.width > 0 ? info.width : 0);
  const auto separations = static_cast<std::uint64_t>(description.separations);
  const std::optional<std::uint64_t> plain = Promised(width, separations, lines);
  description.padded = !plain || description.fileSize != *plain;
  const std::optional<std::uint64_t> promised =
      description.padded ? Promised(width + 1, separations, lines) : plain;
  description.promisedSize = promised.value_or(0);

  const std::uint64_t data =
      description.fileSize > kHeaderSize ? description.fileSize - kHeaderSize : 0;
  description.dataBytes = data;
  const std::optional<std::uint64_t> lineBytes = CheckedProduct(width, separations);
  const std::optional<std::uint64_t> needed =
      lineBytes ? CheckedProduct(*lineBytes, lines) : std::nullopt;
  if (!lineBytes || !needed || *lineBytes > data || *lineBytes == 0) {
    description.data = CtData::kLineTooLarge;
    description.linesPresent = 0;
    return;
  }
  description.linesPresent = std::min(data / *lineBytes, lines);
  if (data >= *needed) {
    description.data = CtData::kComplete;
  } else {
    description.data = *needed - data > *lineBytes ? CtData::kTruncated : CtData::kLastLineShort;
  }
}

}  // namespace

Error DescribeCt(const std::string& path, CtDescription& description) {
  description = CtDescription{};
  struct stat entry {};
  if (stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    return MakeFailure(Status::kCannotOpenInput,
                       std::string("cannot read: ") + std::strerror(EISDIR));
  }
  const HostFileHandle file = HostFileOpen(path.c_str(), HOST_O_BINARY, HOST_S_IREAD, 0);
  if (file < 0) {
    return MakeFailure(Status::kCannotOpenInput,
                       std::string("cannot open: ") + std::strerror(errno));
  }
  FileCloser closer{file};
  FltInfoRequest request{0, file, &description.info};
  description.infoStatus = fltInfo(&request);
  if (description.infoStatus != FLT_OK) return std::nullopt;
  // fltInfo has read up to the end of the width field.
  if (!ReadFields(file, description)) {
    description.infoStatus = FLT_SHORT_OR_MALFORMED;
    return std::nullopt;
  }
  Measure(description);
  return std::nullopt;
}

}  // namespace ctconv
