#include "filter/ct_header.h"

#include <charconv>
#include <cmath>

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

bool HasNegativeExponent(const char* first, const char* last) {
  for (const char* p = first; p + 1 < last; ++p) {
    if ((*p == 'e' || *p == 'E' || *p == 'p' || *p == 'P') && p[1] == '-') return true;
  }
  return false;
}

}  // namespace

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
    if (value > INT32_MAX) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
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
  if (first < last && (*first == '-' || *first == '+')) return std::nullopt;  // a second sign
  double value = 0.0;
  bool parsed = false;
  // "0x" introduces a hexadecimal number, as for the C library's reading.
  if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
    const auto result = std::from_chars(first + 2, last, value, std::chars_format::hex);
    parsed = result.ec == std::errc();
  }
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

}  // namespace ctkit::filter
