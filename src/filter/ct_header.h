// The Scitex CT header: where each field lives and how its text is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ctkit::filter {

inline constexpr std::int64_t kHeaderSize = 2048;
inline constexpr std::int64_t kNameOffset = 0;
inline constexpr std::size_t kNameLength = 80;
inline constexpr std::int64_t kMarkOffset = 80;
inline constexpr std::int64_t kUnitsOffset = 1024;
inline constexpr std::int64_t kSeparationsOffset = 1025;
inline constexpr std::int64_t kHeightUnitsOffset = 1028;
inline constexpr std::int64_t kWidthUnitsOffset = 1042;
inline constexpr std::int64_t kLinesOffset = 1056;
inline constexpr std::int64_t kPixelsPerLineOffset = 1068;
inline constexpr std::size_t kRealFieldLength = 13;   // after the sign byte
inline constexpr std::size_t kCountFieldLength = 11;  // after the sign byte

inline constexpr double kInchesPerMillimetre = 0.03937007874015748;

// A count field read as "%d" reads it: leading white space, an optional sign,
// digits up to the first other character. Empty when it holds no number,
// when the number is negative or when it does not fit 32 bits.
std::optional<std::int32_t> ParseCount(std::span<const char> field);

// A physical-size field read as "%lf" reads it (decimal or hexadecimal,
// independent of the locale). Empty when it holds no number.
std::optional<double> ParseReal(std::span<const char> field);

}  // namespace ctkit::filter
