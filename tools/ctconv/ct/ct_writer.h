// Scitex CT output through the module's separations writer.
#ifndef CTCONV_CT_WRITER_H
#define CTCONV_CT_WRITER_H

#include <memory>
#include <string>

#include "image.h"

namespace ctconv {

// Writes `path` as a Scitex CT file of the image's kind (grey, RGB or CMYK)
// through fltSaveSeparations, which asks for each row; the name field holds
// `name` and the header the image's resolution (the fixed physical size
// fltSave writes when it has none). `padOddWidths` writes a pad byte after
// each separation's run of an odd-width image.
std::unique_ptr<RowWriter> MakeCtWriter(const std::string& path, const std::string& name,
                                        bool padOddWidths);

}  // namespace ctconv

#endif
