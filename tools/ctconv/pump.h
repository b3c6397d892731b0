// The one way rows go from IN to OUT: a reader, an optional colour step, a
// writer, and the progress bar counting the rows written.
#ifndef CTCONV_PUMP_H
#define CTCONV_PUMP_H

#include "cli/progress.h"
#include "cli/status.h"
#include "image.h"

namespace ctconv {

struct PumpResult {
  Error inputError;   // about IN
  Error outputError;  // about OUT
};

// Begins `writer` with `image` (what the rows are, with what OUT carries),
// hands it every row of `reader` (through `step`, when given), and finishes
// it. The first failure stops the rows; a failure of IN outranks one of OUT.
// A writer that asks for its rows gets them read and coloured ahead on
// threads of their own (read_ahead.h), in the same order and with the same
// failures.
PumpResult Pump(RowReader& reader, ColourStep* step, const ImageInfo& image, RowWriter& writer,
                Progress& progress);

}  // namespace ctconv

#endif
