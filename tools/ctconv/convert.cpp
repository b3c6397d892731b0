#include "convert.h"

#include <cstdio>
#include <memory>
#include <string>

#include "os/atomic_output.h"
#include "builtin_profiles.h"
#include "ct/ct_input.h"
#include "ctkit/icc.h"
#include "io/input_file.h"
#include "color/kinds.h"
#include "io/png_io.h"
#include "io/pnm_io.h"
#include "cli/progress.h"
#include "io/tiff_cmyk.h"
#include "io/tiff_io.h"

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

// --resolution, else the input's, else the default.
Resolution OutputResolution(const Options& options, const Resolution& input) {
  if (options.resolution) return *options.resolution;
  return input.known() ? input : kDefaultResolution;
}

// A reader whose image carries the output's resolution.
class ResolvedReader final : public RowReader {
 public:
  ResolvedReader(RowReader& inner, const Resolution& resolution)
      : inner_(inner), info_(inner.info()) {
    info_.resolution = resolution;
  }
  const ImageInfo& info() const override { return info_; }
  Error ReadRow(std::int32_t index, std::uint8_t* row) override {
    return inner_.ReadRow(index, row);
  }

 private:
  RowReader& inner_;
  ImageInfo info_;
};

// What the conversion leaves out of IN, said before it starts.
// `profileApplied`: the conversion goes through the embedded profile.
void WarnAboutLeftOut(const std::string& in, const ImageInfo& info, bool profileApplied) {
  const char* dropped = nullptr;
  if (info.dropped == Dropped::kAlpha) dropped = "the alpha channel is";
  if (info.dropped == Dropped::kTransparency) dropped = "the transparency is";
  if (info.dropped == Dropped::kExtraSamples) dropped = "the extra samples are";
  if (dropped != nullptr) {
    std::fprintf(stderr,
                 "ctconv: %s: warning: %s dropped; the colours are converted as stored, "
                 "not composited\n",
                 in.c_str(), dropped);
  }
  if (info.images > 1) {
    std::fprintf(stderr,
                 "ctconv: %s: warning: the file holds %u images; only the first is converted\n",
                 in.c_str(), static_cast<unsigned>(info.images));
  }
  if (info.embeddedProfile && !profileApplied) {
    std::fprintf(stderr,
                 "ctconv: %s: warning: the embedded ICC profile is ignored; the samples are "
                 "converted as they are\n",
                 in.c_str());
  }
}

// The profile of `id` a conversion goes to: the one --KIND-profile names,
// else the built-in one. The output carries it, so that a viewer shows the
// colours the conversion computed.
std::vector<unsigned char> DestinationProfile(const Options& options, std::uint32_t id) {
  std::vector<unsigned char> bytes = NamedProfile(options, id);
  if (!bytes.empty()) return bytes;
  for (const ctkit::builtin::BuiltinProfile& builtin : ctkit::builtin::kBuiltinProfiles) {
    if (builtin.id == id) bytes.assign(builtin.data, builtin.data + builtin.size);
  }
  return bytes;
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

// Rows through the separations path: Scitex CT OUT of any kind, and CMYK
// Scitex CT IN kept as a CMYK TIFF.
Outcome ThroughKinds(const Options& options, std::unique_ptr<RowReader> reader,
                     const std::string& temporary, bool showProgress) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  Progress progress("ctconv: " + out, reader->info().height, showProgress);
  KindResult result;
  if (*options.outputFormat == Format::kCt) {
    const PixelKind target = CtKindFor(reader->info().kind, options.separations);
    std::unique_ptr<RowReader> converted;
    if (Error error = MakeKindConverter(std::move(reader), target, options, converted)) {
      return {in, error};
    }
    ResolvedReader resolved(*converted, OutputResolution(options, converted->info().resolution));
    result = SaveCtSeparations(resolved, temporary, out, progress);
  } else {
    std::unique_ptr<RowWriter> writer = MakeCmykTiffWriter(temporary, DestinationProfile(options, ICC_PROFILE_CMYK));
    ResolvedReader resolved(*reader, OutputResolution(options, reader->info().resolution));
    if (Error error = writer->Begin(resolved.info())) return {out, error};
    result = CopyRows(resolved, *writer, progress);
    if (!result.inputError && !result.outputError) result.outputError = writer->Finish();
  }
  if (result.inputError) return {in, result.inputError};
  if (result.outputError) return {out, result.outputError};
  progress.Finish();
  return {};
}

