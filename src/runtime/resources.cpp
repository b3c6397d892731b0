/*
 * Looks up resource bytes in two places: a process-wide table of entries that a host registered,
 * and then the platform's own lookup. Lookups in the executable's module search the table first,
 * and a table that knows the type but not the identifier also changes the error number of the
 * platform's answer. One mutex guards registering, searching and clearing. The entries only borrow
 * their bytes.
 */
#include "runtime/resources.h"

#include <mutex>
#include <string>
#include <vector>

namespace ctkit::runtime {
namespace {

struct ResourceEntry {
  std::string type;
  std::uint32_t id;
  const void* data;
  std::size_t size;
};

// The mutex and the table are built on first use, so a registration made during another file's
// static initialisation already finds both.
std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<ResourceEntry>& Table() {
  static std::vector<ResourceEntry> table;
  return table;
}

enum class Registered { kFound, kTypeOnly, kNone };

Registered FindRegistered(const char* type, std::uint32_t id, platform::ResourceView& view) {
  std::lock_guard lock(TableMutex());
  Registered result = Registered::kNone;
  for (const ResourceEntry& entry : Table()) {
    if (entry.type != type) continue;
    if (entry.id == id) {
      view = {entry.data, entry.size, 0};
      return Registered::kFound;
    }
    // The scan goes on, because a later entry of this type may still have the identifier.
    result = Registered::kTypeOnly;
  }
  return result;
}

}  // namespace

platform::ResourceView FindResource(platform::ModuleHandle module, const char* type, std::uint32_t id) {
  if (module == nullptr || type == nullptr) return {nullptr, 0, platform::kErrorResourceTypeNotFound};
  platform::ResourceView view{};
  const Registered registered =
      module == platform::ExecutableModule() ? FindRegistered(type, id, view) : Registered::kNone;
  if (registered == Registered::kFound) return view;
  view = platform::FindResource(module, type, id);
  // Registered entries count as resources of the executable: their type
  // exists even where the resource section has none of it.
  if (registered == Registered::kTypeOnly && view.error == platform::kErrorResourceTypeNotFound) {
    view.error = platform::kErrorResourceNameNotFound;
  }
  return view;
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
  // Copying the type string or growing the vector can throw; callers get false instead.
  try {
    Table().push_back({type, id, data, size});
  } catch (...) {
    return false;
  }
  return true;
}

void ClearResources() {
  std::lock_guard lock(TableMutex());
  Table().clear();
}

}  // namespace ctkit::runtime
