// Scitex CT input through the module: the checks that refuse a file before
// OUT exists, and its rows asked for one by one while the module loads them.
#ifndef CTCONV_CT_READER_H
#define CTCONV_CT_READER_H

#include <memory>
#include <string>

#include "cli/status.h"
#include "ct/describe.h"
#include "image.h"

namespace ctconv {

// Decides, before anything is allocated or written, whether the pixel data
// of the file can back its header. A single line larger than all the pixel
// data is a malformed header. Data short of the header's promise by more than
// one line is refused as truncated unless `fillMissing`; a smaller shortfall,
// or any with `fillMissing`, converts with the missing pixels filled in and a
// warning. `name` is IN as messages give it.
Error CheckCtBody(const std::string& name, const CtDescription& ct, bool fillMissing);

// The resolution of `info` when both values are positive; otherwise none,
// and a warning that says so.
Resolution CtResolution(const std::string& name, const FltFileInfo& info);

// What the rows of a Scitex CT reader hold.
enum class CtRows {
  kLoaded,      // as fltLoad gives them: grey, or B, G, R (CMYK converted perceptually)
  kSeparations  // as the file holds them (fltLoadSeparations): grey, R, G, B or C, M, Y, K
};

// How the rows reach the pump: pushed from the module's row callback, or,
// for a writer that asks for its rows (the module's Scitex CT writer), asked
// for while the module loads the file on a thread of its own (separations
// only).
enum class CtDelivery { kPushed, kAsked };

// The rows of the file at `path` that `ct` describes, with the header's
// resolution (none, with a warning, when it gives none). Rows asked for are
// loaded from here on, and a file the module refuses is refused here.
// `name` is IN as messages give it.
Error OpenCtReader(const std::string& path, const std::string& name, const CtDescription& ct,
                   CtRows rows, CtDelivery delivery, std::unique_ptr<RowReader>& reader);

}  // namespace ctconv

#endif
