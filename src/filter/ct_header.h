// The Scitex CT header: where each field lives, how its text is read, the
// two entry points' rules for a header that is short or wrong, and the one
// header fltSave writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ctkit/host.h"

namespace ctkit::filter {

inline constexpr std::int64_t kHeaderSize = 2048;
inline constexpr std::size_t kNameOffset = 0;
inline constexpr std::size_t kNameLength = 80;
inline constexpr std::size_t kMarkOffset = 80;
inline constexpr std::size_t kUnitsOffset = 1024;
inline constexpr std::size_t kSeparationsOffset = 1025;
inline constexpr std::size_t kMaskOffset = 1026;  // two bytes, most significant first
inline constexpr std::size_t kHeightUnitsOffset = 1028;
inline constexpr std::size_t kWidthUnitsOffset = 1042;
inline constexpr std::size_t kLinesOffset = 1056;
inline constexpr std::size_t kPixelsPerLineOffset = 1068;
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

// A resolution as fltInfo computes it: pixels (taken as unsigned 32-bit) ÷
// inches, truncated toward zero; empty when that is no 32-bit number.
std::optional<std::int32_t> ResolutionOf(std::int32_t pixels, double inches);

// The checks of a header, in the order they are made; the first that fails
// gives the status.
enum class HeaderCheck {
  Mark,             // "CT"
  Units,            // 0 millimetres or 1 inches
  Separations,      // greater than 0 as a signed byte
  Mask,             // first byte 0, second greater than 0 as a signed byte
  SeparationCount,  // 1, 3 or 4
  LinesSign,        // "+"
  Lines,            // a count
  PixelsSign,
  Pixels,
  HeightSign,
  Height,           // a size other than 0
  WidthSign,
  Width,
};
inline constexpr std::size_t kHeaderCheckCount = 13;

// What one check gives when its bytes lie past the end of the file (short)
// and when they are there but wrong. A check that is not made is skipped.
struct CheckRule {
  bool made;
  std::int32_t whenShort;
  std::int32_t whenWrong;
};
using HeaderRules = std::array<CheckRule, kHeaderCheckCount>;

// fltInfo checks every field: a short read is -7, a wrong value -9, except
// the sign bytes of the line count and of the two sizes, where a short read
// counts as a wrong byte.
extern const HeaderRules kInfoRules;
// fltLoad reads only the separations, the mask and the two counts (not their
// signs): every fault is -7, except a count of separations other than 1, 3
// or 4, which is -9.
extern const HeaderRules kLoadRules;

// The fields as read. `separations` is 0 until the separation checks have
// passed; the sizes are only read under rules that check them.
struct CtHeader {
  std::uint8_t units = 0;
  int separations = 0;
  std::int32_t lines = 0;
  std::int32_t pixelsPerLine = 0;
  double heightInches = 0.0;
  double widthInches = 0.0;
};

// The header as far as the file holds it, read in one piece from its start.
class HeaderBytes {
 public:
  explicit HeaderBytes(HostFileHandle file);
  // The `length` bytes at `offset`, or empty when the file ends before them.
  std::optional<std::span<const char>> Field(std::size_t offset, std::size_t length) const {
    if (offset + length > length_) return std::nullopt;
    return std::span<const char>(bytes_.data() + offset, length);
  }
  std::size_t length() const { return length_; }

 private:
  std::array<char, kHeaderSize> bytes_{};
  std::size_t length_ = 0;
};

// Makes the checks `rules` ask for on `bytes`. FLT_OK, or the status of the
// first check that fails, with `header` holding the fields read up to there.
std::int32_t CheckHeader(const HeaderBytes& bytes, const HeaderRules& rules, CtHeader& header);

// Reads the header of `file` in one piece and checks it under `rules`.
std::int32_t ReadHeader(HostFileHandle file, const HeaderRules& rules, CtHeader& header);

// Pixels per inch, across and down.
struct Resolution {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// fltInfo's verdict on a header: `rules` kInfoRules, then both resolutions
// must be 32-bit numbers (else FLT_NOT_THIS_FORMAT). On FLT_OK `resolution`
// holds them.
std::int32_t CheckInfo(const HeaderBytes& bytes, CtHeader& header, Resolution& resolution);

// The header fltSave writes for a three-separation image: the name cut or
// zero-padded to its field, a fixed physical size, the counts, zeros
// elsewhere.
std::array<std::uint8_t, kHeaderSize> SavedHeader(const char* name, std::int32_t lines,
                                                  std::int32_t pixelsPerLine);

}  // namespace ctkit::filter
