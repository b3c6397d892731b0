// What ctconv knows of a Scitex CT file before it reads a row: fltInfo's
// verdict and fields, the header fields `info -v` shows, and how the pixel
// data compares with what the header promises. Everything else in ctconv
// asks this record, which describe.cpp fills from the module's description
// (fltDescribe): ctconv never reads a Scitex CT header itself.
#ifndef CTCONV_CT_DESCRIBE_H
#define CTCONV_CT_DESCRIBE_H

#include <cstdint>
#include <string>

#include "cli/status.h"
#include "ctkit/filter.h"

namespace ctconv {

// How much of the promised pixel data the file holds.
enum class CtData {
  kComplete,       // every line the header promises, or more
  kLastLineShort,  // less than one line missing: converts with the rest filled in
  kTruncated,      // more than one line missing: refused unless --fill-missing
  kLineTooLarge    // one line is larger than all the pixel data: a malformed header
};

struct CtDescription {
  std::int32_t infoStatus = FLT_NOT_THIS_FORMAT;  // fltInfo's result for the file
  FltFileInfo info{};                             // fltInfo's fields (when FLT_OK)
  int separations = 0;                            // the separations the header gives
  int units = 0;                                  // byte 1024: 0 millimetres, 1 inches
  std::string name;                               // the name field up to its first zero byte
  std::string heightField;                        // the 13 characters after each size field's "+"
  std::string widthField;
  bool padded = false;       // lines are read with a pad byte after each separation's run
  CtData data = CtData::kComplete;
  std::uint64_t linesPresent = 0;  // whole lines the pixel data holds, at most the height
  std::uint64_t fileSize = 0;
  std::uint64_t dataBytes = 0;     // the file less its 2048-byte header, or 0
  std::uint64_t promisedSize = 0;  // header and pixel data in the layout read; 0 beyond 2^64
};

// Describes `path`. The error is for a file that cannot be opened at all (or
// is a directory); any other file gets a description, whose infoStatus says
// whether it is Scitex CT.
Error DescribeCt(const std::string& path, CtDescription& description);

}  // namespace ctconv

#endif
