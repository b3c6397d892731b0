/*
 * Searches the table in order, passing over entries without bytes; `size` is written on both
 * paths, so it must not be null.
 */
#include "builtin_profile.h"

#include "builtin_profiles.h"

const unsigned char* CtBuiltinProfile(uint32_t id, uint32_t* size) {
  for (const ctkit::builtin::BuiltinProfile& profile : ctkit::builtin::kBuiltinProfiles) {
    if (profile.id == id && profile.data != nullptr && profile.size > 0) {
      *size = profile.size;
      return profile.data;
    }
  }
  *size = 0;
  return nullptr;
}
