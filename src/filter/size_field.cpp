#include "filter/size_field.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "filter/ct_header.h"

namespace ctkit::filter {
namespace {

constexpr std::size_t kDigits = kRealFieldLength;

// `mantissa` × 10^-decimals as exactly 13 characters of plain decimal,
// padded with leading zeros; empty when it does not fit.
std::optional<std::string> PlainText(std::uint64_t mantissa, int decimals) {
  char digits[32];
  // At least one digit before the point.
  const int length = std::snprintf(digits, sizeof digits, "%0*llu", decimals + 1,
                                   static_cast<unsigned long long>(mantissa));
  const auto count = static_cast<std::size_t>(length);
  const auto fraction = static_cast<std::size_t>(decimals);
  const std::size_t integer = count - fraction;
  std::string text;
  if (fraction == 0) {
    text.assign(digits, count);
  } else {
    // ".5" reads as 0.5, which saves a character below 1.
    const bool dropZero = integer == 1 && digits[0] == '0' && count + 1 > kDigits;
    if (!dropZero) text.assign(digits, integer);
    text += '.';
    text.append(digits + integer, fraction);
  }
  if (text.size() > kDigits) return std::nullopt;
  return std::string(kDigits - text.size(), '0') + text;
}

// `mantissa` × 10^exponent as digits and "E-nn"; empty when it does not fit.
std::optional<std::string> ExponentText(std::uint64_t mantissa, int exponent) {
  char text[32];
  std::snprintf(text, sizeof text, "%lluE%+03d", static_cast<unsigned long long>(mantissa), exponent);
  if (std::strlen(text) != kDigits) return std::nullopt;
  return std::string(text);
}

SizeField ToField(const std::string& text) {
  SizeField field;
  field[0] = '+';
  std::memcpy(field.data() + 1, text.data(), kDigits);
  return field;
}

// Whether fltInfo reads `ppi` back from the field.
bool GivesBack(const std::string& text, std::int32_t pixels, std::int32_t ppi) {
  const std::optional<double> inches = ParseReal(std::span<const char>(text.data(), text.size()));
  if (!inches || *inches == 0.0) return false;
  return ResolutionOf(pixels, *inches) == ppi;
}

// Tries the representable neighbours of the ideal mantissa, nearest first.
template <typename Format>
std::optional<SizeField> Search(double scaled, std::int32_t pixels, std::int32_t ppi, Format format) {
  if (!(scaled >= 1.0 && scaled < 1e15)) return std::nullopt;
  const auto ideal = static_cast<std::uint64_t>(std::floor(scaled));
  for (std::int64_t step : {0, 1, -1, 2, -2, 3, -3}) {
    const std::int64_t candidate = static_cast<std::int64_t>(ideal) + step;
    if (candidate <= 0) continue;
    const std::optional<std::string> text = format(static_cast<std::uint64_t>(candidate));
    if (text && GivesBack(*text, pixels, ppi)) return ToField(*text);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SizeField> SizeFieldFor(std::int32_t pixels, std::int32_t ppi) {
  if (pixels <= 0 || ppi <= 0) return std::nullopt;
  const double inches = static_cast<double>(pixels) / static_cast<double>(ppi);
  // Plain decimals: as many fraction digits as the integer part leaves,
  // "." and 12 digits below 1 inch.
  const int integerDigits = inches < 1.0 ? 0 : static_cast<int>(std::floor(std::log10(inches))) + 1;
  const int decimals = static_cast<int>(kDigits) - 1 - integerDigits;
  if (decimals >= 0) {
    const auto plain = [decimals](std::uint64_t m) { return PlainText(m, decimals); };
    if (auto field = Search(inches * std::pow(10.0, decimals), pixels, ppi, plain)) return field;
  }
  // Nine significant digits and a two-digit exponent.
  const int magnitude = static_cast<int>(std::floor(std::log10(inches)));
  const int exponent = magnitude - 8;
  const auto scientific = [exponent](std::uint64_t m) { return ExponentText(m, exponent); };
  return Search(inches / std::pow(10.0, exponent), pixels, ppi, scientific);
}

}  // namespace ctkit::filter
