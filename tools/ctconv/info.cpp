/*
 * Prints a line about each input file, with further lines for a Scitex CT file when verbose is
 * set. RunInfo opens each input and detects its format, then hands Scitex CT files to
 * DescribeCtFile, which works from the description already made, and others to DescribeImageFile,
 * which opens a reader just for its ImageInfo. Each failure is reported and the loop goes on, so
 * one bad file does not hide the rest.
 */
#include "info.h"

#include <cstdio>
#include <memory>
#include <string>

#include "ct/ct_reader.h"
#include "io/formats.h"
#include "io/input_file.h"
#include "io/png_io.h"
#include "io/pnm_io.h"
#include "color/profile_info.h"
#include "cli/status.h"
#include "io/tiff_io.h"

namespace ctconv {
namespace {

// Both axes must be above zero to count as known; a resolution with only one of them set is shown
// as the default.
std::string ResolutionText(const Resolution& resolution) {
  if (resolution.known()) {
    return std::to_string(resolution.x) + " x " + std::to_string(resolution.y) +
           " pixels per inch";
  }
  return "resolution unknown, taken as " + std::to_string(kDefaultResolution.x) + " x " +
         std::to_string(kDefaultResolution.y) + " pixels per inch";
}

const char* SeparationsKind(int separations) {
  switch (separations) {
    case 1: return "grey";
    case 3: return "RGB";
    case 4: return "CMYK";
    default: return "unknown";
  }
}

// The name field as text, in quotes.
std::string Quoted(const std::string& bytes) {
  std::string text(1, '"');
  text += EscapedBytes(bytes);
  text += '"';
  return text;
}

// A physical-size field as a number, parsed as fltInfo parses it, or the
// field as it is when it holds none.
std::string SizeText(const std::string& field) {
  double value = 0;
  // sscanf takes the number at the start and ignores what follows it, so "2.50000000000" prints as
  // 2.5 and a field with no leading number is shown in quotes.
  if (std::sscanf(field.c_str(), "%lf", &value) != 1) return "\"" + field + "\" (no number)";
  char text[64];
  std::snprintf(text, sizeof text, "%.8g", value);
  return text;
}

std::string FileSizeText(const CtDescription& ct) {
  std::string text = std::to_string(ct.fileSize) + " bytes";
  // A promised size of 0 marks a sum that does not fit in 64 bits, so it has to be caught before
  // the comparisons.
  if (ct.promisedSize == 0) return text + ", the header promises more than 2^64";
  const std::uint64_t promised = ct.promisedSize;
  if (ct.fileSize == promised) return text + ", as the header promises";
  // The sizes are unsigned, so each branch subtracts the smaller from the larger to avoid
  // wrapping. A file of 17000 bytes with 17048 promised reads "48 short of the 17048 the header
  // promises".
  if (ct.fileSize < promised) {
    return text + ", " + std::to_string(promised - ct.fileSize) + " short of the " +
           std::to_string(promised) + " the header promises";
  }
  return text + ", " + std::to_string(ct.fileSize - promised) + " more than the " +
         std::to_string(promised) + " the header promises";
}

void PrintCtDetails(const CtDescription& ct, const Options& options) {
  std::printf("  separations: %d, %s\n", ct.separations, SeparationsKind(ct.separations));
  std::printf("  lines: %s\n", ct.padded ? "padded (a byte after each separation's run)"
                                         : "not padded");
  // Width comes before height here, the reverse of their order in the header. A units value other
  // than 1 is shown as millimetres.
  std::printf("  physical size: %s x %s %s\n", SizeText(ct.widthField).c_str(),
              SizeText(ct.heightField).c_str(), ct.units == 1 ? "inches" : "millimetres");
  std::printf("  name: %s\n", Quoted(ct.name).c_str());
  std::printf("  file size: %s\n", FileSizeText(ct).c_str());
  if (ct.separations == 4) {
    std::printf("  profiles: %s\n", CmykConversionNote(options.profiles, true).c_str());
  }
}

int DescribeCtFile(const std::string& file, const CtDescription& ct, const Options& options) {
  const FltFileInfo& info = ct.info;
  // The resolution comes from CtResolution rather than straight from the info fields, and may
  // still be unknown.
  const Resolution resolution = CtResolution(file, info);
  std::printf("%s: %d x %d, %d bits per pixel, %s", EscapedName(file).c_str(), info.width, info.height,
              info.bitsPerPixel, ResolutionText(resolution).c_str());
  if (ct.separations == 4) std::printf("; %s", CmykConversionNote(options.profiles).c_str());
  std::printf("\n");
  if (options.verbose) PrintCtDetails(ct, options);
  return 0;
}

const char* KindText(PixelKind kind) {
  switch (kind) {
    case PixelKind::kGrey: return "grey, 8 bits per pixel";
    case PixelKind::kPalette: return "palette, 24 bits per pixel";
    case PixelKind::kRgb: return "RGB, 24 bits per pixel";
    case PixelKind::kCmyk: return "CMYK, 32 bits per pixel";
  }
  // The switch covers every PixelKind; this line serves only a value outside the enum.
  return "?";
}

// A PNG, TIFF or PNM file as its reader sees it, without decoding the image.
// `path` is where the file is read (for "-", a copy of standard input).
int DescribeImageFile(const std::string& file, const std::string& path, const InputFormat& input,
                      const Options& options) {
  std::unique_ptr<RowReader> reader;
  const Format format = input.format;
  // Borrowed: `input` keeps ownership of the stream and outlives the reader made here.
  std::FILE* in = input.file.get();
  Error error = format == Format::kPng    ? OpenPngReader(in, options.limits, reader,
                                                          Opening::kToDescribe)
                : format == Format::kTiff ? OpenTiffReader(in, path, options.limits, reader,
                                                           Opening::kToDescribe)
                                          : OpenPnmReader(in, options.limits, reader);
  if (error) {
    Report(file, *error);
    return 1;
  }
  const ImageInfo& info = reader->info();
  std::string notes;
  // `dropped` holds a single value, so at most one of these three notes appears; the later notes
  // can add to it. A file with alpha and 2 images ends in "; alpha dropped; 2 images, the first
  // read".
  if (info.dropped == Dropped::kAlpha) notes += "; alpha dropped";
  if (info.dropped == Dropped::kTransparency) notes += "; transparency dropped";
  if (info.dropped == Dropped::kExtraSamples) notes += "; extra samples dropped";
  if (info.images > 1) notes += "; " + std::to_string(info.images) + " images, the first read";
  if (info.embeddedProfile) notes += "; embedded ICC profile";
  std::printf("%s: %s, %d x %d, %s, %s%s\n", EscapedName(file).c_str(), FormatName(format), info.width,
              info.height, KindText(info.kind), ResolutionText(info.resolution).c_str(),
              notes.c_str());
  return 0;
}

}  // namespace

int RunInfo(const Options& options) {
  int exitStatus = 0;
  for (const std::string& file : options.files) {
    // "-": standard input, kept in a scratch file and described as "-".
    InputFile inFile;
    InputFormat input;
    Error error = inFile.Open(file, options.limits);
    if (!error) error = DetectInputFormat(inFile.path(), input);
    if (error) {
      Report(file, *error);
      exitStatus = 1;
    } else if (input.format == Format::kCt) {
      // Or-ing the results keeps an earlier failure: once the status is 1, a later file that
      // succeeds cannot set it back to 0.
      exitStatus |= DescribeCtFile(file, input.ct, options);
    } else {
      exitStatus |= DescribeImageFile(file, inFile.path(), input, options);
    }
  }
  return exitStatus;
}

}  // namespace ctconv
