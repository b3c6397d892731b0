// The project's four built-in profiles, generated from their models.
#pragma once

#include <cstdint>

#include "profile_writer.h"

namespace iccgen {

// 105 RGB, 106 Lab, 107 CMYK, 110 CMY; empty for any other id.
Bytes GenerateBuiltinProfile(std::uint32_t id);
// The file name each profile is kept under.
const char* BuiltinProfileFileName(std::uint32_t id);

}  // namespace iccgen
