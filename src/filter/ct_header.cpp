/*
 * Reads the header into memory in one piece, parses its text and byte fields and judges them by a
 * table of rules; it also builds the header for saved files. CheckHeader walks the table in enum
 * order and passes each check to Check, which stores values in the CtHeader and returns a verdict
 * that the rule turns into a status. Order matters: the separation count relies on its byte being
 * there, and the sizes rely on the units. CheckInfo adds the resolutions, and SavedHeader fills
 * the same offsets in a zeroed block.
 */
#include "filter/ct_header.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ctkit/filter.h"
#include "filter/ct_file.h"

namespace ctkit::filter {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The field's text up to its end or its first NUL, as a terminated copy would
// end it.
std::span<const char> Text(std::span<const char> field) {
  std::size_t length = 0;
  while (length < field.size() && field[length] != '\0') ++length;
  return field.first(length);
}

// The caller passes just the characters the number took up, so text after it cannot decide:
// "1e-999" gives true, "1e999" false.
bool HasNegativeExponent(const char* first, const char* last) {
  for (const char* p = first; p + 1 < last; ++p) {
    if ((*p == 'e' || *p == 'E' || *p == 'p' || *p == 'P') && p[1] == '-') return true;
  }
  return false;
}

}  // namespace

// Reading stops at the first character that is no digit, so "00000000640" gives 640 and "12AB"
// gives 12; an empty field, blanks or a lone sign give no number.
std::optional<std::int32_t> ParseCount(std::span<const char> field) {
  const std::span<const char> text = Text(field);
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // Testing after each digit keeps the 64-bit value from overflowing however many digits follow;
    // 2147483647 passes and 2147483648 does not.
    if (value > INT32_MAX) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  // "-0" is let through as 0; other negative numbers are refused.
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<double> ParseReal(std::span<const char> field) {
  const std::span<const char> text = Text(field);
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  // from_chars takes a minus sign of its own, so without this "+-5" would be read as -5.
  if (first < last && (*first == '-' || *first == '+')) return std::nullopt;  // a second sign
  double value = 0.0;
  bool parsed = false;
  // "0x" introduces a hexadecimal number, as for the C library's reading.
  if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
    // from_chars expects hexadecimal digits without their prefix, hence the two characters
    // skipped.
    const auto result = std::from_chars(first + 2, last, value, std::chars_format::hex);
    parsed = result.ec == std::errc();
  }
  // Also reached when no hexadecimal digit follows the prefix: "0xz" is then read as the decimal
  // 0, ending at the x.
  if (!parsed) {
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
      // The C library reads such a number as infinity, or as 0 when it is
      // too small; the exponent's sign tells which.
      value = HasNegativeExponent(first, result.ptr) ? 0.0 : HUGE_VAL;
      parsed = true;
    } else {
      parsed = result.ec == std::errc();
    }
  }
  if (!parsed) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::int32_t> ResolutionOf(std::int32_t pixels, double inches) {
  // For example, 300 pixels over 0.7 inches give about 428.57, which the cast below cuts to 428.
  const double ppi = static_cast<double>(static_cast<std::uint32_t>(pixels)) / inches;
  // The bounds allow for truncation: -2147483648.5 still becomes -2147483648. The negated form
  // also turns away NaN, and the test must precede the cast, which is undefined for values out of
  // range.
  if (!(ppi > -2147483649.0 && ppi < 2147483648.0)) return std::nullopt;
  return static_cast<std::int32_t>(ppi);
}

