// The status every colour function returns: the public statuses of
// ctkit/color.h (CT_OK and the negative CT_* values), as the int32 the C
// functions hand to their callers unchanged.
#pragma once

#include <cstdint>

namespace ctkit::color {

using Status = std::int32_t;

}  // namespace ctkit::color
