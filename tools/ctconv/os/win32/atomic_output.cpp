// The Windows form of the atomic output (see atomic_output.h):
// - a file, or nothing yet: a temporary file is created with CREATE_NEW
//   beside OUT and moved over OUT with MoveFileExA (replacing it in one
//   step). As on POSIX, the sync policy says what reaches the disk first:
//   a replaced OUT is flushed with FlushFileBuffers before the move (and
//   the move waits until it is on disk), a new OUT is left to the system's
//   write-back; kAlways flushes every output, kNever none. Standard output
//   and devices are never flushed. Windows has no unnamed files, so the
//   temporary file always has a name; Ctrl-C and SIGTERM remove it
//   (Windows has no SIGHUP). An open file cannot be removed, so the handler,
//   which Windows runs on a thread of its own, asks the conversion to stop
//   and waits until Discard has closed every file and removed the
//   temporary one; only a conversion that does not stop within
//   kStopWaitMilliseconds (stuck on a pipe, say) is left to the handler's
//   own attempt.
// - a character device (NUL, CON): written straight through when the format
//   streams, else built in a scratch file and copied through.
// - "-" (standard output): built in a scratch file and copied through in
//   binary mode, since Windows has no /dev/stdout to name.
// Scratch files are named files in the temporary directory; whoever created
// one removes it after closing it (a file cannot be removed while open).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "os/atomic_output.h"

#include "os/write_all.h"

namespace ctconv {
namespace {

char gPendingPath[MAX_PATH * 4];
volatile LONG gPending = 0;
volatile LONG gStopRequested = 0;
// Set by Discard once the files are closed and the temporary one is gone.
HANDLE gDiscarded = nullptr;
constexpr DWORD kStopWaitMilliseconds = 30000;

constexpr int kSignals[] = {SIGINT, SIGTERM};

extern "C" void RemovePendingAndDie(int signal) {
  if (InterlockedCompareExchange(&gPending, 0, 0) != 0 && gDiscarded != nullptr) {
    InterlockedExchange(&gStopRequested, 1);
    // The conversion sees the request at its next row, closes its files and
    // removes the temporary one, then waits here to be ended.
    if (WaitForSingleObject(gDiscarded, kStopWaitMilliseconds) != WAIT_OBJECT_0) {
      DeleteFileA(gPendingPath);
    }
  } else if (InterlockedCompareExchange(&gPending, 0, 0) != 0) {
    DeleteFileA(gPendingPath);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void WatchSignals(const std::string& path) {
  if (path.size() >= sizeof gPendingPath) return;  // too long to keep; left to Discard
  std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
  if (gDiscarded == nullptr) gDiscarded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  InterlockedExchange(&gPending, 1);
  for (int signal : kSignals) std::signal(signal, RemovePendingAndDie);
}

void UnwatchSignals() {
  for (int signal : kSignals) std::signal(signal, SIG_DFL);
  InterlockedExchange(&gPending, 0);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

Failure SystemFailure(Status status, const char* what) {
  return MakeFailure(status, std::string(what) + ": system error " + std::to_string(GetLastError()));
}

Failure CrtFailure(Status status, const char* what, int error = errno) {
  return MakeFailure(status, std::string(what) + ": " + std::strerror(error));
}

// A new file in `directory` with a name no other file has (the process id
// and a counter, retried while the name is taken); closed again, its name in
// `path`.
Error CreateNamed(const std::string& directory, std::string& path) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "/.ctconv-%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                  counter++);
    const std::string candidate = directory + name;
    const HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return SystemFailure(Status::kCannotCreateOutput, "cannot create the output file");
    }
    CloseHandle(file);
    path = candidate;
    return std::nullopt;
  }
  return MakeFailure(Status::kCannotCreateOutput, "cannot create the output file: no free name");
}

// Whether `path` names a character device (NUL, CON, COM1...), which the
// file attributes do not tell.
bool IsCharacterDevice(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool device = GetFileType(file) == FILE_TYPE_CHAR;
  CloseHandle(file);
  return device;
}

// FlushFileBuffers on the closed file at `path`.
Error FlushToDisk(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemFailure(Status::kWriteFailed, "cannot flush");
  const bool flushed = FlushFileBuffers(file) != 0;
  const DWORD flushError = GetLastError();
  CloseHandle(file);
  if (!flushed) {
    SetLastError(flushError);
    return SystemFailure(Status::kWriteFailed, "cannot flush");
  }
  return std::nullopt;
}

}  // namespace

bool StopRequested() { return InterlockedCompareExchange(&gStopRequested, 0, 0) != 0; }

Failure StoppedFailure() { return MakeFailure(Status::kWriteFailed, "stopped by a signal"); }

Error CreateScratchFile(int& fd, std::string& path) {
  char directory[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length > MAX_PATH) {
    return SystemFailure(Status::kCannotCreateOutput, "cannot create a temporary file");
  }
  std::string base(directory, length);
  while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  std::string name;
  if (Error error = CreateNamed(base, name)) return error;
  fd = _open(name.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    const int saved = errno;
    DeleteFileA(name.c_str());
    return CrtFailure(Status::kCannotCreateOutput, "cannot create a temporary file", saved);
  }
  path = name;
  return std::nullopt;
}

AtomicOutput::~AtomicOutput() { Discard(); }

Error AtomicOutput::Create(const std::string& target, bool streams) {
  Discard();
  target_ = target;
  if (target == "-") return CreateCopy();
  if (IsCharacterDevice(target)) {
    if (!streams) return CreateCopy();
    mode_ = Mode::kDirect;
    path_ = target;
    return std::nullopt;
  }
  struct _stat64 entry {};
  if (_stat64(target.c_str(), &entry) != 0) {
    if (errno != ENOENT) return CrtFailure(Status::kCannotCreateOutput, "cannot replace");
    return CreateReplacement();
  }
  if ((entry.st_mode & _S_IFMT) == _S_IFDIR) {
    return CrtFailure(Status::kCannotCreateOutput, "cannot replace", EISDIR);
  }
  if ((entry.st_mode & _S_IFMT) == _S_IFREG) {
    replacing_ = true;
    return CreateReplacement();
  }
  return MakeFailure(Status::kCannotCreateOutput,
                     "cannot replace: not a regular file or character device");
}

Error AtomicOutput::CreateReplacement() {
  mode_ = Mode::kReplace;
  if (Error error = CreateNamed(DirectoryOf(target_), named_)) {
    mode_ = Mode::kNone;
    return error;
  }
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
  named_ = path_;
  WatchSignals(named_);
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
      if (!error) named_.clear();  // moved to OUT: nothing left to remove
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
  Discard();  // closes and removes a scratch file; a moved one is gone already
  return std::nullopt;
}

Error AtomicOutput::CommitReplacement() {
  const bool flush = sync_ == SyncPolicy::kAlways || (sync_ == SyncPolicy::kReplaced && replacing_);
  if (flush) {
    if (Error error = FlushToDisk(named_)) return error;
  }
  // Write-through makes the move itself wait for the disk; it is asked for
  // whenever the data was flushed for it.
  const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExA(named_.c_str(), target_.c_str(), moveFlags)) {
    return SystemFailure(Status::kCannotCreateOutput, "cannot replace");
  }
  return std::nullopt;
}

