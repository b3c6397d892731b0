// The built-in CMYK profile's bytes for the C side of the module: libctkit
// exports the table of its built-in profiles through a C++ header only.
#include <cstddef>

#include "builtin_profiles.h"

extern "C" const void* vips__ct_builtin_cmyk_profile(std::size_t* size) {
  for (const ctkit::builtin::BuiltinProfile& profile : ctkit::builtin::kBuiltinProfiles) {
    if (profile.id == ICC_PROFILE_CMYK && profile.data != nullptr && profile.size > 0) {
      *size = profile.size;
      return profile.data;
    }
  }
  *size = 0;
  return nullptr;
}
