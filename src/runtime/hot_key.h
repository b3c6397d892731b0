// A system-wide hot key served by a small top-most window per thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "runtime/thread_settings.h"

namespace ctkit::runtime {

inline constexpr std::int32_t kHotKeyNothingToRemove = -312;
inline constexpr std::int32_t kHotKeyNoWindow = -313;

// Installs the calling thread's hot key (a non-zero key and a callback), or
// removes it (key 0 or no callback). Returns 1, -312 or -313.
std::int32_t SetGlobalHotKey(std::uint32_t virtualKey, std::uint32_t modifiers,
                             HotKeyCallback callback, std::intptr_t value);

std::intptr_t HotKeyWindowProcedure(platform::WindowHandle window, std::uint32_t message,
                                    std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace ctkit::runtime
