// Reading a user's ICC profile file: a regular file of at most
// kMaxProfileBytes, read whole with plain system calls.
#ifndef CTCONV_PROFILE_FILE_H
#define CTCONV_PROFILE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/status.h"

namespace ctconv {

// Real profiles are well under this; the largest device-link profiles in
// common use are a few MiB.
constexpr std::uint64_t kMaxProfileBytes = std::uint64_t{64} << 20;

// Directories, devices, FIFOs and sockets are refused without being read;
// so are files above the cap and empty files.
Error ReadProfileFile(const std::string& path, std::vector<unsigned char>& bytes);

}  // namespace ctconv

#endif
