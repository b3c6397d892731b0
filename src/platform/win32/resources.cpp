// Resources of the executable, from its resource section: find by type and
// integer identifier, load, size, lock. A failure reports the system's own
// error number (1813 no such type, 1814 no such identifier).
//
// A host may also register bytes for a type and identifier (to replace a
// profile of its executable for one run, say); a registered entry is found
// before the executable's own resource.
#include <windows.h>
#undef FindResource  // a macro of <windows.h>; ours is ctkit::platform::FindResource

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ctkit::platform {
namespace {

struct ResourceEntry {
  std::string type;
  std::uint32_t id;
  const void* data;
  std::size_t size;
};

std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<ResourceEntry>& Table() {
  static std::vector<ResourceEntry> table;
  return table;
}

// 1 found, 0 the type is registered but not this identifier, -1 neither.
int FindRegistered(const char* type, std::uint32_t id, ResourceView& view) {
  std::lock_guard lock(TableMutex());
  int result = -1;
  for (const ResourceEntry& entry : Table()) {
    if (entry.type != type) continue;
    if (entry.id == id) {
      view = {entry.data, entry.size, 0};
      return 1;
    }
    result = 0;
  }
  return result;
}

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
  ResourceView view{};
  const int registered = module == ExecutableModule() ? FindRegistered(type, id, view) : -1;
  if (registered == 1) return view;
  const auto instance = static_cast<HMODULE>(module);
  const HRSRC resource = ::FindResourceA(instance, MAKEINTRESOURCEA(id), type);
  if (resource == nullptr) {
    ResourceView missing = LastError();
    // Registered entries count as resources of the executable: their type
    // exists even where the resource section has none of it.
    if (registered == 0 && missing.error == kErrorResourceTypeNotFound) {
      missing.error = kErrorResourceNameNotFound;
    }
    return missing;
  }
  const HGLOBAL loaded = ::LoadResource(instance, resource);
  if (loaded == nullptr) return LastError();
  const DWORD size = ::SizeofResource(instance, resource);
  const void* data = ::LockResource(loaded);
  if (data == nullptr) return LastError();
  return {data, size, 0};
}

bool RegisterResource(const char* type, std::uint32_t id, const void* data, std::size_t size) {
  if (type == nullptr || (data == nullptr && size != 0)) return false;
  std::lock_guard lock(TableMutex());
  for (ResourceEntry& entry : Table()) {
    if (entry.type == type && entry.id == id) {
      entry.data = data;
      entry.size = size;
      return true;
    }
  }
  try {
    Table().push_back({type, id, data, size});
  } catch (...) {
    return false;
  }
  return true;
}

// Windows hosts carry the built-in profiles as resources of their own
// executable, so there is no fallback to switch: lookups always see the
// registered table and then the executable's resource section.
void SetBuiltinResourceFallback(bool) {}

void ClearResources() {
  std::lock_guard lock(TableMutex());
  Table().clear();
}

}  // namespace ctkit::platform
