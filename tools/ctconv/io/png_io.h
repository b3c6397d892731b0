// PNG through libpng.
#ifndef CTCONV_PNG_IO_H
#define CTCONV_PNG_IO_H

#include <cstdio>
#include <memory>
#include <string>

#include "image.h"
#include "io/input_limits.h"
#include "io/ordered_workers.h"

namespace ctconv {

// Every PNG colour type and depth: grey below 8 bits is scaled up, 16-bit
// samples reduced by ReduceSample, alpha and transparency dropped, palette
// images kept as indexes for expansion. Interlaced images are read whole at
// the start; others row by row. The pHYs chunk in pixels per metre gives the
// resolution, rounded to whole pixels per inch. What the rows leave out (an
// alpha channel, transparency, an iCCP profile) is noted in the info.
// `file` is open at its start and outlives the reader.
Error OpenPngReader(std::FILE* file, const InputLimits& limits,
                     std::unique_ptr<RowReader>& reader, Opening opening = Opening::kForRows);

// 8-bit grey or RGB, not interlaced, with an iCCP chunk holding
// info.outputProfile when there is one, and a pHYs chunk when the resolution
// is known (pixels per inch ÷ 0.0254, rounded). Rows are filtered adaptively and
// deflated at level 6 in pieces on `threads` workers (1: on the caller's
// thread), joined into one zlib stream; the file is the same for any number
// of threads.
std::unique_ptr<RowWriter> MakePngWriter(const std::string& path,
                                         unsigned threads = DefaultWorkerCount());

}  // namespace ctconv

#endif
