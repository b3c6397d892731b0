#include "color/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ctconv {
namespace {

// O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
// Windows has no FIFOs and no O_CLOEXEC, and opens in binary mode only when
// asked.
#ifdef _WIN32
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
#else
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
#endif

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
  Descriptor file{open(path.c_str(), kOpenFlags)};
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
