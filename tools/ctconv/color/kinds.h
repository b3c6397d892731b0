// Keeping what the formats can hold: Scitex CT separations read and written
// as they are (fltLoadSeparations, fltSaveSeparations), and conversions
// between grey, RGB and CMYK rows where the kinds of IN and OUT differ.
#ifndef CTCONV_KINDS_H
#define CTCONV_KINDS_H

#include <memory>
#include <string>
#include <vector>

#include "cli/args.h"
#include "ctkit/filter.h"
#include "image.h"
#include "io/input_limits.h"
#include "cli/progress.h"
#include "cli/status.h"

namespace ctconv {

struct KindResult {
  Error inputError;   // about IN
  Error outputError;  // about OUT
};

// The rows of a Scitex CT file as they are: grey, R, G, B, or C, M, Y, K ink
// amounts, with the header's resolution (none, with a warning, when it has
// none). `name` is IN as messages give it.
Error OpenCtSeparationReader(const std::string& path, const std::string& name,
                             const FltFileInfo& info, bool fillMissing,
                             std::unique_ptr<RowReader>& reader);

// The kind an image of `kind` becomes in a Scitex CT file: `separations`
// (1, 3 or 4) when given, else grey for grey, CMYK for CMYK, RGB otherwise.
PixelKind CtKindFor(PixelKind kind, int separations);

// Rows of `source` as `target` (kGrey, kRgb or kCmyk): grey to RGB repeats
// the level; RGB to grey weighs R, G, B by 299, 587, 114 (rounded); RGB and
// CMYK convert through the ICC profiles (the built-in ones, or those named)
// for options.intent, with the profile embedded in the input as the source
// unless options.ignoreEmbedded or its colour space does not fit.
Error MakeKindConverter(std::unique_ptr<RowReader> source, PixelKind target, const Options& options,
                        std::unique_ptr<RowReader>& converted);

// The CMYK rows of `source` (a Scitex CT separation reader) as B, G, R rows
// for a writer, through the CMYK and RGB profiles the engine uses, for
// `intent`: the transform fltLoad builds, with the intent's tables.
Error MakeCmykToBgrConverter(std::unique_ptr<RowReader> source, const Options& options,
                             std::unique_ptr<RowReader>& converted);

// Writes every row of `reader` to `path` as a Scitex CT file of the
// reader's kind (grey, RGB or CMYK) through fltSaveSeparations, the name
// field holding `name` and the header the reader's resolution.
KindResult SaveCtSeparations(RowReader& reader, const std::string& path, const std::string& name,
                             Progress& progress);

// Hands every row of `reader` to `writer` (Begin has been called).
KindResult CopyRows(RowReader& reader, RowWriter& writer, Progress& progress);

// The bytes of the profile named for `id` with --KIND-profile; empty when
// none was named or it cannot be read.
std::vector<unsigned char> NamedProfile(const Options& options, std::uint32_t id);

}  // namespace ctconv

#endif
