// Paths and file existence on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace ctkit::platform {

// The length returned counts the separator but not the NUL. For "/var/tmp" length is 8 and total
// is 9, so capacity must be at least 10; with less, the buffer gets an empty string and the result
// is 0, not a shortened path.
std::size_t TemporaryPath(char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps dir[length - 1] below inside the string.
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  std::size_t length = std::strlen(dir);
  const bool needsSeparator = dir[length - 1] != '/';
  const std::size_t total = length + (needsSeparator ? 1 : 0);
  if (total + 1 > capacity) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, dir, length);
  if (needsSeparator) buffer[length++] = '/';
  buffer[length] = '\0';
  return length;
}

bool FileExists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  // Opening the file tests existence and read permission in one step.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace ctkit::platform

namespace ctkit::platform {

std::intptr_t OpenFile(const char* name, std::uint32_t options) {
  if (name == nullptr) return -1;
  int flags = O_CLOEXEC;
  // Read-write wins when both access bits are set; with neither, the file is read only.
  if (options & kFileReadWrite) {
    flags |= O_RDWR;
  } else if (options & kFileWriteOnly) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (options & kFileCreate) flags |= O_CREAT;
  if (options & kFileTruncate) flags |= O_TRUNC;
  if (options & kFileExclusive) flags |= O_EXCL;
  if (options & kFileAppend) flags |= O_APPEND;
  // The mode matters only when the call creates a file, and the process's umask narrows it
  // further.
  const mode_t mode = (options & kFileCreateReadOnly) ? 0444 : 0666;
  int fd;
  do {
    fd = ::open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::int64_t ReadFile(std::intptr_t file, void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  // One read may return less than asked, so the loop goes on until count bytes, the end of the
  // file or an error.
  while (done < count) {
    const ssize_t n = ::read(static_cast<int>(file), out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // Bytes already read are not lost to a later error: 4096 read before a failure gives 4096, and
    // -1 means nothing was read.
    if (n < 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t WriteFile(std::intptr_t file, const void* buffer, std::size_t count) {
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(static_cast<int>(file), in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes ends the loop too; going on could spin without progress.
    if (n <= 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t SeekFile(std::intptr_t file, std::int64_t offset, int origin) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
  }
  return ::lseek(static_cast<int>(file), static_cast<off_t>(offset), whence);
}

bool CloseFile(std::intptr_t file) {
  // Not repeated on EINTR: Linux has already released the descriptor, and its number may by then
  // belong to another open file.
  return ::close(static_cast<int>(file)) == 0;
}

}  // namespace ctkit::platform
