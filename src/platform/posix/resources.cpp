// The executable and its resources. POSIX executables have no resource
// section, so every lookup reports the type as missing.
#include "platform/platform.h"

namespace ctkit::platform {
namespace {

// The executable's handle is the address of this token.
const char gExecutableToken = 0;

}  // namespace

ModuleHandle ExecutableModule() {
  return const_cast<char*>(&gExecutableToken);
}

ResourceView FindResource(ModuleHandle, const char*, std::uint32_t) {
  return {nullptr, 0, kErrorResourceTypeNotFound};
}

}  // namespace ctkit::platform
