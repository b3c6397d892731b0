// The file formats ctconv reads and writes, and how it tells them apart.
#ifndef CTCONV_FORMATS_H
#define CTCONV_FORMATS_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/status.h"
#include "ct/describe.h"

namespace ctconv {

// kPnm writes P5 for grey images and P6 for colour ones; kPpm always P6,
// kPgm always P5. On input all three are the same reader.
enum class Format { kCt, kPng, kTiff, kPnm, kPpm, kPgm };

const char* FormatName(Format format);
bool IsPnm(Format format);

// A -f argument: ct, sct, png, tif, tiff, pnm, ppm or pgm (any case).
std::optional<Format> FormatFromName(const std::string& name);
// The extension of `path` (any case): .ct .sct .png .tif .tiff .pnm .ppm .pgm.
std::optional<Format> FormatFromExtension(const std::string& path);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

struct InputFormat {
  Format format = Format::kCt;
  CtDescription ct;  // filled in for Scitex CT files, which the module reads
  OwnedFile file;    // PNG, TIFF and PNM: IN open at its start, for the reader
};

// How many bytes of a file's start KnownHead looks at.
constexpr std::size_t kHeadBytes = 82;

// Whether a file starting with `count` bytes at `bytes` (all of it, when
// shorter than kHeadBytes) can be one that ctconv reads: a PNG signature, a
// TIFF byte-order mark with 42, "P1" to "P6", or the "CT" mark at 80.
bool KnownHead(const unsigned char* bytes, std::size_t count);
// The refusal of a file that is none of them.
Failure UnknownFormat();

// Recognises IN by its content, never by its name: a file that fltInfo
// accepts is Scitex CT; otherwise the PNG signature, a TIFF byte-order mark
// with 42, or "P5"/"P6" tell the others. IN is opened once by the module to
// describe it and, unless it is Scitex CT, once more by ctconv for its reader.
Error DetectInputFormat(const std::string& path, InputFormat& result);

}  // namespace ctconv

#endif
