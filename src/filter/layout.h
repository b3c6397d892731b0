// How a header's counts lie against the file that holds them: the line
// layout the pixel data is read in and how much of what the header promises
// the data holds. Measured once per file; fltLoad, fltLoadSeparations and
// fltDescribe all read it from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ctkit/host.h"

namespace ctkit::filter {

// How much of the promised pixel data the file holds, in the layout read.
enum class DataState {
  Complete,       // every line's pixels (a missing last pad byte loses none), or more
  LastLineShort,  // only the last line's pixels are incomplete: the rest is filled in
  Truncated,      // more than the last line is missing
  LineTooLarge,   // one line is larger than all the pixel data: malformed
};

// What decided whether lines are read padded.
enum class LayoutBasis {
  ExactFit,  // the data is exactly the unpadded or the padded size (or there are no lines)
  Bytes,     // the data fits neither; the bytes themselves decided
  SizeRule,  // the data fits neither and the bytes could not tell: padded
};

struct CtLayout {
  std::uint64_t fileSize = 0;   // bytes; 0 when the file services give no end
  std::uint64_t dataBytes = 0;  // the pixel data: fileSize − 2048, or 0
  bool padded = false;          // a pad byte after each separation's run
  LayoutBasis basis = LayoutBasis::ExactFit;
  std::uint64_t run = 0;        // bytes of one separation's run as read: width + padded
  std::uint64_t lineBytes = 0;  // bytes of one line as read: separations × run
  // 2048 + height × lineBytes; none when beyond 2^64.
  std::optional<std::uint64_t> promisedSize;
  // One line of width × separations bytes fits in the pixel data (and the
  // file holds the whole header).
  bool lineFits = false;
  DataState state = DataState::Complete;
  // Lines whose pixels the data holds in the layout read, at most height.
  std::uint64_t linesPresent = 0;
};

// Reads pixel data for the layout's evidence: up to `count` bytes from
// `offset` bytes past the header; returns how many arrived.
class PixelDataSampler {
 public:
  virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) = 0;

 protected:
  ~PixelDataSampler() = default;
};

// The layout of `height` lines of `width` pixels in `separations` (0..255)
// separations in a file whose end lies at `fileEnd` (negative when unknown).
// Pixel data of exactly height × width × separations bytes is read unpadded,
// of exactly height × (width + 1) × separations bytes padded. Any other size
// is a file cut short or with bytes left over, and `data` (when given) lets
// the bytes decide; where they cannot, lines are read padded.
CtLayout MeasureLayout(int separations, std::int32_t width, std::int32_t height, std::int64_t fileEnd,
                       PixelDataSampler* data = nullptr);

// The same for an open file, whose end the file services report and whose
// bytes are sampled through them (the file position is left anywhere).
CtLayout MeasureFile(HostFileHandle file, int separations, std::int32_t width, std::int32_t height);

}  // namespace ctkit::filter
