// The resources the engine looks up (its "ICM" profiles, its "ET" tables):
// bytes a host registered for a type and identifier, else the executable's
// own resource section, with the error numbers a resource lookup reports
// (1813 no such type, 1814 no such identifier).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace ctkit::runtime {

// A registered entry is found before the executable's own resource. Only
// lookups in the executable's module see the registered table.
platform::ResourceView FindResource(platform::ModuleHandle module, const char* type, std::uint32_t id);

// The bytes are not copied and must outlive every lookup. Replaces an entry
// of the same type and id. Returns false when the table cannot grow.
bool RegisterResource(const char* type, std::uint32_t id, const void* data, std::size_t size);
// Removes every registered resource.
void ClearResources();

}  // namespace ctkit::runtime
