// The project's own built-in profiles, for host applications: the bytes of
// the four "ICM" resources and a helper that registers them with the engine.
// The bytes are defined with the engine (libctkit exports the table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ctkit/icc.h"

namespace ctkit::builtin {

struct BuiltinProfile {
  std::uint32_t id;  // 105 RGB, 106 Lab, 107 CMYK, 110 CMY
  const unsigned char* data;
  std::uint32_t size;
  const char* fileName;
};

inline constexpr std::size_t kBuiltinProfileCount = 4;
#if defined(_WIN32)
extern const BuiltinProfile kBuiltinProfiles[kBuiltinProfileCount];
#else
extern __attribute__((visibility("default"))) const BuiltinProfile kBuiltinProfiles[kBuiltinProfileCount];
#endif

// Registers all four through IccRegisterBuiltinProfile. Returns 1, or the
// first failing status.
inline std::int32_t RegisterBuiltinProfiles() {
  for (const BuiltinProfile& p : kBuiltinProfiles) {
    const std::int32_t status = IccRegisterBuiltinProfile(p.id, p.data, p.size);
    if (status != 1) return status;
  }
  return 1;
}

}  // namespace ctkit::builtin
