// The colour steps of conversions between grey, RGB and CMYK rows where the
// kinds of IN and OUT differ.
#ifndef CTCONV_KINDS_H
#define CTCONV_KINDS_H

#include <memory>
#include <string>
#include <vector>

#include "cli/args.h"
#include "image.h"
#include "cli/status.h"

namespace ctconv {

// The kind an image of `kind` becomes in a Scitex CT file: `separations`
// (1, 3 or 4) when given, else grey for grey, CMYK for CMYK, RGB otherwise.
PixelKind CtKindFor(PixelKind kind, int separations);

// A step that makes rows of `in` into rows of `target` (kGrey, kRgb or
// kCmyk); none when the kinds are the same. Grey to RGB repeats the level;
// RGB to grey weighs R, G, B by 299, 587, 114 (rounded); RGB and CMYK convert
// through the ICC profiles (the built-in ones, or those named) for
// options.intent, with the profile embedded in the input as the source
// unless options.ignoreEmbedded or its colour space does not fit.
Error MakeKindStep(const ImageInfo& in, PixelKind target, const Options& options,
                   std::unique_ptr<ColourStep>& step);

// A step from the CMYK rows of a Scitex CT file to B, G, R rows for a
// writer, through the CMYK and RGB profiles the engine uses, for
// options.intent: the transform fltLoad builds, with the intent's tables.
Error MakeCmykToBgrStep(const ImageInfo& in, const Options& options,
                        std::unique_ptr<ColourStep>& step);

// The bytes of the profile named for `id` with --KIND-profile; empty when
// none was named or it cannot be read.
std::vector<unsigned char> NamedProfile(const Options& options, std::uint32_t id);

}  // namespace ctconv

#endif
