// The fields of a Scitex CT header that `info -v` shows and fltInfo does
// not return: the name, the units, the separations, the physical size and
// how the file's size compares with what the header promises.
#ifndef CTCONV_CT_HEADER_H
#define CTCONV_CT_HEADER_H

#include <cstdint>
#include <optional>
#include <string>

#include "ctkit/filter.h"
#include "cli/status.h"

namespace ctconv {

struct CtHeader {
  std::string name;  // the name field up to its first zero byte
  int units = 0;     // 0 millimetres, 1 inches
  int separations = 0;
  std::string heightField;  // the 13 characters after "+"
  std::string widthField;
  std::optional<double> height;  // the fields as a reader parses them, in `units`
  std::optional<double> width;
  std::uint64_t fileSize = 0;
};

// Reads the header of a file that fltInfo accepted.
Error ReadCtHeader(const std::string& path, CtHeader& header);

// What the file holds against what its header promises. The filter reads
// padded lines (a byte after each separation's run) exactly when the pixel
// data differs from lines × pixels × separations; the promise follows that.
struct CtBodySize {
  bool padded = false;
  std::optional<std::uint64_t> promised;  // header and pixel data, in bytes; none beyond 2^64
};
CtBodySize ExpectedCtSize(const CtHeader& header, const FltFileInfo& info);

}  // namespace ctconv

#endif
