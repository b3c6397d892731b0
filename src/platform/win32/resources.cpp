// Resources of the executable, from its resource section: find by type and
// integer identifier, load, size, lock. A failure reports the system's own
// error number (1813 no such type, 1814 no such identifier).
#include <windows.h>
#undef FindResource  // a macro of <windows.h>; ours is ctkit::platform::FindResource

#include "platform/platform.h"

namespace ctkit::platform {
namespace {

ResourceView LastError() {
  const DWORD error = ::GetLastError();
  return {nullptr, 0, error != 0 ? static_cast<std::uint32_t>(error) : kErrorResourceNameNotFound};
}

}  // namespace

ModuleHandle ExecutableModule() {
  return ::GetModuleHandleA(nullptr);
}

ResourceView FindResource(ModuleHandle module, const char* type, std::uint32_t id) {
  if (module == nullptr || type == nullptr) return {nullptr, 0, kErrorResourceTypeNotFound};
  const auto instance = static_cast<HMODULE>(module);
  const HRSRC resource = ::FindResourceA(instance, MAKEINTRESOURCEA(id), type);
  if (resource == nullptr) return LastError();
  const HGLOBAL loaded = ::LoadResource(instance, resource);
  if (loaded == nullptr) return LastError();
  const DWORD size = ::SizeofResource(instance, resource);
  const void* data = ::LockResource(loaded);
  if (data == nullptr) return LastError();
  return {data, size, 0};
}

}  // namespace ctkit::platform
