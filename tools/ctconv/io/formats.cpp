/*
 * Recognises an image format from a name, an extension or the first bytes of the content.
 * DetectInputFormat asks the module first and settles on Scitex CT when the description ends with
 * FLT_OK; otherwise it reads the head of the file itself and tests it against the signatures.
 * KnownHead applies the same tests for callers that hold bytes instead of a path. The stream
 * opened to read the head stays in the result, rewound, so that a reader can start at byte 0
 * without opening the file again.
 */
#include "io/formats.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>


namespace ctconv {
namespace {

std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Names are in lower case because the lookup lowers its argument and compares whole strings. Only
// a name can yield kPpm or kPgm; detection by content reports kPnm for the whole family.
constexpr std::pair<const char*, Format> kNames[] = {
    {"ct", Format::kCt},     {"sct", Format::kCt},  {"png", Format::kPng}, {"tif", Format::kTiff},
    {"tiff", Format::kTiff}, {"pnm", Format::kPnm}, {"ppm", Format::kPpm}, {"pgm", Format::kPgm}};

bool StartsWith(const unsigned char* bytes, std::size_t count, const char* prefix,
                std::size_t length) {
  return count >= length && std::memcmp(bytes, prefix, length) == 0;
}

bool PngHead(const unsigned char* b, std::size_t count) {
  return StartsWith(b, count, "\x89PNG\r\n\x1a\n", 8);
}
bool TiffHead(const unsigned char* b, std::size_t count) {
  // The signatures hold a NUL byte, so their length is passed explicitly; strlen would stop at 3
  // bytes for the first and 2 for the second.
  return StartsWith(b, count, "II*\0", 4) || StartsWith(b, count, "MM\0*", 4);
}
bool PnmHead(const unsigned char* b, std::size_t count) {
  return count >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && std::isspace(b[2]);
}
bool CtMarkHead(const unsigned char* b, std::size_t count) {
  // The mark occupies offsets 80 and 81, so a file needs at least 82 bytes to match.
  return count >= kHeadBytes && b[80] == 'C' && b[81] == 'T';
}

// The first bytes of a file.
struct Head {
  unsigned char bytes[kHeadBytes] = {};
  std::size_t count = 0;
};

// The head of IN, opened for its reader; the file is left at its start.
Error ReadHead(const std::string& path, Head& head, OwnedFile& file) {
  file.reset(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) {
    return MakeFailure(Status::kCannotOpenInput,
                       std::string("cannot open: ") + std::strerror(errno));
  }
  // A short count is no error by itself: small files end early, and the signature tests check the
  // count before they look at a byte.
  head.count = std::fread(head.bytes, 1, sizeof head.bytes, file.get());
  const bool failed = std::ferror(file.get()) != 0;
  const int savedErrno = errno;
  if (failed) {
    return MakeFailure(Status::kCannotOpenInput,
                       std::string("cannot read: ") + std::strerror(savedErrno));
  }
  std::rewind(file.get());
  return std::nullopt;
}

}  // namespace

bool KnownHead(const unsigned char* bytes, std::size_t count) {
  return PngHead(bytes, count) || TiffHead(bytes, count) || PnmHead(bytes, count) || CtMarkHead(bytes, count);
}

Failure UnknownFormat() {
  return MakeFailure(Status::kUnknownFormat, "not a Scitex CT, PNG, TIFF or PNM file");
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::kCt:
      return "Scitex CT";
    case Format::kPng:
      return "PNG";
    case Format::kTiff:
      return "TIFF";
    case Format::kPnm:
      return "PNM";
    case Format::kPpm:
      return "PPM";
    case Format::kPgm:
      return "PGM";
  }
  return "?";
}

bool IsPnm(Format format) {
  return format == Format::kPnm || format == Format::kPpm || format == Format::kPgm;
}

std::optional<Format> FormatFromName(const std::string& name) {
  const std::string lower = Lower(name);
  for (const auto& [text, format] : kNames) {
    if (lower == text) return format;
  }
  return std::nullopt;
}

std::optional<Format> FormatFromExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "scans.tif/page" has no extension, while
  // "scans.tif/page.png" gives "png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return std::nullopt;
  }
  return FormatFromName(path.substr(dot + 1));
}

Error DetectInputFormat(const std::string& path, InputFormat& result) {
  // The module's verdict first: a file it accepts is read by it alone. For
  // any other, what IN's head says comes before what the module could not do.
  Error unopened = DescribeCt(path, result.ct);
  if (!unopened && result.ct.infoStatus == FLT_OK) {
    result.format = Format::kCt;
    return std::nullopt;
  }
  Head head;
  if (Error error = ReadHead(path, head, result.file)) return error;
  // When ctconv cannot open or read the file either, the system's reason has been returned above;
  // the module's own error is used only for a file that ctconv could read.
  if (unopened) return unopened;
  const std::int32_t ctStatus = result.ct.infoStatus;
  const unsigned char* b = head.bytes;
  if (PngHead(b, head.count)) {
    result.format = Format::kPng;
  } else if (TiffHead(b, head.count)) {
    result.format = Format::kTiff;
  } else if (PnmHead(b, head.count)) {
    result.format = Format::kPnm;
  } else if (CtMarkHead(b, head.count)) {
    // Marked as Scitex CT, but fltInfo refused the header.
    return FilterFailure(ctStatus);
  } else {
    return UnknownFormat();
  }
  return std::nullopt;
}

}  // namespace ctconv
