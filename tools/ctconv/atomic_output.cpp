/*
 * Writes a conversion's result under a temporary name and puts it in place with one rename. Create
 * makes the file and arms the signal handlers, the writers fill it by name, and Commit or Discard
 * ends it and disarms them. A non-empty temporary_ means that a file is pending; the handler,
 * which cannot reach the object, works from a global copy of the path.
 */
#include "atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ctconv {
namespace {

// The temporary file that a signal handler removes; empty when there is none.
// Only one conversion runs per process.
char gPendingPath[4096];
// Of the type that a signal handler may read while the main program writes it.
volatile std::sig_atomic_t gPending = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePendingAndDie(int signal) {
  if (gPending) unlink(gPendingPath);
  // With the default action restored, the raised signal ends the process, and its parent sees
  // death by that signal.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void WatchSignals(const std::string& path) {
  if (path.size() >= sizeof gPendingPath) return;  // too long to keep; left to Discard
  // The path is complete before the flag goes up, and the handlers come last.
  std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
  gPending = 1;
  for (int signal : kSignals) std::signal(signal, RemovePendingAndDie);
}

void UnwatchSignals() {
  for (int signal : kSignals) std::signal(signal, SIG_DFL);
  gPending = 0;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Failure SystemFailure(Status status, const char* what) {
  return MakeFailure(status, std::string(what) + ": " + std::strerror(errno));
}

// An existing OUT keeps its permission bits; a new one gets 0666 less umask.
mode_t TargetMode(const std::string& target) {
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  // The umask can be read only by setting it, so it is put back at once. With 022 a new file gets
  // 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

AtomicOutput::~AtomicOutput() { Discard(); }

Error AtomicOutput::Create(const std::string& target) {
  Discard();
  target_ = target;
  // In OUT's own directory, because rename cannot cross file systems. mkstemp replaces the X's in
  // place and so needs a writable, terminated buffer.
  std::string pattern = DirectoryOf(target) + "/.ctconv-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return SystemFailure(Status::kCannotCreateOutput, "cannot create the output file");
  close(fd);
  temporary_ = name.data();
  WatchSignals(temporary_);
  return std::nullopt;
}

Error AtomicOutput::Commit() {
  if (temporary_.empty()) return MakeFailure(Status::kCannotCreateOutput, "no output file");
  Error error;
  // mkstemp creates the file with mode 0600, which OUT must not inherit.
  if (chmod(temporary_.c_str(), TargetMode(target_)) != 0) {
    error = SystemFailure(Status::kCannotCreateOutput, "cannot set permissions");
  }
  if (!error) {
    const int fd = open(temporary_.c_str(), O_RDONLY);
    // Flushed before the rename, so that OUT does not come to name data still missing from the
    // disk. The message is made before close can change errno.
    if (fd < 0 || fsync(fd) != 0) error = SystemFailure(Status::kWriteFailed, "cannot flush");
    if (fd >= 0) close(fd);
  }
  if (!error && rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = SystemFailure(Status::kCannotCreateOutput, "cannot replace");
  }
  if (error) {
    Discard();
    return error;
  }
  // The temporary name no longer exists; clearing it keeps the destructor's Discard from acting.
  UnwatchSignals();
  temporary_.clear();
  return std::nullopt;
}

void AtomicOutput::Discard() {
  if (temporary_.empty()) return;
  // Removed while the handlers are still armed, so a signal arriving before this call also removes
  // the file.
  unlink(temporary_.c_str());
  UnwatchSignals();
  temporary_.clear();
}

}  // namespace ctconv