void WarnAboutPnmResolution(const Options& options) {
  if (options.resolution && IsPnm(*options.outputFormat)) {
    std::fprintf(stderr, "ctconv: %s: warning: PNM files carry no resolution; --resolution is "
                 "left out\n", options.files[1].c_str());
  }
}

// A CMYK Scitex CT IN as RGB rows for another intent than fltLoad's
// perceptual one: the separations as they are, through the transform that
// fltLoad would build, with the intent's tables.
Outcome CmykCtWithIntent(const Options& options, const std::string& inPath, const FltFileInfo& ct,
                         const std::string& temporary, bool showProgress) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  std::unique_ptr<RowReader> separations;
  if (Error error = OpenCtSeparationReader(inPath, in, ct, options.fillMissing, separations)) return {in, error};
  std::unique_ptr<RowReader> bgr;
  if (Error error = MakeCmykToBgrConverter(std::move(separations), options, bgr)) return {in, error};
  ResolvedReader resolved(*bgr, OutputResolution(options, bgr->info().resolution));
  WarnAboutPnmResolution(options);
  ImageInfo image = resolved.info();
  image.outputProfile = DestinationProfile(options, ICC_PROFILE_RGB);
  std::unique_ptr<RowWriter> writer = MakeWriter(*options.outputFormat, temporary);
  if (Error error = writer->Begin(image)) return {out, error};
  Progress progress("ctconv: " + out, ct.height, showProgress);
  KindResult result = CopyRows(resolved, *writer, progress);
  if (!result.inputError && !result.outputError) result.outputError = writer->Finish();
  if (result.inputError) return {in, result.inputError};
  if (result.outputError) return {out, result.outputError};
  progress.Finish();
  return {};
}

Outcome FromCt(const Options& options, const std::string& inPath, const FltFileInfo& ct,
               const std::string& temporary, bool showProgress) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  const bool cmyk = ReadSeparations(inPath) == 4;
  const bool keepCmyk = *options.outputFormat == Format::kTiff && !options.forceRgb && cmyk;
  if (*options.outputFormat == Format::kCt || keepCmyk) {
    std::unique_ptr<RowReader> reader;
    if (Error error = OpenCtSeparationReader(inPath, in, ct, options.fillMissing, reader)) return {in, error};
    return ThroughKinds(options, std::move(reader), temporary, showProgress);
  }
  // fltLoad converts CMYK perceptually, and so it stays.
  if (cmyk && options.intent != ICC_INTENT_PERCEPTUAL) {
    return CmykCtWithIntent(options, inPath, ct, temporary, showProgress);
  }
  ImageInfo image;
  image.width = ct.width;
  image.height = ct.height;
  image.kind = ct.bitsPerPixel == 8 ? PixelKind::kGrey : PixelKind::kRgb;
  image.resolution = OutputResolution(options, CtResolution(in, ct));
  // fltLoad takes CMYK to RGB through the CMYK and RGB profiles.
  if (cmyk) image.outputProfile = DestinationProfile(options, ICC_PROFILE_RGB);
  WarnAboutPnmResolution(options);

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
  if (!fromCt && outFormat != Format::kCt) {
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
  if (reader) {
    // The embedded profile is the source profile of a conversion between
    // RGB and CMYK into a Scitex CT file; anything else keeps the samples.
    const ImageInfo& info = reader->info();
    const bool inkSides = (info.kind == PixelKind::kCmyk) !=
                          (CtKindFor(info.kind, options.separations) == PixelKind::kCmyk);
    WarnAboutLeftOut(in, info, !options.ignoreEmbedded && outFormat == Format::kCt && inkSides);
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
             : ThroughKinds(options, std::move(reader), output.temporaryPath(), showProgress);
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
