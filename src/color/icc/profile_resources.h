// Where the built-in profiles come from: the bytes a host registered
// (IccRegisterBuiltinProfile), else the executable's "ICM" resource, else,
// on systems whose executables carry no resources, the library's own.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace ctkit::icc {

// The bytes of built-in profile `id`, or the lookup's error (1813, 1814).
platform::ResourceView FindBuiltinProfile(std::uint32_t id);

// Switches the library's own profiles off (tests reach the not-found errors
// that way) and on again (the default). Changes nothing where the library
// carries none.
void SetLibraryProfileFallback(bool enabled);

}  // namespace ctkit::icc
