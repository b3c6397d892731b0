// How much an input may make ctconv allocate: a limit on pixels from the
// command line, and what a file of a given size can hold once decoded.
#ifndef CTCONV_INPUT_LIMITS_H
#define CTCONV_INPUT_LIMITS_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/status.h"

namespace ctconv {

// 2^32 pixels: 65536 × 65536, well above large-format scans at full size.
constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 32;

struct InputLimits {
  std::uint64_t maxPixels = kDefaultMaxPixels;  // --max-pixels
};

// The most of standard input ctconv keeps in its scratch file: 8 bytes (16-bit
// CMYK) for each pixel the limit allows, and 64 MiB for what comes with
// them (headers, profiles, compression that did not pay): 32 GiB and 64 MiB
// by default.
std::uint64_t StandardInputLimit(const InputLimits& limits);

// The most of a decoded image a reader holds at once where it cannot go row
// by row (an interlaced PNG whole, one row of TIFF tiles): 40 MiB, or 40
// bytes for each byte of the file when that is more. A small file cannot
// claim much memory, and a large image held this way is a large file unless
// it compresses better than 40 to 1.
std::uint64_t HeldImageLimit(std::uint64_t fileBytes);
// The failure for `what` (such as "an interlaced image") that would take
// `bytes` held, beyond HeldImageLimit(fileBytes).
Failure HeldImageFailure(const std::string& what, std::uint64_t bytes, std::uint64_t fileBytes);

// The most one decoded row of IN may take: 4 MiB (a row of 262144 16-bit
// CMYK pixels), or 4 bytes for each byte of the file when that is more.
std::uint64_t RowLimit(std::uint64_t fileBytes);
Failure RowFailure(std::uint64_t bytes, std::uint64_t fileBytes);

// Refuses width × height above the limit, before anything is allocated.
Error CheckPixelCount(std::uint64_t width, std::uint64_t height, const InputLimits& limits);

// The size of an open regular file; empty for anything else.
std::optional<std::uint64_t> OpenFileSize(std::FILE* file);

// Whether `decoded` bytes can come out of `fileBytes` bytes of a coding that
// expands at most `ratio` times (1 for raw samples).
bool CanHold(std::uint64_t fileBytes, std::uint64_t ratio, std::uint64_t decoded);

// a × b, or empty when it does not fit in 64 bits.
std::optional<std::uint64_t> CheckedProduct(std::uint64_t a, std::uint64_t b);

}  // namespace ctconv

#endif
