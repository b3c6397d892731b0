// How ctconv opens a file it writes: created or truncated, in binary mode
// (Windows would otherwise translate line ends) and, where the system has
// it, not inherited by child processes.
#ifndef CTCONV_OPEN_FLAGS_H
#define CTCONV_OPEN_FLAGS_H

#include <fcntl.h>

namespace ctconv {

#ifdef _WIN32
inline constexpr int kWriteOpenFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY;
#else
inline constexpr int kWriteOpenFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
#endif

}  // namespace ctconv

#endif
