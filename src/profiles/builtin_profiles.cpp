/*
 * Registers the built-in profiles with the engine in table order, stopping at the first status
 * other than 1.
 */
#include "builtin_profiles.h"

#include "ctkit/icc.h"

namespace ctkit::builtin {

std::int32_t RegisterBuiltinProfiles() {
  for (const BuiltinProfile& p : kBuiltinProfiles) {
    const std::int32_t status = IccRegisterBuiltinProfile(p.id, p.data, p.size);
    if (status != 1) return status;
  }
  return 1;
}

}  // namespace ctkit::builtin
