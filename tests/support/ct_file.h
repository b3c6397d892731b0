// Scitex CT files built and taken apart for the tests and benchmarks: the
// header's fields by name, any of them free to hold a wrong value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ctkit::test_support {

// Where the header's fields lie.
namespace ct {
inline constexpr std::size_t kHeaderSize = 2048;
inline constexpr std::size_t kName = 0;       // 80 bytes
inline constexpr std::size_t kMark = 80;      // "CT"
inline constexpr std::size_t kUnits = 1024;   // 0 millimetres, 1 inches
inline constexpr std::size_t kSeparations = 1025;
inline constexpr std::size_t kMask = 1026;    // two bytes
inline constexpr std::size_t kHeight = 1028;  // "+" and 13 characters
inline constexpr std::size_t kWidth = 1042;
inline constexpr std::size_t kLines = 1056;   // "+" and 11 digits
inline constexpr std::size_t kPixelsPerLine = 1068;
}  // namespace ct

// The fields of a header as text and bytes; every default is a valid RGB
// file of 2 lines of 3 pixels, one inch by one inch.
struct CtHeaderFields {
  std::string name = "test";
  std::string mark = "CT";
  std::uint8_t units = 1;
  std::uint8_t separations = 3;
  std::uint8_t mask[2] = {0, 7};
  std::string heightUnits = "+1.00000000000";  // 14 characters
  std::string widthUnits = "+1.00000000000";
  std::string lines = "+00000000002";  // 12 characters
  std::string pixelsPerLine = "+00000000003";
};

std::string CtCount(std::int64_t value);  // "+" and 11 digits
// A valid header for `separations` separations (mask 1, 7 or 15) of
// `lines` lines of `width` pixels.
CtHeaderFields CtHeaderFor(int separations, int width, int lines);
std::vector<std::uint8_t> CtHeaderBytes(const CtHeaderFields& header);

// The header followed by the pixel data `runs`: line after line, each line's
// separation runs of `width` bytes one after the other. `pad` adds one byte
// after every run.
std::vector<std::uint8_t> CtFileBytes(const CtHeaderFields& header, int separations, int width, int lines,
                                      const std::vector<std::uint8_t>& runs, bool pad = false);

// Interleaved pixels of `channels` bytes each (1 grey, 3 R, G, B, 4 C, M, Y,
// K), rows top-down.
struct CtPixels {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> data;
};
// A file of those pixels, without padding, under `header` (whose counts,
// separations and mask are set from the pixels).
std::vector<std::uint8_t> CtFileOf(const CtPixels& pixels, CtHeaderFields header = {});
// The pixels of a file without padding; throws when the data size does not
// match the header's counts.
CtPixels CtPixelsOf(const std::vector<std::uint8_t>& file);

}  // namespace ctkit::test_support
