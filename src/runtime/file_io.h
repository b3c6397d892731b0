// Redirected file access: every file operation of the filter goes through
// the calling thread's file-access table, with that entry's user value.
#pragma once

#include <cstdint>

#include "ctkit/host.h"

namespace ctkit::runtime {

HostFileHandle FileIoOpen(const char* name, std::int32_t flags, std::int32_t mode);
std::int32_t FileIoRead(HostFileHandle file, void* buffer, std::int32_t count);
std::int32_t FileIoWrite(HostFileHandle file, const void* buffer, std::int32_t count);
std::int64_t FileIoSeek(HostFileHandle file, std::int64_t offset, std::int32_t origin);
std::int32_t FileIoClose(HostFileHandle file);

}  // namespace ctkit::runtime
