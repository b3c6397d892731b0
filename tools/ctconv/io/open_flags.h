// How ctconv opens a file it writes: created, or emptied when it holds
// anything, in binary mode (Windows would otherwise translate line ends)
// and, where the system has it, not inherited by child processes.
#ifndef CTCONV_OPEN_FLAGS_H
#define CTCONV_OPEN_FLAGS_H

#include <fcntl.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace ctconv {

#ifdef _WIN32
inline constexpr int kWriteOpenFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY;

inline int OpenForWriting(const char* path) { return open(path, kWriteOpenFlags, 0666); }
#else
inline constexpr int kWriteOpenFlags = O_WRONLY | O_CREAT | O_CLOEXEC;

// The descriptor, or -1 with errno set. A file that is empty already (the
// temporary file an output is built in) is not truncated again: on ext4 a
// truncation to nothing marks the file for a flush of all its data when it
// is closed, which would hold up the end of every conversion by the
// writing of the whole output, where a new file is otherwise left to the
// kernel's write-back. A file that holds bytes is emptied, as O_TRUNC
// would.
inline int OpenForWriting(const char* path) {
  const int fd = open(path, kWriteOpenFlags, 0666);
  if (fd < 0) return -1;
  struct stat entry {};
  if (fstat(fd, &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_size == 0) return fd;
  if (ftruncate(fd, 0) == 0 || errno == EINVAL) return fd;  // EINVAL: a FIFO or device, nothing to empty
  const int error = errno;
  close(fd);
  errno = error;
  return -1;
}
#endif

}  // namespace ctconv

#endif
