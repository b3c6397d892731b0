/*
 * Looks up built-in profile bytes by id and lets a host register its own. Registration and lookup
 * use the same resource type string, and the table compiled into the library is consulted only
 * after the resource lookup has failed. An atomic switch can turn that last step off.
 */
#include "color/icc/profile_resources.h"

#include <atomic>

#include "builtin_profiles.h"
#include "ctkit/icc.h"
#include "runtime/module.h"
#include "runtime/resources.h"

namespace ctkit::icc {
namespace {

constexpr char kProfileResourceType[] = "ICM";

// Set by the build: 1 where the library carries the profile bytes.
constexpr bool kLibraryProfiles = CTKIT_LIBRARY_PROFILES;

std::atomic<bool> gLibraryFallback{true};

const builtin::BuiltinProfile* LibraryProfile(std::uint32_t id) {
  if constexpr (kLibraryProfiles) {
    // Relaxed order is enough, as the flag guards no other data.
    if (!gLibraryFallback.load(std::memory_order_relaxed)) return nullptr;
    for (const builtin::BuiltinProfile& profile : builtin::kBuiltinProfiles) {
      if (profile.id == id) return &profile;
    }
  }
  return nullptr;
}

}  // namespace

platform::ResourceView FindBuiltinProfile(std::uint32_t id) {
  const platform::ModuleHandle module = runtime::EngineModule();
  const platform::ResourceView view = runtime::FindResource(module, kProfileResourceType, id);
  // An engine in a module other than the executable gets its own lookup's result, error included;
  // the library table stands in only for the executable's resources.
  if (view.error == 0 || module != platform::ExecutableModule()) return view;
  if (const builtin::BuiltinProfile* profile = LibraryProfile(id)) return {profile->data, profile->size, 0};
  return view;
}

void SetLibraryProfileFallback(bool enabled) {
  gLibraryFallback.store(enabled, std::memory_order_relaxed);
}

}  // namespace ctkit::icc

extern "C" int32_t IccRegisterBuiltinProfile(uint32_t id, const void* data, uint32_t size) {
  if (data == nullptr || size == 0) return CT_INVALID_ARGUMENT;
  return ctkit::runtime::RegisterResource(ctkit::icc::kProfileResourceType, id, data, size) ? CT_OK
                                                                                            : CT_NO_MEMORY;
}
