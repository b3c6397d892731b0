#include "convert.h"

#include <memory>
#include <string>

#include "atomic_output.h"
#include "ct_input.h"
#include "ct_output.h"
#include "png_io.h"
#include "pnm_io.h"
#include "progress.h"
#include "tiff_io.h"

namespace ctconv {
namespace {

// A failure and the file it concerns.
struct Outcome {
  std::string file;
  Error error;
};

std::unique_ptr<RowWriter> MakeWriter(Format format, const std::string& path) {
  if (format == Format::kPng) return MakePngWriter(path);
  if (format == Format::kTiff) return MakeTiffWriter(path);
  return MakePnmWriter(path, format);
}

Error OpenReader(Format format, const std::string& path, std::unique_ptr<RowReader>& reader) {
  if (format == Format::kPng) return OpenPngReader(path, reader);
  if (format == Format::kTiff) return OpenTiffReader(path, reader);
  return OpenPnmReader(path, reader);
}

Outcome FromCt(const Options& options, const FltFileInfo& ct, const std::string& temporary,
               bool showProgress) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  if (ct.width <= 0 || ct.height <= 0) {
    return {in, MakeFailure(Status::kEmptyImage, "the image has no pixels")};
  }
  WarnIfShort(in, ct);
  ImageInfo image;
  image.width = ct.width;
  image.height = ct.height;
  image.kind = ct.bitsPerPixel == 8 ? PixelKind::kGrey : PixelKind::kRgb;
  image.resolution = {ct.xResolution, ct.yResolution};

  std::unique_ptr<RowWriter> writer = MakeWriter(*options.outputFormat, temporary);
  if (Error error = writer->Begin(image)) return {out, error};
  Progress progress("ctconv: " + out, ct.height, showProgress);
  CtLoadResult loaded = LoadCt(in, ct, *writer, progress);
  if (loaded.inputError) return {in, loaded.inputError};
  if (loaded.outputError) return {out, loaded.outputError};
  if (Error error = writer->Finish()) return {out, error};
  progress.Finish();
  return {};
}

Outcome ToCt(const Options& options, Format format, const std::string& temporary,
             bool showProgress) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  std::unique_ptr<RowReader> reader;
  if (Error error = OpenReader(format, in, reader)) return {in, error};
  Progress progress("ctconv: " + out, reader->info().height, showProgress);
  CtSaveResult saved = SaveCt(*reader, temporary, out, progress);
  if (saved.inputError) return {in, saved.inputError};
  if (saved.outputError) return {out, saved.outputError};
  progress.Finish();
  return {};
}

}  // namespace

int RunConvert(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  const Format outFormat = *options.outputFormat;

  InputFormat input;
  if (Error error = DetectInputFormat(in, input)) {
    Report(in, *error);
    return 1;
  }
  const bool fromCt = input.format == Format::kCt;
  if (fromCt == (outFormat == Format::kCt)) {
    Report(in, MakeFailure(Status::kUnsupportedConversion,
                           std::string("cannot convert ") + FormatName(input.format) + " to " +
                               FormatName(outFormat) + "; one side must be Scitex CT"));
    return 1;
  }

  AtomicOutput output;
  if (Error error = output.Create(out)) {
    Report(out, *error);
    return 1;
  }
  const bool showProgress = Progress::Wanted(options.quiet);
  Outcome outcome = fromCt ? FromCt(options, input.ctInfo, output.temporaryPath(), showProgress)
                           : ToCt(options, input.format, output.temporaryPath(), showProgress);
  if (!outcome.error) {
    outcome.file = out;
    outcome.error = output.Commit();
  }
  if (outcome.error) {
    output.Discard();
    Report(outcome.file, *outcome.error);
    return 1;
  }
  return 0;
}

}  // namespace ctconv