namespace {

constexpr CheckRule kSkipped{false, 0, 0};
constexpr CheckRule Rule(std::int32_t whenShort, std::int32_t whenWrong) { return {true, whenShort, whenWrong}; }
constexpr std::int32_t kShort = FLT_SHORT_OR_MALFORMED;
constexpr std::int32_t kWrong = FLT_NOT_THIS_FORMAT;

// A check's verdict on a field: its bytes are missing, or wrong, or fine.
enum class Verdict { Missing, Wrong, Fine };

Verdict Sign(const HeaderBytes& bytes, std::size_t offset) {
  const auto field = bytes.Field(offset, 1);
  if (!field) return Verdict::Missing;
  return (*field)[0] == '+' ? Verdict::Fine : Verdict::Wrong;
}

// Writes `value` only when the field holds a count, so a failed check leaves the header's default
// in place.
Verdict Count(const HeaderBytes& bytes, std::size_t offset, std::int32_t& value) {
  const auto field = bytes.Field(offset + 1, kCountFieldLength);
  if (!field) return Verdict::Missing;
  const std::optional<std::int32_t> count = ParseCount(*field);
  if (!count) return Verdict::Wrong;
  value = *count;
  return Verdict::Fine;
}

Verdict Size(const HeaderBytes& bytes, std::size_t offset, bool millimetres, double& inches) {
  const auto field = bytes.Field(offset + 1, kRealFieldLength);
  if (!field) return Verdict::Missing;
  const std::optional<double> size = ParseReal(*field);
  if (!size) return Verdict::Wrong;
  inches = millimetres ? *size * kInchesPerMillimetre : *size;
  // Stops a zero size before ResolutionOf divides by it, including a number too small for a
  // double, which ParseReal gives as 0.
  return inches == 0.0 ? Verdict::Wrong : Verdict::Fine;
}

Verdict Check(HeaderCheck check, const HeaderBytes& bytes, CtHeader& header) {
  switch (check) {
    case HeaderCheck::Mark: {
      const auto mark = bytes.Field(kMarkOffset, 2);
      if (!mark) return Verdict::Missing;
      return (*mark)[0] == 'C' && (*mark)[1] == 'T' ? Verdict::Fine : Verdict::Wrong;
    }
    case HeaderCheck::Units: {
      const auto units = bytes.Field(kUnitsOffset, 1);
      if (!units) return Verdict::Missing;
      // Stored before the range test, so a wrong units byte is still left in the header.
      header.units = static_cast<std::uint8_t>((*units)[0]);
      return header.units <= 1 ? Verdict::Fine : Verdict::Wrong;
    }
    case HeaderCheck::Separations: {
      const auto separations = bytes.Field(kSeparationsOffset, 1);
      if (!separations) return Verdict::Missing;
      // Taken as signed, 0x80 to 0xFF are negative and fail along with 0.
      return static_cast<std::int8_t>((*separations)[0]) > 0 ? Verdict::Fine : Verdict::Wrong;
    }
    case HeaderCheck::Mask: {
      const auto mask = bytes.Field(kMaskOffset, 2);
      if (!mask) return Verdict::Missing;
      return (*mask)[0] == 0 && static_cast<std::int8_t>((*mask)[1]) > 0 ? Verdict::Fine : Verdict::Wrong;
    }
    case HeaderCheck::SeparationCount: {
      // The separations byte is there: its check came first.
      const int separations = (*bytes.Field(kSeparationsOffset, 1))[0];
      if (separations != 1 && separations != 3 && separations != 4) return Verdict::Wrong;
      header.separations = separations;
      return Verdict::Fine;
    }
    case HeaderCheck::LinesSign: return Sign(bytes, kLinesOffset);
    case HeaderCheck::Lines: return Count(bytes, kLinesOffset, header.lines);
    case HeaderCheck::PixelsSign: return Sign(bytes, kPixelsPerLineOffset);
    case HeaderCheck::Pixels: return Count(bytes, kPixelsPerLineOffset, header.pixelsPerLine);
    case HeaderCheck::HeightSign: return Sign(bytes, kHeightUnitsOffset);
    // Units 0 means millimetres, so 2.54 in the field becomes about 0.1 inches; this depends on
    // the Units check having run first.
    case HeaderCheck::Height: return Size(bytes, kHeightUnitsOffset, header.units == 0, header.heightInches);
    case HeaderCheck::WidthSign: return Sign(bytes, kWidthUnitsOffset);
    case HeaderCheck::Width: return Size(bytes, kWidthUnitsOffset, header.units == 0, header.widthInches);
  }
  return Verdict::Wrong;
}

// The physical size every saved file states, whatever the image's size:
// 2.6666666 by 3.4133333 millimetres.
constexpr char kSavedPhysicalSize[] = "+.26666666E+01+.34133333E+01";
constexpr std::uint8_t kSavedSeparations = 3;  // R, G, B
constexpr std::uint8_t kSavedMask = 0x07;      // the three separations' bits

// "+" and the count, zero-padded on the left to 11 characters (at most 11
// characters of the number are kept).
void PutCount(std::uint8_t* field, std::int32_t value) {
  // Sixteen characters hold the longest 32-bit value, "-2147483648", with its terminator.
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
  const std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(length), kCountFieldLength);
  field[0] = '+';
  // Zeros go in first and the digits are then laid over the right end: 640 uses 3 characters and
  // gives "+00000000640".
  std::memset(field + 1, '0', kCountFieldLength);
  std::memcpy(field + 1 + kCountFieldLength - used, digits, used);
}

}  // namespace

