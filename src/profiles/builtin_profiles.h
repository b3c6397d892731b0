// The project's own built-in profiles, for host applications: the bytes of
// the four "ICM" resources and a helper that registers them with the engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ctkit::builtin {

struct BuiltinProfile {
  std::uint32_t id;  // 105 RGB, 106 Lab, 107 CMYK, 110 CMY
  const unsigned char* data;
  std::uint32_t size;
  const char* fileName;
};

inline constexpr std::size_t kBuiltinProfileCount = 4;
extern const BuiltinProfile kBuiltinProfiles[kBuiltinProfileCount];

// Registers all four through IccRegisterBuiltinProfile (the caller links the
// engine). Returns 1, or the first failing status.
std::int32_t RegisterBuiltinProfiles();

}  // namespace ctkit::builtin
