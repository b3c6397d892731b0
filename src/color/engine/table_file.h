// The colour tables of the two table methods: their sizes by conversion
// pair, the "ET" resources, and the reader of table files (one-strip
// little-endian TIFF images whose pixel bytes are the table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ctkit/color.h"

namespace ctkit::color {

// Identifiers of the "ET" resources, by pair.
inline constexpr std::uint32_t kTableCmykToHub = 111;
inline constexpr std::uint32_t kTableLabToHub = 112;
inline constexpr std::uint32_t kTableHubToLab = 113;

// Bytes the table kernels read: 17^4 and 33^3 nodes of three bytes.
inline constexpr std::size_t kCmykTableBytes = 250563;
inline constexpr std::size_t kLabTableBytes = 107811;
// Bytes a table file's table holds for the two Lab pairs.
inline constexpr std::size_t kLabFileTableBytes = 108300;

// The table a pair converts through.
enum class TablePair { kNone, kCmykToHub, kHubToLab, kLabToHub };
TablePair TablePairOf(ColorSpaceId source, ColorSpaceId destination);

// The system's number for a file that cannot be opened.
inline constexpr std::int32_t kErrorOpenFailed = 2;

// Reads the table file `path` into `table` (capacity `tableSize` bytes).
// The image directory and its entries must lie inside the file, and the
// strip (width × length × samples per pixel bytes at the strip offset) inside
// both the file and the table; a smaller strip fills the start of the table.
// Returns CT_OK; kErrorOpenFailed when the file cannot be opened;
// CT_TABLE_UNUSABLE when a figure points outside the file or the strip does
// not fit the table. Nothing is written past `tableSize`.
std::int32_t ReadTableFile(const char* path, std::uint8_t* table, std::size_t tableSize);

}  // namespace ctkit::color
