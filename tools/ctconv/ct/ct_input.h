// Scitex CT input through the filter: describing a file, and loading it row
// by row into a writer.
#ifndef CTCONV_CT_INPUT_H
#define CTCONV_CT_INPUT_H

#include <cstdint>
#include <string>

#include "ctkit/filter.h"
#include "image.h"
#include "cli/progress.h"
#include "cli/status.h"

namespace ctconv {

// Opens `path` and asks fltInfo about it; `status` gets fltInfo's result.
// The error is for a file that cannot be opened at all.
Error DescribeCt(const std::string& path, FltFileInfo& info, std::int32_t& status);

// The number of separations in a Scitex CT header (byte 1025), or 0 when it
// cannot be read.
int ReadSeparations(const std::string& path);

// Hands every row of the file that `info` describes to `writer`, from
// fltLoad's row callback, without holding the image. `writer.Begin` has
// been called. A writer failure stops the writing; the status of the
// whole is the writer's failure, else fltLoad's.
struct CtLoadResult {
  Error inputError;   // about IN
  Error outputError;  // about OUT
};
CtLoadResult LoadCt(const std::string& path, const FltFileInfo& info, RowWriter& writer,
                    Progress& progress);

// Decides, before anything is allocated or written, whether the pixel data
// of the file can back its header. A single line larger than all the pixel
// data is a malformed header. Data short of the header's promise by more than
// one line is refused as truncated unless `fillMissing`; a smaller shortfall,
// or any with `fillMissing`, converts with the missing pixels filled in and a
// warning. The separations counted are the file's own (byte 1025).
// `path` is the file read, `name` the one messages give.
Error CheckCtBody(const std::string& path, const std::string& name, const FltFileInfo& info,
                  bool fillMissing);

// The resolution of `info` when both values are positive; otherwise none,
// and a warning that says so.
Resolution CtResolution(const std::string& path, const FltFileInfo& info);

}  // namespace ctconv

#endif
