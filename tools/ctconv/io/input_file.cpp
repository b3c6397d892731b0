#include "io/input_file.h"

#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

#include "io/formats.h"
#include "os/atomic_output.h"
#include "os/write_all.h"

namespace ctconv {
namespace {

bool Same(const struct stat& a, const struct stat& b) {
#ifdef _WIN32
  // Whole seconds only, and no inode numbers (st_ino is always 0).
  return a.st_dev == b.st_dev && a.st_size == b.st_size && a.st_mtime == b.st_mtime;
#else
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
#endif
}

// read() that retries when interrupted.
ssize_t ReadSome(int fd, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

Failure ReadFailure() {
  return MakeFailure(Status::kCannotOpenInput, std::string("cannot read: ") + std::strerror(errno));
}

}  // namespace

InputFile::~InputFile() {
  if (spool_ >= 0) close(spool_);
#ifdef _WIN32
  // Windows scratch files have names; closed, the spool can be removed.
  if (spool_ >= 0) _unlink(path_.c_str());
#endif
}

Error InputFile::Open(const std::string& name, const InputLimits& limits) {
  path_ = name;
  if (name == "-") {
    if (Error error = Spool(limits)) return error;
  } else if (stat(name.c_str(), &identity_) == 0 && !S_ISREG(identity_.st_mode) &&
             !S_ISDIR(identity_.st_mode)) {
    // A FIFO or a device: never opened, so that nothing waits on it.
    return MakeFailure(Status::kCannotOpenInput, "not a regular file");
  }
  known_ = stat(path_.c_str(), &identity_) == 0 && S_ISREG(identity_.st_mode);
  return std::nullopt;
}

Error InputFile::Spool(const InputLimits& limits) {
#ifdef _WIN32
  _setmode(STDIN_FILENO, _O_BINARY);  // the bytes as they are, no CR-LF translation
#endif
  // The head first, from as many reads as it takes: nothing is kept of a
  // stream that is no known format.
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t held = 0;
  bool ended = false;
  while (held < kHeadBytes && !ended) {
    const ssize_t got = ReadSome(STDIN_FILENO, buffer.data() + held, buffer.size() - held);
    if (got < 0) return ReadFailure();
    ended = got == 0;
    held += static_cast<std::size_t>(got);
  }
  if (!KnownHead(buffer.data(), held)) return UnknownFormat();
  if (Error error = CreateScratchFile(spool_, path_)) return error;
  const std::uint64_t limit = StandardInputLimit(limits);
  std::uint64_t kept = 0;
  while (held > 0) {
    if (held > limit - kept) {
      return MakeFailure(Status::kTooLarge,
                         "standard input holds more than the " + std::to_string(limit) +
                             " bytes ctconv keeps of it (8 for each pixel --max-pixels allows, "
                             "and 64 MiB)");
    }
    if (!WriteAll(spool_, buffer.data(), held)) {
      return MakeFailure(Status::kCannotCreateOutput,
                         std::string("cannot keep standard input: ") + std::strerror(errno));
    }
    kept += held;
    held = 0;
    if (ended) break;
    const ssize_t got = ReadSome(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0) return ReadFailure();
    ended = got == 0;
    held = static_cast<std::size_t>(got);
  }
  return std::nullopt;
}

Error InputFile::CheckUnchanged() const {
  if (!known_) return std::nullopt;
  struct stat now {};
  if (stat(path_.c_str(), &now) != 0 || !Same(now, identity_)) {
    return MakeFailure(Status::kCannotOpenInput, "the file changed while it was read");
  }
  return std::nullopt;
}

}  // namespace ctconv
