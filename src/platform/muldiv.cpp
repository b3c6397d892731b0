// Rounded multiply-divide, with the results the system's own gives.
#include "platform/platform.h"

namespace ctkit::platform {

std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) return -1;
  std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  std::int64_t divisor = denominator;
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  // Round half away from zero.
  const std::int64_t half = divisor / 2;
  const std::int64_t result = product < 0 ? (product - half) / divisor : (product + half) / divisor;
  if (result > INT32_MAX || result < -INT32_MAX) return -1;
  return static_cast<std::int32_t>(result);
}

}  // namespace ctkit::platform
