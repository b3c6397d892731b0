// Writing a whole buffer to a file descriptor, the one loop the spool of
// standard input and both forms of the atomic output share.
#ifndef CTCONV_OS_WRITE_ALL_H
#define CTCONV_OS_WRITE_ALL_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ctconv {

// True when all `count` bytes were written; retries interrupted and short
// writes.
inline bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
#ifdef _WIN32
    const int chunk = count > (1u << 30) ? (1 << 30) : static_cast<int>(count);
    const int done = _write(fd, bytes, static_cast<unsigned>(chunk));
#else
    const ssize_t done = write(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
#endif
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace ctconv

#endif
