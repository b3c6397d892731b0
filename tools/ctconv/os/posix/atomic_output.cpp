/*
 * Builds a conversion's output so that OUT changes only at Commit, except where the data can
 * stream straight to standard output, a device or a FIFO. Create looks at the target and picks a
 * mode: direct, a replacement file in OUT's own directory, or a scratch file to be copied. path_
 * then says where the data goes until Commit renames or copies it. An output that is never
 * committed is dropped by Discard, which the destructor, a failed Commit and the next Create call.
 * While a temporary file has a name, a signal handler shares that name through process-wide
 * variables and removes the file.
 */
#include "os/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <vector>

#include "os/posix/temporary_names.h"
#include "os/write_all.h"

namespace ctconv {
namespace {

// The temporary file that a signal handler removes; empty when there is none.
// Only one conversion runs per process.
char gPendingPath[4096];
volatile std::sig_atomic_t gPending = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs in signal context, so it keeps to unlink, signal and raise, which may be called there.
// Raising the signal again under its default action makes the parent see a death by signal, not an
// ordinary exit.
extern "C" void RemovePendingAndDie(int signal) {
  if (gPending) unlink(gPendingPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void WatchSignals(const std::string& path) {
  if (path.size() >= sizeof gPendingPath) return;  // too long to keep; left to Discard
  std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
  // Set only after the whole path is copied, and before the handlers are installed, so the handler
  // finds a complete name.
  gPending = 1;
  for (int signal : kSignals) std::signal(signal, RemovePendingAndDie);
}

void UnwatchSignals() {
  for (int signal : kSignals) std::signal(signal, SIG_DFL);
  gPending = 0;
}

// "out.bin" gives ".", "/out.bin" gives "/", and "a/b/out.bin" gives "a/b".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The default argument reads errno at the moment of the call, so call this straight after the
// failing function. Callers pass a code where errno does not hold the reason.
Failure SystemFailure(Status status, const char* what, int error = errno) {
  return MakeFailure(status, std::string(what) + ": " + std::strerror(error));
}

// An existing OUT keeps its permission bits; a new one gets 0666 less umask.
mode_t TargetMode(const std::string& target) {
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  // umask can be read only by setting it, so the second call puts the old value back. A mask of
  // 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The file a chain of symbolic links ends at, whether it exists or not.
std::string FollowLinks(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return path;
    // Some file systems report a link's size as 0, hence the fallback of 255. readlink adds no
    // terminator, so the string is built from the returned length.
    std::vector<char> text(static_cast<std::size_t>(entry.st_size > 0 ? entry.st_size : 255) + 2);
    const ssize_t length = readlink(path.c_str(), text.data(), text.size() - 1);
    if (length <= 0) return path;
    const std::string link(text.data(), static_cast<std::size_t>(length));
    // A relative link counts from the folder that holds it: "out/latest" pointing to "run1"
    // becomes "out/run1".
    path = link[0] == '/' ? link : DirectoryOf(path) + "/" + link;
  }
  return path;  // a loop: the rename reports it
}

// mkstemp's template for a named temporary file in `directory`.
std::vector<char> NamedPattern(const std::string& directory) {
  const std::string pattern = TemporaryPrefix(directory) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return name;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in `directory` that can be opened again by DescriptorPath,
// or -1.
int OpenUnnamed(const std::string& directory) {
#ifdef O_TMPFILE
  if (!UnnamedFilesWanted()) return -1;
  const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Without a usable /proc the file could be neither reopened nor linked by path, so this trial
  // open sends the caller to a named file instead.
  const int again = open(DescriptorPath(fd).c_str(), O_RDWR | O_CLOEXEC);
  if (again >= 0) {
    close(again);
    return fd;
  }
  close(fd);
#else
  (void)directory;
#endif
  return -1;
}

// fsync on the file at `path`; errno tells why it failed.
bool FlushFile(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = fsync(fd) == 0;
  // close may overwrite errno, which the caller still needs for its message.
  const int savedErrno = errno;
  close(fd);
  errno = savedErrno;
  return flushed;
}

}  // namespace

// On POSIX the handler removes the file and ends the process itself, so no conversion has to be
// asked to stop.
bool StopRequested() { return false; }

Failure StoppedFailure() { return MakeFailure(Status::kWriteFailed, "stopped by a signal"); }

// Only an absolute TMPDIR counts; otherwise /tmp is used. The caller owns fd, and the file's
// storage goes once its last descriptor is closed, so `path` works only while fd stays open.
Error CreateScratchFile(int& fd, std::string& path) {
  const char* variable = std::getenv("TMPDIR");
  const std::string directory = variable != nullptr && variable[0] == '/' ? variable : "/tmp";
  fd = OpenUnnamed(directory);
  if (fd < 0) {
    // A named file, unlinked at once; it is reached through its descriptor.
    std::vector<char> name = NamedPattern(directory);
    fd = mkstemp(name.data());
    if (fd >= 0) unlink(name.data());
  }
  if (fd < 0) return SystemFailure(Status::kCannotCreateOutput, "cannot create a temporary file");
  path = DescriptorPath(fd);
  return std::nullopt;
}

AtomicOutput::~AtomicOutput() { Discard(); }

Error AtomicOutput::Create(const std::string& target, bool streams) {
  Discard();
  target_ = target;
  if (target == "-") {
    struct stat entry {};
    if (streams && fstat(STDOUT_FILENO, &entry) == 0 && !S_ISREG(entry.st_mode)) {
      mode_ = Mode::kDirect;
      path_ = "/dev/stdout";
      return std::nullopt;
    }
    return CreateCopy();  // a regular file keeps its position, and seeking formats need one
  }
  struct stat entry {};
  if (stat(target.c_str(), &entry) != 0) {
    if (errno != ENOENT) return SystemFailure(Status::kCannotCreateOutput, "cannot replace");
    // Resolving links first makes the rename replace the file a link leads to, not the link
    // itself.
    target_ = FollowLinks(target);  // nothing there yet, or a link to nothing
    return CreateReplacement();
  }
  if (S_ISDIR(entry.st_mode)) return SystemFailure(Status::kCannotCreateOutput, "cannot replace", EISDIR);
  if (S_ISREG(entry.st_mode)) {
    target_ = FollowLinks(target);
    replacing_ = true;
    return CreateReplacement();
  }
  if (S_ISCHR(entry.st_mode) || S_ISFIFO(entry.st_mode)) {
    if (!streams) return CreateCopy();
    mode_ = Mode::kDirect;
    path_ = target;
    return std::nullopt;
  }
  return MakeFailure(Status::kCannotCreateOutput,
                     "cannot replace: not a regular file, character device or FIFO");
}

Error AtomicOutput::CreateReplacement() {
  mode_ = Mode::kReplace;
  // The temporary file goes into the target's own directory because rename cannot cross file
  // systems.
  const std::string directory = DirectoryOf(target_);
  fd_ = OpenUnnamed(directory);
  if (fd_ >= 0) {
    unnamed_ = true;
    path_ = DescriptorPath(fd_);
    return std::nullopt;
  }
  // Named files outlive a kill -9: those of ctconvs that are gone go first.
  SweepStaleTemporaries(directory);
  std::vector<char> name = NamedPattern(directory);
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    mode_ = Mode::kNone;
    return SystemFailure(Status::kCannotCreateOutput, "cannot create the output file");
  }
  // Only the name is kept; fd_ stays -1, which leaves CloseTemporary nothing to close.
  close(fd);
  named_ = name.data();
  path_ = named_;
  WatchSignals(named_);
  return std::nullopt;
}

Error AtomicOutput::CreateCopy() {
  mode_ = Mode::kCopy;
  if (Error error = CreateScratchFile(fd_, path_)) {
    mode_ = Mode::kNone;
    return error;
  }
  return std::nullopt;
}

Error AtomicOutput::Commit() {
  Error error;
  switch (mode_) {
    case Mode::kNone:
      return MakeFailure(Status::kCannotCreateOutput, "no output file");
    case Mode::kDirect:
      break;
    case Mode::kReplace:
      error = CommitReplacement();
      break;
    case Mode::kCopy:
      error = CommitCopy();
      break;
  }
  if (error) {
    Discard();
    return error;
  }
  UnwatchSignals();
  // The name has been renamed to OUT; forgetting it keeps a later Discard from unlinking that
  // path.
  named_.clear();
  CloseTemporary();
  mode_ = Mode::kNone;
  return std::nullopt;
}

Error AtomicOutput::CommitReplacement() {
  const mode_t mode = TargetMode(target_);
  const bool flush = sync_ == SyncPolicy::kAlways || (sync_ == SyncPolicy::kReplaced && replacing_);
  if (unnamed_) {
    // Permissions are set before the flush, so that fsync covers them too.
    if (fchmod(fd_, mode) != 0) return SystemFailure(Status::kCannotCreateOutput, "cannot set permissions");
    if (flush && fsync(fd_) != 0) return SystemFailure(Status::kWriteFailed, "cannot flush");
    // A name beside OUT for the moment between linking and renaming.
    // Names from the process id, the clock and the attempt: unique enough
    // for a retry on EEXIST, and nothing here can throw.
    const std::string directory = DirectoryOf(target_);
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = (static_cast<std::uint64_t>(getpid()) << 32) ^
                         static_cast<std::uint64_t>(now.tv_nsec) ^
                         (static_cast<std::uint64_t>(now.tv_sec) << 20);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string prefix = TemporaryPrefix(directory);
    for (int attempt = 0; attempt < 100 && named_.empty(); ++attempt) {
      std::string name = prefix;
      for (int k = 0; k < 6; ++k) {  // as many as mkstemp's, for one pattern of names
        // The letter comes from the high bits, since the low bits of such a generator repeat after
        // short cycles.
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        name += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
      }
      // linkat gives the unnamed file its name but never replaces an existing one, which is why
      // OUT itself needs the rename below.
      if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_ = name;
      } else if (errno != EEXIST) {
        return SystemFailure(Status::kCannotCreateOutput, "cannot create the output file");
      }
    }
    if (named_.empty()) return SystemFailure(Status::kCannotCreateOutput, "cannot create the output file", EEXIST);
    WatchSignals(named_);
  } else {
    if (chmod(named_.c_str(), mode) != 0) {
      return SystemFailure(Status::kCannotCreateOutput, "cannot set permissions");
    }
    if (flush && !FlushFile(named_, O_RDONLY)) {
      return SystemFailure(Status::kWriteFailed, "cannot flush");
    }
  }
  // rename swaps the file in one step: whoever opens OUT gets the old content or the complete new
  // one.
  if (rename(named_.c_str(), target_.c_str()) != 0) {
    return SystemFailure(Status::kCannotCreateOutput, "cannot replace");
  }
  // The new name itself is on disk only once its directory is.
  if (sync_ == SyncPolicy::kAlways && !FlushFile(DirectoryOf(target_), O_RDONLY | O_DIRECTORY)) {
    return SystemFailure(Status::kWriteFailed, "cannot flush the directory");
  }
  return std::nullopt;
}

Error AtomicOutput::CommitCopy() {
  const bool toStdout = target_ == "-";
  // Neither created nor truncated: Create has found a device or FIFO here.
  const int out = toStdout ? STDOUT_FILENO : open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) return SystemFailure(Status::kWriteFailed, "cannot write");
  Error error;
  std::vector<std::uint8_t> buffer(1 << 16);
  if (lseek(fd_, 0, SEEK_SET) != 0) error = SystemFailure(Status::kWriteFailed, "cannot write");
  while (!error) {
    const ssize_t got = read(fd_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = SystemFailure(Status::kWriteFailed, "cannot write");
    } else if (got == 0) {
      break;
    } else if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got))) {
      error = SystemFailure(Status::kWriteFailed, "cannot write");
    }
  }
  // EINVAL means the target cannot be synced, as with a pipe, and is no failure.
  if (!error && !toStdout && sync_ == SyncPolicy::kAlways && fsync(out) != 0 && errno != EINVAL) {
    error = SystemFailure(Status::kWriteFailed, "cannot flush");
  }
  // close comes before the test of `error`, so the descriptor is released after a failed copy too,
  // and the first error is the one reported.
  if (!toStdout && close(out) != 0 && !error) {
    error = SystemFailure(Status::kWriteFailed, "cannot write");
  }
  return error;
}

void AtomicOutput::CloseTemporary() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  unnamed_ = false;
  path_.clear();
}

// May be called repeatedly. The file is unlinked before the handlers are dropped; in the other
// order a signal in between would leave it behind.
void AtomicOutput::Discard() {
  if (!named_.empty()) {
    unlink(named_.c_str());
    UnwatchSignals();
    named_.clear();
  }
  CloseTemporary();
  mode_ = Mode::kNone;
  replacing_ = false;
}

}  // namespace ctconv
