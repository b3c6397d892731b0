/*
 * Reads fields straight out of a Scitex CT header and works out how large the file should be.
 * ReadCtHeader copies them into a CtHeader together with the size of the open file; ExpectedCtSize
 * then combines that separation count and file size with the width and height that fltInfo found.
 * ReadCtHeader must therefore have succeeded before ExpectedCtSize is called.
 */
#include "ct/ct_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/input_limits.h"

namespace ctconv {
namespace {

constexpr std::size_t kHeaderSize = 2048;
constexpr std::size_t kNameLength = 80;
constexpr std::size_t kUnitsOffset = 1024;
constexpr std::size_t kSeparationsOffset = 1025;
constexpr std::size_t kHeightOffset = 1028;
constexpr std::size_t kWidthOffset = 1042;
constexpr std::size_t kFieldLength = 13;  // after the "+"

// The 13 characters after a field's "+", parsed as fltInfo parses them.
std::optional<double> ParseField(const std::string& text) {
  // Only a leading number is needed: "12.5 mm" gives 12.5, while a blank field gives no value
  // rather than 0.
  double value = 0;
  if (std::sscanf(text.c_str(), "%lf", &value) != 1) return std::nullopt;
  return value;
}

}  // namespace

Error ReadCtHeader(const std::string& path, CtHeader& header) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return MakeFailure(Status::kCannotOpenInput, std::string("cannot open: ") + std::strerror(errno));
  }
  unsigned char bytes[kHeaderSize] = {};
  // 1056 bytes are enough (1042 + 1 + 13), because the last field used ends there; a shorter file
  // is refused.
  const std::size_t count = std::fread(bytes, 1, sizeof bytes, file);
  const std::optional<std::uint64_t> size = OpenFileSize(file);
  std::fclose(file);
  // fltInfo has read up to the end of the width field.
  if (count < kWidthOffset + 1 + kFieldLength || !size) {
    return FilterFailure(FLT_SHORT_OR_MALFORMED);
  }
  const auto* name = reinterpret_cast<const char*>(bytes);
  header.name.assign(name, strnlen(name, kNameLength));
  header.units = bytes[kUnitsOffset];
  header.separations = bytes[kSeparationsOffset];
  header.heightField.assign(reinterpret_cast<const char*>(bytes) + kHeightOffset + 1, kFieldLength);
  header.widthField.assign(reinterpret_cast<const char*>(bytes) + kWidthOffset + 1, kFieldLength);
  header.height = ParseField(header.heightField);
  header.width = ParseField(header.widthField);
  header.fileSize = *size;
  return std::nullopt;
}

CtBodySize ExpectedCtSize(const CtHeader& header, const FltFileInfo& info) {
  const auto lines = static_cast<std::uint64_t>(info.height > 0 ? info.height : 0);
  const auto width = static_cast<std::uint64_t>(info.width > 0 ? info.width : 0);
  const auto separations = static_cast<std::uint64_t>(header.separations);
  // Up to 2^31 lines of 2^31 pixels in 255 separations: beyond 64 bits.
  auto product = [&](std::uint64_t pixels) {
    const std::optional<std::uint64_t> line = CheckedProduct(pixels, separations);
    const std::optional<std::uint64_t> all = line ? CheckedProduct(*line, lines) : std::nullopt;
    return all && *all <= UINT64_MAX - kHeaderSize ? std::optional(*all + kHeaderSize)
                                                   : std::nullopt;
  };
  CtBodySize result;
  const std::optional<std::uint64_t> plain = product(width);
  // 100 pixels, 50 lines and 4 separations promise 20000 + 2048 = 22048 bytes without padding. Any
  // other file size, a truncated one included, counts as padded, and the promise becomes 101 × 4 ×
  // 50 + 2048 = 22248.
  result.padded = !plain || header.fileSize != *plain;
  result.promised = result.padded ? product(width + 1) : plain;
  return result;
}

}  // namespace ctconv
