// TIFF through libtiff.
#ifndef CTCONV_TIFF_IO_H
#define CTCONV_TIFF_IO_H

#include <cstdio>
#include <memory>
#include <string>

#include "image.h"
#include "io/input_limits.h"
#include "io/ordered_workers.h"

namespace ctconv {

// Unsigned-integer samples: grey (black or white is zero) of 1, 2, 4, 8 or 16
// bits, palette of 1 to 8 bits, RGB of 8 or 16 bits, and JPEG-compressed
// YCbCr read as RGB. Extra samples (alpha) are dropped; 16-bit samples and
// colour-map entries are reduced by ReduceSample. Strip images with
// interleaved samples are read row by row; tiled images and images with
// separate sample planes (8 or 16 bits) are read whole at the start. The
// resolution comes from X/YResolution in inches or centimetres, rounded to
// whole pixels per inch. Only the first image of the file is read; the
// count of images, extra samples and an ICC profile are noted in the info.
// `file` is IN, open, and outlives the reader; `path` names it in libtiff's
// messages.
Error OpenTiffReader(std::FILE* file, const std::string& path, const InputLimits& limits,
                     std::unique_ptr<RowReader>& reader, Opening opening = Opening::kForRows);

// 8-bit grey or RGB in LZW-compressed strips with horizontal prediction,
// X/YResolution in inches when the resolution is known, info.outputProfile
// as the ICC profile tag when there is one. Strips are encoded on
// `threads` workers (1: on the caller's thread) and written in order: the
// file is the same for any number of threads, and the same as libtiff
// writing the rows one by one.
std::unique_ptr<RowWriter> MakeTiffWriter(const std::string& path,
                                          unsigned threads = DefaultWorkerCount());

}  // namespace ctconv

#endif
