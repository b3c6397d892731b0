#include "io/input_file.h"

#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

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

}  // namespace

InputFile::~InputFile() {
  if (spool_ >= 0) close(spool_);
#ifdef _WIN32
  // Windows scratch files have names; closed, the spool can be removed.
  if (spool_ >= 0) _unlink(path_.c_str());
#endif
}

Error InputFile::Open(const std::string& name) {
  path_ = name;
  if (name == "-") {
    if (Error error = CreateScratchFile(spool_, path_)) return error;
#ifdef _WIN32
    _setmode(STDIN_FILENO, _O_BINARY);  // the bytes as they are, no CR-LF translation
#endif
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
      const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        return MakeFailure(Status::kCannotOpenInput,
                           std::string("cannot read: ") + std::strerror(errno));
      }
      if (got == 0) break;
      if (!WriteAll(spool_, buffer.data(), static_cast<std::size_t>(got))) {
        return MakeFailure(Status::kCannotCreateOutput,
                           std::string("cannot keep standard input: ") + std::strerror(errno));
      }
    }
  }
  known_ = stat(path_.c_str(), &identity_) == 0 && S_ISREG(identity_.st_mode);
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
