// PNM: P1 to P6 files read (bitmaps as grey, 1 black), P5 and P6 written.
#ifndef CTCONV_PNM_IO_H
#define CTCONV_PNM_IO_H

#include <memory>
#include <string>

#include "io/formats.h"
#include "image.h"
#include "io/input_limits.h"

namespace ctconv {

// Binary samples above 255 (two bytes each, most significant first) and
// maximum values other than 255 are scaled to 8 bits by ReduceSample. No resolution.
// `file` is open at its start and outlives the reader.
Error OpenPnmReader(std::FILE* file, const InputLimits& limits,
                     std::unique_ptr<RowReader>& reader);

// kPpm writes P6, kPgm P5 (grey images only), kPnm P5 for grey and P6 for
// colour; maximum value 255.
std::unique_ptr<RowWriter> MakePnmWriter(const std::string& path, Format format);

}  // namespace ctconv

#endif
