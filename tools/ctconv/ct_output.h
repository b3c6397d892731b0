// Scitex CT output through the filter: fltSave pulls the rows from a reader
// through the bitmap's row source, then ctconv puts the name and the
// resolution into the header it wrote.
#ifndef CTCONV_CT_OUTPUT_H
#define CTCONV_CT_OUTPUT_H

#include <string>

#include "image.h"
#include "progress.h"
#include "status.h"

namespace ctconv {

struct CtSaveResult {
  Error inputError;   // about IN
  Error outputError;  // about OUT
};

// Writes the reader's image to `path` (the temporary file) as an RGB file.
// The header's name field gets `name` (OUT as the user gave it) and, when the
// reader knows the resolution, the physical size that gives it back.
CtSaveResult SaveCt(RowReader& reader, const std::string& path, const std::string& name,
                    Progress& progress);

}  // namespace ctconv

#endif