Error AtomicOutput::CommitCopy() {
  const bool toStdout = target_ == "-";
  if (toStdout) {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
  }
  const int out = toStdout ? _fileno(stdout) : _open(target_.c_str(), _O_WRONLY | _O_BINARY);
  if (out < 0) return CrtFailure(Status::kWriteFailed, "cannot write");
  Error error;
  std::vector<std::uint8_t> buffer(1 << 16);
  if (_lseeki64(fd_, 0, SEEK_SET) != 0) error = CrtFailure(Status::kWriteFailed, "cannot write");
  while (!error) {
    if (StopRequested()) {
      error = StoppedFailure();
      break;
    }
    const int got = _read(fd_, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      error = CrtFailure(Status::kWriteFailed, "cannot write");
    } else if (got == 0) {
      break;
    } else if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got))) {
      error = CrtFailure(Status::kWriteFailed, "cannot write");
    }
  }
  if (!toStdout && _close(out) != 0 && !error) error = CrtFailure(Status::kWriteFailed, "cannot write");
  return error;
}

void AtomicOutput::CloseTemporary() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  unnamed_ = false;
  path_.clear();
}

void AtomicOutput::Discard() {
  CloseTemporary();  // first: an open file cannot be removed
  if (!named_.empty()) {
    DeleteFileA(named_.c_str());
    // The handler deletes nothing from here on; one that is waiting ends
    // the process as the signal would have.
    InterlockedExchange(&gPending, 0);
    if (StopRequested()) {
      SetEvent(gDiscarded);
      for (;;) Sleep(INFINITE);
    }
    UnwatchSignals();
    named_.clear();
  }
  mode_ = Mode::kNone;
  replacing_ = false;
}

}  // namespace ctconv
