// ICC profiles carried inside input images (TIFF tag 34675, PNG iCCP), taken
// with the same bounds as a profile file named on the command line.
#ifndef CTCONV_EMBEDDED_PROFILE_H
#define CTCONV_EMBEDDED_PROFILE_H

#include <cstdint>
#include <vector>

#include "cli/status.h"

namespace ctconv {

// Copies `size` bytes at `data` into `profile`. Nothing (no data, size 0)
// leaves `profile` empty; more than kMaxProfileBytes, or fewer than an ICC
// header, is a malformed input.
Error TakeEmbeddedProfile(const void* data, std::uint64_t size, std::vector<unsigned char>& profile);

}  // namespace ctconv

#endif
