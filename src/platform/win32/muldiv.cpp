// Rounded multiply-divide: the system's own.
#include <windows.h>

#include "platform/platform.h"

namespace ctkit::platform {

std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
  return ::MulDiv(number, numerator, denominator);
}

}  // namespace ctkit::platform
