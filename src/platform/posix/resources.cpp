// Resources of the executable. POSIX executables have no resource section,
// so the host application may register the bytes at start-up and lookups
// read that table, with the error numbers a resource lookup reports
// elsewhere. An "ICM" lookup that the table does not answer falls back to
// the profiles built into the library, so a host that registers nothing
// still loads CMYK files.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "builtin_profiles.h"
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

// The executable's handle is the address of this token.
const char gExecutableToken = 0;

constexpr char kProfileType[] = "ICM";
std::atomic<bool> gBuiltinFallback{true};

const builtin::BuiltinProfile* BuiltinProfileOf(const char* type, std::uint32_t id) {
  if (!gBuiltinFallback.load(std::memory_order_relaxed) || std::strcmp(type, kProfileType) != 0) {
    return nullptr;
  }
  for (const builtin::BuiltinProfile& profile : builtin::kBuiltinProfiles) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

}  // namespace

ModuleHandle ExecutableModule() {
  return const_cast<char*>(&gExecutableToken);
}

ResourceView FindResource(ModuleHandle module, const char* type, std::uint32_t id) {
  if (module != ExecutableModule() || type == nullptr) {
    return {nullptr, 0, kErrorResourceTypeNotFound};
  }
  std::lock_guard lock(TableMutex());
  bool typeSeen = false;
  for (const ResourceEntry& entry : Table()) {
    if (entry.type != type) continue;
    typeSeen = true;
    if (entry.id == id) return {entry.data, entry.size, 0};
  }
  if (const builtin::BuiltinProfile* profile = BuiltinProfileOf(type, id)) {
    return {profile->data, profile->size, 0};
  }
  return {nullptr, 0, typeSeen ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound};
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

void SetBuiltinResourceFallback(bool enabled) {
  gBuiltinFallback.store(enabled, std::memory_order_relaxed);
}

void ClearResources() {
  std::lock_guard lock(TableMutex());
  Table().clear();
}

}  // namespace ctkit::platform
