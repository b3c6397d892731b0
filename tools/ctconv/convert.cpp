#include "convert.h"

#include <cstdio>
#include <memory>
#include <string>

#include "builtin_profiles.h"
#include "cli/progress.h"
#include "color/kinds.h"
#include "ct/ct_reader.h"
#include "ct/ct_writer.h"
#include "ctkit/icc.h"
#include "io/input_file.h"
#include "io/png_io.h"
#include "io/pnm_io.h"
#include "io/tiff_cmyk.h"
#include "io/tiff_io.h"
#include "os/atomic_output.h"
#include "pump.h"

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

Error OpenReader(const InputFormat& input, const std::string& path, const InputLimits& limits,
                 std::unique_ptr<RowReader>& reader) {
  if (input.format == Format::kPng) return OpenPngReader(input.file.get(), limits, reader);
  if (input.format == Format::kTiff) return OpenTiffReader(input.file.get(), path, limits, reader);
  return OpenPnmReader(input.file.get(), limits, reader);
}

// --resolution, else the input's, else the default.
Resolution OutputResolution(const Options& options, const Resolution& input) {
  if (options.resolution) return *options.resolution;
  return input.known() ? input : kDefaultResolution;
}

// What the conversion leaves out of IN, said before it starts.
// `profileApplied`: the conversion goes through the embedded profile, or
// was asked to leave it out.
void WarnAboutLeftOut(const std::string& in, const ImageInfo& info, bool profileApplied) {
  const char* dropped = nullptr;
  if (info.dropped == Dropped::kAlpha) dropped = "the alpha channel is";
  if (info.dropped == Dropped::kTransparency) dropped = "the transparency is";
  if (info.dropped == Dropped::kExtraSamples) dropped = "the extra samples are";
  if (dropped != nullptr) {
    Warn(in, std::string(dropped) + " dropped; the colours are converted as stored, not composited");
  }
  if (info.images > 1) {
    Warn(in, "the file holds " + std::to_string(info.images) + " images; only the first is converted");
  }
  if (info.unreadableProfile) {
    Warn(in, "the embedded ICC profile cannot be read; it is ignored");
  } else if (info.embeddedProfile && !profileApplied) {
    Warn(in, "the embedded ICC profile is ignored; the samples are converted as they are");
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
Error CheckCt(const Options& options, const CtDescription& ct) {
  if (ct.info.width <= 0 || ct.info.height <= 0) {
    return MakeFailure(Status::kEmptyImage, "the image has no pixels");
  }
  if (Error error = CheckPixelCount(static_cast<std::uint64_t>(ct.info.width),
                                    static_cast<std::uint64_t>(ct.info.height), options.limits)) {
    return error;
  }
  return CheckCtBody(options.files[0], ct, options.fillMissing);
}

void WarnAboutPnmResolution(const Options& options) {
  if (options.resolution && IsPnm(*options.outputFormat)) {
    Warn(options.files[1], "PNM files carry no resolution; --resolution is left out");
  }
}

// What one conversion runs through the pump.
struct Plan {
  std::unique_ptr<RowReader> reader;
  std::unique_ptr<ColourStep> step;
  ImageInfo image;  // what the writer is given
  std::unique_ptr<RowWriter> writer;
};

// A Scitex CT OUT of any kind: the rows through the separations writer, their
// kind changed where it differs.
Error PlanCtOutput(const Options& options, const std::string& temporary, Plan& plan) {
  const ImageInfo& in = plan.reader->info();
  if (Error error = MakeKindStep(in, CtKindFor(in.kind, options.separations), options, plan.step)) {
    return error;
  }
  plan.image = plan.step ? plan.step->info() : in;
  plan.image.resolution = OutputResolution(options, plan.image.resolution);
  plan.writer = MakeCtWriter(temporary, options.files[1], options.padOddWidths);
  return std::nullopt;
}

// A Scitex CT IN into PNG, TIFF or PNM. A CMYK file stays CMYK in a TIFF
// (unless --rgb); fltLoad converts the others, CMYK perceptually, and another
// intent goes through the separations and the intent's transform.
Error PlanFromCt(const Options& options, const std::string& inPath, const CtDescription& ct,
                 const std::string& temporary, Plan& plan) {
  const std::string& in = options.files[0];
  const Format outFormat = *options.outputFormat;
  const bool cmyk = ct.separations == 4;
  const bool keepCmyk = outFormat == Format::kTiff && !options.forceRgb && cmyk;
  const bool withIntent = cmyk && !keepCmyk && UsesIntentPath(options);
  const CtRows rows = keepCmyk || withIntent ? CtRows::kSeparations : CtRows::kLoaded;
  if (Error error = OpenCtReader(inPath, in, ct, rows, CtDelivery::kPushed, plan.reader)) return error;
  if (withIntent) {
    if (Error error = MakeCmykToBgrStep(plan.reader->info(), options, plan.step)) return error;
  }
  plan.image = plan.step ? plan.step->info() : plan.reader->info();
  plan.image.resolution = OutputResolution(options, plan.image.resolution);
  if (keepCmyk) {
    plan.writer = MakeCmykTiffWriter(temporary, DestinationProfile(options, ICC_PROFILE_CMYK));
    return std::nullopt;
  }
  WarnAboutPnmResolution(options);
  // CMYK reaches RGB through the CMYK and RGB profiles.
  if (cmyk) plan.image.outputProfile = DestinationProfile(options, ICC_PROFILE_RGB);
  plan.writer = MakeWriter(outFormat, temporary);
  return std::nullopt;
}

Outcome Convert(const Options& options, const std::string& inPath, const InputFormat& input,
                std::unique_ptr<RowReader> reader, const std::string& temporary, bool showProgress) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  Plan plan;
  plan.reader = std::move(reader);
  Error error;
  if (input.format != Format::kCt) {
    error = PlanCtOutput(options, temporary, plan);
  } else if (*options.outputFormat == Format::kCt) {
    error = OpenCtReader(inPath, in, input.ct, CtRows::kSeparations, CtDelivery::kAsked, plan.reader);
    if (!error) error = PlanCtOutput(options, temporary, plan);
  } else {
    error = PlanFromCt(options, inPath, input.ct, temporary, plan);
  }
  if (error) return {in, error};
  Progress progress("ctconv: " + EscapedName(out), plan.image.height, showProgress);
  PumpResult result = Pump(*plan.reader, plan.step.get(), plan.image, *plan.writer, progress);
  if (result.inputError) return {in, result.inputError};
  if (result.outputError) return {out, result.outputError};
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
  Error error = inFile.Open(in, options.limits);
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
  error = fromCt ? CheckCt(options, input.ct)
                 : OpenReader(input, inFile.path(), options.limits, reader);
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
    // --ignore-embedded asked for the profile to be left out: no warning.
    WarnAboutLeftOut(in, info, options.ignoreEmbedded || (outFormat == Format::kCt && inkSides));
  }

  AtomicOutput output;
  if (options.sync) output.SetSyncPolicy(*options.sync ? SyncPolicy::kAlways : SyncPolicy::kNever);
  if (Error created = output.Create(out, Streams(outFormat))) {
    Report(out, *created);
    return 1;
  }
  const bool showProgress = Progress::Wanted(options.quiet);
  Outcome outcome =
      Convert(options, inFile.path(), input, std::move(reader), output.temporaryPath(), showProgress);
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
