// The C entry points let no C++ exception out: what the standard library can
// raise inside them (an allocation or a system resource that cannot be had)
// becomes the filter's status for a resource it cannot obtain.
#pragma once

#include <cstdint>
#include <utility>

#include "ctkit/filter.h"

namespace ctkit::filter {

template <class Body>
std::int32_t Guarded(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return FLT_NO_MEMORY;
  }
}

}  // namespace ctkit::filter
