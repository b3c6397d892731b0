#include "profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
// Windows opens files in binary mode only when asked; there are no FIFOs to
// wait on, and handles are not inherited by programs this one never starts.
#define O_CLOEXEC O_BINARY
#define O_NONBLOCK 0
#endif

namespace ctconv {
namespace {

Failure SystemFailure(const char* what, int error) {
  return MakeFailure(Status::kCannotOpenInput, std::string(what) + ": " + std::strerror(error));
}

// Closes the descriptor on every path.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

Error ReadProfileFile(const std::string& path, std::vector<unsigned char>& bytes) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return SystemFailure("cannot open", errno);
  struct stat entry {};
  if (fstat(file.fd, &entry) != 0) return SystemFailure("cannot read", errno);
  if (S_ISDIR(entry.st_mode)) return SystemFailure("cannot read", EISDIR);
  if (!S_ISREG(entry.st_mode)) {
    return MakeFailure(Status::kCannotOpenInput, "a profile must be a regular file");
  }
  if (static_cast<std::uint64_t>(entry.st_size) > kMaxProfileBytes) {
    return MakeFailure(Status::kBadInput, "the profile is larger than the " +
                                              std::to_string(kMaxProfileBytes >> 20) +
                                              " MiB that ctconv reads");
  }
  // One byte past the size, to notice a file that grew since fstat.
  bytes.resize(static_cast<std::size_t>(entry.st_size) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemFailure("cannot read", errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled != static_cast<std::size_t>(entry.st_size)) {
    bytes.clear();
    return MakeFailure(Status::kCannotOpenInput, "the profile changed while it was read");
  }
  bytes.resize(filled);
  if (bytes.empty()) return MakeFailure(Status::kBadInput, "the profile is empty");
  return std::nullopt;
}

}  // namespace ctconv
