#include "convert.h"

#include <memory>
#include <string>

#include "atomic_output.h"
#include "ct_input.h"
#include "ct_output.h"
#include "input_file.h"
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

Error OpenReader(Format format, const std::string& path, const InputLimits& limits,
                 std::unique_ptr<RowReader>& reader) {
  if (format == Format::kPng) return OpenPngReader(path, limits, reader);
  if (format == Format::kTiff) return OpenTiffReader(path, limits, reader);
  return OpenPnmReader(path, limits, reader);
}

// Whether the writer of `format` writes front to back, never seeking.
bool Streams(Format format) { return format == Format::kPng || IsPnm(format); }

// Everything that can refuse a Scitex CT input, before the output exists.
Error CheckCt(const Options& options, const std::string& inPath, const FltFileInfo& ct) {
  if (ct.width <= 0 || ct.height <= 0) {
    return MakeFailure(Status::kEmptyImage, "the image has no pixels");
  }
  if (Error error = CheckPixelCount(static_cast<std::uint64_t>(ct.width),
                                    static_cast<std::uint64_t>(ct.height), options.limits)) {
    return error;
  }
  return CheckCtBody(inPath, options.files[0], ct, options.fillMissing);
}

Outcome FromCt(const Options& options, const std::string& inPath, const FltFileInfo& ct,
               const std::string& temporary, bool showProgress) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  ImageInfo image;
  image.width = ct.width;
  image.height = ct.height;
  image.kind = ct.bitsPerPixel == 8 ? PixelKind::kGrey : PixelKind::kRgb;
  image.resolution = CtResolution(in, ct);

  std::unique_ptr<RowWriter> writer = MakeWriter(*options.outputFormat, temporary);
  if (Error error = writer->Begin(image)) return {out, error};
  Progress progress("ctconv: " + out, ct.height, showProgress);
  CtLoadResult loaded = LoadCt(inPath, ct, *writer, progress);
  if (loaded.inputError) return {in, loaded.inputError};
  if (loaded.outputError) return {out, loaded.outputError};
  if (Error error = writer->Finish()) return {out, error};
  progress.Finish();
  return {};
}

Outcome ToCt(const Options& options, const std::unique_ptr<RowReader>& reader,
             const std::string& temporary, bool showProgress) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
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

  InputFile inFile;
  InputFormat input;
  Error error = inFile.Open(in);
  if (!error) error = DetectInputFormat(inFile.path(), input);
  if (error) {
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
  // Whatever can refuse IN does so before OUT is touched.
  std::unique_ptr<RowReader> reader;
  error = fromCt ? CheckCt(options, inFile.path(), input.ctInfo)
                 : OpenReader(input.format, inFile.path(), options.limits, reader);
  if (error) {
    Report(in, *error);
    return 1;
  }

  AtomicOutput output;
  if (options.sync) output.SetSyncPolicy(*options.sync ? SyncPolicy::kAlways : SyncPolicy::kNever);
  if (Error created = output.Create(out, Streams(outFormat))) {
    Report(out, *created);
    return 1;
  }
  const bool showProgress = Progress::Wanted(options.quiet);
  Outcome outcome =
      fromCt ? FromCt(options, inFile.path(), input.ctInfo, output.temporaryPath(), showProgress)
             : ToCt(options, reader, output.temporaryPath(), showProgress);
  if (!outcome.error) {
    if (Error changed = inFile.CheckUnchanged()) outcome = {in, changed};
  }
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
