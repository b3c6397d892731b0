// Scitex CT input through the filter: describing a file, and loading it row
// by row into a writer.
#ifndef CTCONV_CT_INPUT_H
#define CTCONV_CT_INPUT_H

#include <cstdint>
#include <string>

#include "ctkit/filter.h"
#include "image.h"
#include "progress.h"
#include "status.h"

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

// A warning when the file holds fewer pixel bytes than its header promises.
void WarnIfShort(const std::string& path, const FltFileInfo& info);

}  // namespace ctconv

#endif
