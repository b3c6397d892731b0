// How a header's counts lie against the file that holds them: the line
// layout the pixel data is read in and how much of what the header promises
// the data holds. Measured once per file; fltLoad, fltLoadSeparations and
// fltDescribe all read it from here.
#pragma once

#include <cstdint>
#include <optional>

#include "ctkit/host.h"

namespace ctkit::filter {

// How much of the promised pixel data the file holds.
enum class DataState {
  Complete,       // every line the header promises, or more
  LastLineShort,  // less than one line missing: the rest is filled in
  Truncated,      // more than one line missing
  LineTooLarge,   // one line is larger than all the pixel data: malformed
};

struct CtLayout {
  std::uint64_t fileSize = 0;   // bytes; 0 when the file services give no end
  std::uint64_t dataBytes = 0;  // the pixel data: fileSize − 2048, or 0
  bool padded = false;          // a pad byte after each separation's run
  std::uint64_t run = 0;        // bytes of one separation's run as read: width + padded
  std::uint64_t lineBytes = 0;  // bytes of one line as read: separations × run
  // 2048 + height × lineBytes; none when beyond 2^64.
  std::optional<std::uint64_t> promisedSize;
  // One line of width × separations bytes fits in the pixel data (and the
  // file holds the whole header).
  bool lineFits = false;
  DataState state = DataState::Complete;
  std::uint64_t linesPresent = 0;  // whole lines the data holds, at most height
};

// The layout of `height` lines of `width` pixels in `separations` (0..255)
// separations in a file whose end lies at `fileEnd` (negative when unknown).
// Lines are read padded exactly when the pixel data differs from height ×
// width × separations bytes.
CtLayout MeasureLayout(int separations, std::int32_t width, std::int32_t height, std::int64_t fileEnd);

// The same for an open file, whose end the file services report (the file
// position is left there).
CtLayout MeasureFile(HostFileHandle file, int separations, std::int32_t width, std::int32_t height);

}  // namespace ctkit::filter
