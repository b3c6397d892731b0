// Plain records shared by the readers and writers.
#ifndef CTCONV_IMAGE_H
#define CTCONV_IMAGE_H

#include <array>
#include <cstdint>
#include <vector>

#include "cli/status.h"

namespace ctconv {

// Pixels per inch; 0 when the file gives none.
struct Resolution {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool known() const { return x > 0 && y > 0; }
};

// The resolution an output gets when neither its input nor --resolution
// gives one: what PNG and TIFF readers assume for a file without one.
inline constexpr Resolution kDefaultResolution{72, 72};

// What a reader's rows leave out of an input that has it.
enum class Dropped { kNothing, kAlpha, kTransparency, kExtraSamples };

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
  // What the file holds beyond the rows read, for warnings and `info`.
  Dropped dropped = Dropped::kNothing;
  std::uint32_t images = 1;      // images (pages) in the file; only the first is read
  bool embeddedProfile = false;  // the file carries an ICC profile
  bool unreadableProfile = false;  // a PNG's iCCP chunk that libpng could not read
  // The ICC profile the file carries (TIFF tag 34675, PNG iCCP), when read.
  std::vector<unsigned char> iccProfile;
  // For writers: the ICC profile the output carries (PNG iCCP, TIFF tag
  // 34675), the destination profile of a conversion through profiles; empty
  // for none.
  std::vector<unsigned char> outputProfile;
};

// Why a reader is opened: for its rows, or only to describe the file, in
// which case nothing is decoded up front and ReadRow is never called.
enum class Opening { kForRows, kToDescribe };

inline int BytesPerPixel(PixelKind kind) {
  if (kind == PixelKind::kCmyk) return 4;
  return kind == PixelKind::kRgb ? 3 : 1;
}

// Takes the rows a reader pushes, in order.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // False when no more rows are wanted (the writer failed).
  virtual bool Take(std::int32_t index, const std::uint8_t* row) = 0;
};

// Rows of an image, asked for top-down in order.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual const ImageInfo& info() const = 0;
  // Fills `row` with width × BytesPerPixel(kind) bytes.
  virtual Error ReadRow(std::int32_t index, std::uint8_t* row) = 0;
  // A reader whose rows are pushed to it (the module's loads) says so here;
  // the pump then takes them through PushRows instead of asking, unless the
  // writer asks for its rows itself.
  virtual bool PushesRows() const { return false; }
  // Hands every row to `sink` in order; the error is about IN.
  virtual Error PushRows(RowSink& sink) {
    (void)sink;
    return std::nullopt;
  }
};

// Rows of one kind made into rows of another (a conversion through the ICC
// profiles, for instance); `info()` describes the rows it makes.
class ColourStep {
 public:
  virtual ~ColourStep() = default;
  virtual const ImageInfo& info() const = 0;
  // `in` holds a row of the source's kind, `out` one of info().kind.
  virtual void Run(const std::uint8_t* in, std::uint8_t* out) = 0;
};

// The rows of a conversion in order, as a writer that asks for its rows
// takes them.
class RowFeed {
 public:
  virtual ~RowFeed() = default;
  // Fills `row` with row `index`; false when IN failed (the feed keeps why).
  virtual bool Next(std::int32_t index, std::uint8_t* row) = 0;
};

// Takes rows top-down: 8-bit grey, or 24-bit B, G, R as the filter hands them
// (the CMYK TIFF and Scitex CT writers take their own kinds).
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // `info.kind` is kGrey or kRgb; `info.outputProfile`, when not empty, is
  // embedded in the file.
  virtual Error Begin(const ImageInfo& info) = 0;
  virtual Error WriteRow(const std::uint8_t* row) = 0;
  // Completes the file and closes it.
  virtual Error Finish() = 0;
  // A writer that asks for its rows itself (the module's Scitex CT writer)
  // says so here; between Begin and Finish it then takes them all from
  // `feed` in WriteFrom, and WriteRow is not called.
  virtual bool AsksForRows() const { return false; }
  virtual Error WriteFrom(RowFeed& feed) {
    (void)feed;
    return std::nullopt;
  }
};

}  // namespace ctconv

#endif
