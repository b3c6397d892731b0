// The Windows form of the atomic output: the temporary file is created with
// CREATE_NEW beside OUT, flushed with FlushFileBuffers and moved over OUT
// with MoveFileExA (replacing it in one step). Ctrl-C and SIGTERM remove a
// pending temporary file; Windows has no SIGHUP.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "atomic_output.h"

namespace ctconv {
namespace {

// The handler's own copy of the temporary path, since it cannot reach the AtomicOutput object;
// meaningful only while gPending is set.
char gPendingPath[MAX_PATH * 4];
volatile std::sig_atomic_t gPending = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM};

extern "C" void RemovePendingAndDie(int signal) {
  if (gPending) DeleteFileA(gPendingPath);
  // The default action is restored first, so that raising the signal again ends the process.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void WatchSignals(const std::string& path) {
  // A path that does not fit is not watched; Commit and Discard still deal with it.
  if (path.size() >= sizeof gPendingPath) return;
  // The path must be complete before the flag goes up, and both before the handlers are installed.
  std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
  gPending = 1;
  for (int signal : kSignals) std::signal(signal, RemovePendingAndDie);
}

void UnwatchSignals() {
  for (int signal : kSignals) std::signal(signal, SIG_DFL);
  gPending = 0;
}

std::string DirectoryOf(const std::string& path) {
  // Both separators count: "out\a.ct" and "out/a.ct" give "out", and a bare "a.ct" gives ".".
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

Failure SystemFailure(Status status, const char* what) {
  // Reads the calling thread's last error, so it must run before another system call replaces it.
  return MakeFailure(status, std::string(what) + ": system error " + std::to_string(GetLastError()));
}

}  // namespace

AtomicOutput::~AtomicOutput() { Discard(); }

Error AtomicOutput::Create(const std::string& target) {
  Discard();
  target_ = target;
  const std::string directory = DirectoryOf(target);
  // A name no other file has: the process id and a counter, retried while
  // the name is taken.
  static unsigned counter = 0;
  // The counter is static and keeps rising over later calls, so a retry or a second output does
  // not repeat a name.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "/.ctconv-%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                  counter++);
    const std::string path = directory + name;
    // CREATE_NEW tests for the name and creates the file in one step, leaving no gap for another
    // process to take it.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // Only a taken name is worth another try; a missing directory, for instance, would fail each
      // time.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return SystemFailure(Status::kCannotCreateOutput, "cannot create the output file");
    }
    CloseHandle(file);
    temporary_ = path;
    WatchSignals(temporary_);
    return std::nullopt;
  }
  return MakeFailure(Status::kCannotCreateOutput, "cannot create the output file: no free name");
}

Error AtomicOutput::Commit() {
  if (temporary_.empty()) return MakeFailure(Status::kCannotCreateOutput, "no output file");
  Error error;
  // FlushFileBuffers needs write access. Sharing only reads makes this open fail while a writer
  // still holds the file, so writers must have closed it before Commit.
  const HANDLE file = CreateFileA(temporary_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !FlushFileBuffers(file)) {
    error = SystemFailure(Status::kWriteFailed, "cannot flush");
  }
  // The handle does not share deletion, so the move would fail while it is open.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // Write-through makes the call return only once the move has reached the disk.
  if (!error && !MoveFileExA(temporary_.c_str(), target_.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = SystemFailure(Status::kCannotCreateOutput, "cannot replace");
  }
  if (error) {
    // The error already holds its message, so the calls in Discard cannot alter it.
    Discard();
    return error;
  }
  UnwatchSignals();
  // Nothing is left to remove under the old name, so the destructor's Discard returns at once.
  temporary_.clear();
  return std::nullopt;
}

void AtomicOutput::Discard() {
  if (temporary_.empty()) return;
  DeleteFileA(temporary_.c_str());
  UnwatchSignals();
  temporary_.clear();
}

}  // namespace ctconv
