// Plain records shared by the readers and writers.
#ifndef CTCONV_IMAGE_H
#define CTCONV_IMAGE_H

#include <array>
#include <cstdint>
#include <vector>

#include "status.h"

namespace ctconv {

// Pixels per inch; 0 when the file gives none.
struct Resolution {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool known() const { return x > 0 && y > 0; }
};

// What a reader's rows hold: one byte per pixel (grey level or palette
// index), three (R, G, B) or four (C, M, Y, K ink amounts, 0 for no ink).
// Samples are always 8 bits.
enum class PixelKind { kGrey, kPalette, kRgb, kCmyk };

struct ImageInfo {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelKind kind = PixelKind::kRgb;
  Resolution resolution;
  // kPalette: entry i is R, G, B at 3i; indexes past paletteSize are black.
  std::array<std::uint8_t, 3 * 256> palette{};
  int paletteSize = 0;
  // The ICC profile the file carries (TIFF tag 34675, PNG iCCP), when read.
  std::vector<unsigned char> iccProfile;
};

inline int BytesPerPixel(PixelKind kind) {
  if (kind == PixelKind::kCmyk) return 4;
  return kind == PixelKind::kRgb ? 3 : 1;
}

// Rows of an image, asked for top-down in order.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual const ImageInfo& info() const = 0;
  // Fills `row` with width × BytesPerPixel(kind) bytes.
  virtual Error ReadRow(std::int32_t index, std::uint8_t* row) = 0;
};

// Takes rows top-down: 8-bit grey, or 24-bit B, G, R as the filter hands them.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // `info.kind` is kGrey or kRgb.
  virtual Error Begin(const ImageInfo& info) = 0;
  virtual Error WriteRow(const std::uint8_t* row) = 0;
  // Completes the file and closes it.
  virtual Error Finish() = 0;
};

}  // namespace ctconv

#endif
