/*
 * Turns header fields and pixels into the bytes of a Scitex CT file and back again. CtHeaderFor
 * derives the counts, CtHeaderBytes lays the fields out at fixed offsets, and CtFileBytes appends
 * the runs behind the header. CtFileOf and CtPixelsOf mirror each other: in memory the channels of
 * a pixel lie together, in the file a line's separations follow one another.
 */
#include "support/ct_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ctkit::test_support {

std::string CtCount(std::int64_t value) {
  // The width of 11 pads with zeros, so 2 becomes "+00000000002", the 12 characters of a count
  // field.
  char text[32];
  std::snprintf(text, sizeof text, "+%011lld", static_cast<long long>(value));
  return text;
}

CtHeaderFields CtHeaderFor(int separations, int width, int lines) {
  CtHeaderFields h;
  h.separations = static_cast<std::uint8_t>(separations);
  // One mask bit per separation: 1 gives 1, 3 gives 7, and other counts get 15.
  h.mask[1] = static_cast<std::uint8_t>(separations == 1 ? 1 : separations == 3 ? 7 : 15);
  h.pixelsPerLine = CtCount(width);
  h.lines = CtCount(lines);
  return h;
}

std::vector<std::uint8_t> CtHeaderBytes(const CtHeaderFields& h) {
  std::vector<std::uint8_t> bytes(ct::kHeaderSize, 0);
  auto put = [&](std::size_t offset, const std::string& text) {
    std::memcpy(bytes.data() + offset, text.data(), text.size());
  };
  // Cut at 80 because the mark starts at offset 80; what a shorter name leaves over stays zero.
  put(ct::kName, h.name.substr(0, 80));
  put(ct::kMark, h.mark);
  bytes[ct::kUnits] = h.units;
  bytes[ct::kSeparations] = h.separations;
  bytes[ct::kMask] = h.mask[0];
  bytes[ct::kMask + 1] = h.mask[1];
  put(ct::kHeight, h.heightUnits);
  put(ct::kWidth, h.widthUnits);
  put(ct::kLines, h.lines);
  put(ct::kPixelsPerLine, h.pixelsPerLine);
  return bytes;
}

std::vector<std::uint8_t> CtFileBytes(const CtHeaderFields& header, int separations, int width, int lines,
                                      const std::vector<std::uint8_t>& runs, bool pad) {
  std::vector<std::uint8_t> bytes = CtHeaderBytes(header);
  const auto w = static_cast<std::size_t>(width);
  bytes.reserve(bytes.size() + runs.size() + (pad ? static_cast<std::size_t>(separations * lines) : 0));
  std::size_t at = 0;
  for (int line = 0; line < lines; ++line) {
    for (int s = 0; s < separations; ++s, at += w) {
      // Checked before the copy: 2 lines of 3 pixels in 3 separations start their last run at 15
      // and need 18 bytes. Surplus bytes in runs are ignored.
      if (at + w > runs.size()) throw std::invalid_argument("fewer runs than lines");
      bytes.insert(bytes.end(), runs.begin() + static_cast<std::ptrdiff_t>(at),
                   runs.begin() + static_cast<std::ptrdiff_t>(at + w));
      if (pad) bytes.push_back(0xEE);
    }
  }
  return bytes;
}

std::vector<std::uint8_t> CtFileOf(const CtPixels& pixels, CtHeaderFields header) {
  const CtHeaderFields counts = CtHeaderFor(pixels.channels, pixels.width, pixels.height);
  header.separations = counts.separations;
  header.mask[0] = counts.mask[0];
  header.mask[1] = counts.mask[1];
  header.lines = counts.lines;
  header.pixelsPerLine = counts.pixelsPerLine;
  const auto w = static_cast<std::size_t>(pixels.width);
  const auto ch = static_cast<std::size_t>(pixels.channels);
  std::vector<std::uint8_t> runs;
  runs.reserve(pixels.data.size());
  for (int y = 0; y < pixels.height; ++y) {
    for (std::size_t c = 0; c < ch; ++c) {
      for (std::size_t x = 0; x < w; ++x) runs.push_back(pixels.data.at((static_cast<std::size_t>(y) * w + x) * ch + c));
    }
  }
  return CtFileBytes(header, pixels.channels, pixels.width, pixels.height, runs);
}

CtPixels CtPixelsOf(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < ct::kHeaderSize) throw std::runtime_error("short CT file");
  auto count = [&](std::size_t offset) {
    // Steps over the sign and takes the 11 digits after it.
    return std::atoi(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + 12))
                         .c_str());
  };
  CtPixels pixels{count(ct::kPixelsPerLine), count(ct::kLines), bytes[ct::kSeparations], {}};
  const auto w = static_cast<std::size_t>(pixels.width);
  const auto ch = static_cast<std::size_t>(pixels.channels);
  const auto h = static_cast<std::size_t>(pixels.height);
  // The match must be exact, so a file with pad bytes is refused: 2 lines of 3 RGB pixels make
  // 2048 + 18 bytes.
  if (bytes.size() != ct::kHeaderSize + w * ch * h) throw std::runtime_error("CT data size");
  pixels.data.resize(w * ch * h);
  std::size_t at = ct::kHeaderSize;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t c = 0; c < ch; ++c) {
      for (std::size_t x = 0; x < w; ++x) pixels.data[(y * w + x) * ch + c] = bytes[at++];
    }
  }
  return pixels;
}

}  // namespace ctkit::test_support