// Each entry: the status when the bytes are missing, and when they are wrong.
const HeaderRules kInfoRules = {
    Rule(kShort, kWrong),  // Mark
    Rule(kShort, kWrong),  // Units
    Rule(kShort, kWrong),  // Separations
    Rule(kShort, kWrong),  // Mask
    Rule(kShort, kWrong),  // SeparationCount (never short)
    Rule(kWrong, kWrong),  // LinesSign
    Rule(kShort, kWrong),  // Lines
    Rule(kShort, kWrong),  // PixelsSign
    Rule(kShort, kWrong),  // Pixels
    Rule(kWrong, kWrong),  // HeightSign
    Rule(kShort, kWrong),  // Height
    Rule(kWrong, kWrong),  // WidthSign
    Rule(kShort, kWrong),  // Width
};

// Separations must stay enabled while SeparationCount is, since that check dereferences the byte's
// field without testing it. With Units and both sizes skipped, those header fields keep their
// defaults.
const HeaderRules kLoadRules = {
    kSkipped,              // Mark
    kSkipped,              // Units
    Rule(kShort, kShort),  // Separations
    Rule(kShort, kShort),  // Mask
    Rule(kShort, kWrong),  // SeparationCount (never short)
    kSkipped,              // LinesSign
    Rule(kShort, kShort),  // Lines
    kSkipped,              // PixelsSign
    Rule(kShort, kShort),  // Pixels
    kSkipped,              // HeightSign
    kSkipped,              // Height
    kSkipped,              // WidthSign
    kSkipped,              // Width
};

// If the seek fails the length stays 0, so the checks find their bytes missing; a file shorter
// than the header is kept as far as it goes.
HeaderBytes::HeaderBytes(HostFileHandle file) {
  if (SeekTo(file, 0)) length_ = ReadUpTo(file, bytes_.data(), bytes_.size());
}

std::int32_t CheckHeader(const HeaderBytes& bytes, const HeaderRules& rules, CtHeader& header) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // The table position is the enum value, so HeaderCheck and the order of both rule tables must
    // change together.
    const CheckRule& rule = rules[i];
    if (!rule.made) continue;
    switch (Check(static_cast<HeaderCheck>(i), bytes, header)) {
      case Verdict::Missing: return rule.whenShort;
      case Verdict::Wrong: return rule.whenWrong;
      case Verdict::Fine: break;
    }
  }
  return FLT_OK;
}

std::int32_t ReadHeader(HostFileHandle file, const HeaderRules& rules, CtHeader& header) {
  return CheckHeader(HeaderBytes(file), rules, header);
}

std::int32_t CheckInfo(const HeaderBytes& bytes, CtHeader& header, Resolution& resolution) {
  if (const std::int32_t status = CheckHeader(bytes, kInfoRules, header); status != FLT_OK) return status;
  const std::optional<std::int32_t> x = ResolutionOf(header.pixelsPerLine, header.widthInches);
  const std::optional<std::int32_t> y = ResolutionOf(header.lines, header.heightInches);
  // `resolution` is assigned only once both axes are valid, so the caller never gets it half
  // filled.
  if (!x || !y) return FLT_NOT_THIS_FORMAT;
  resolution = {*x, *y};
  return FLT_OK;
}

std::array<std::uint8_t, kHeaderSize> SavedHeader(const char* name, std::int32_t lines,
                                                  std::int32_t pixelsPerLine) {
  // Zeroing also supplies units 0, millimetres, and the mask's zero first byte, which are not
  // written separately.
  std::array<std::uint8_t, kHeaderSize> header{};
  // Cut to the field, the rest zero: no terminator when the name fills it.
  if (name != nullptr) std::memcpy(header.data() + kNameOffset, name, strnlen(name, kNameLength));
  // The name reaches byte 79 at most, so the mark at 80 does not overlap it.
  std::memcpy(header.data() + kMarkOffset, "CT", 2);
  header[kSeparationsOffset] = kSavedSeparations;
  header[kMaskOffset + 1] = kSavedMask;
  // One copy fills two fields: a sign and a 13-character number take 14 bytes, so the second
  // starts at 1028 + 14 = 1042, the width's offset. The literal's terminator is left out.
  std::memcpy(header.data() + kHeightUnitsOffset, kSavedPhysicalSize, sizeof kSavedPhysicalSize - 1);
  PutCount(header.data() + kLinesOffset, lines);
  PutCount(header.data() + kPixelsPerLineOffset, pixelsPerLine);
  return header;
}

}  // namespace ctkit::filter
