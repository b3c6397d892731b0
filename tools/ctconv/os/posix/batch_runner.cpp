// The batch on POSIX systems: each conversion in a forked process, its
// messages through a pipe, N at a time.
#include "os/batch_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "convert.h"
#include "io/ordered_workers.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "os/posix/temporary_names.h"

namespace ctconv {
namespace {

using Item = BatchItem;

struct Running {
  pid_t pid = -1;
  int fd = -1;  // the read end of the child's stderr
  std::size_t item = 0;
  std::string pending;  // the child's output since its last newline
};

// The children, for the signal handler: a signal that ends the batch ends
// them too, so that each removes its temporary file.
std::unique_ptr<std::atomic<pid_t>[]> gChildren;
std::size_t gChildSlots = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void StopChildrenAndDie(int signal) {
  for (std::size_t i = 0; i < gChildSlots; ++i) {
    const pid_t pid = gChildren[i].load();
    if (pid > 0) kill(pid, signal);
  }
  std::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

std::uint64_t BatchProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::uint64_t>(CPU_COUNT(&set));
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint64_t>(online) : 1;
}

namespace {

Failure DirectoryFailure(const std::string& what, int error) {
  return MakeFailure(Status::kCannotCreateOutput, what + ": " + std::strerror(error));
}

}  // namespace

// An unnamed file (or, where the file system has none, a named one removed
// at once) tells whether files can be created in DIR.
Error CheckBatchDirectory(const std::string& directory) {
  struct stat entry {};
  if (stat(directory.c_str(), &entry) != 0) {
    return DirectoryFailure("cannot use the output directory", errno);
  }
  if (!S_ISDIR(entry.st_mode)) return DirectoryFailure("cannot use the output directory", ENOTDIR);
  int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string probe = directory + "/.ctconv-XXXXXX";
    fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd >= 0) unlink(probe.c_str());
  }
  if (fd < 0) return DirectoryFailure("cannot write into the output directory", errno);
  close(fd);
  return std::nullopt;
}

namespace {

// What the child runs: one conversion, its messages on the pipe.
[[noreturn]] void RunChild(const Options& options, const Item& item, int stderrFd, std::size_t jobs) {
  // The batch's conversions share the processors: each writer compresses on
  // its share of them.
  const std::uint64_t share = BatchProcessorCount() / std::max<std::size_t>(1, jobs);
  SetDefaultWorkerCount(static_cast<unsigned>(std::max<std::uint64_t>(1, share)));
  for (int signal : kSignals) std::signal(signal, SIG_DFL);
  if (dup2(stderrFd, STDERR_FILENO) < 0) _exit(1);
  close(stderrFd);
  int status = 1;
  try {
    Options one = options;
    one.outputDirectory.reset();
    one.jobs.reset();
    one.quiet = true;
    one.files = {item.in, item.out};
    status = RunConvert(one);
  } catch (const std::bad_alloc&) {
    Report(item.in, MakeFailure(Status::kTooLarge, "out of memory"));
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

class Batch {
 public:
  Batch(const Options& options, std::vector<Item> items, std::size_t jobs)
      : options_(options),
        items_(std::move(items)),
        jobs_(jobs),
        progress_("ctconv: " + *options.outputDirectory,
                  static_cast<std::int64_t>(items_.size()), Progress::Wanted(options.quiet),
                  Progress::Unit::kFiles) {}

  // The number of failed items.
  std::size_t Run() {
    gChildren = std::make_unique<std::atomic<pid_t>[]>(jobs_);
    gChildSlots = jobs_;
    for (int signal : kSignals) std::signal(signal, StopChildrenAndDie);
    std::size_t next = 0;
    while (next < items_.size() || !running_.empty()) {
      bool full = false;
      while (!full && running_.size() < jobs_ && next < items_.size()) {
        const int error = Start(next);
        if (error == 0) {
          ++next;
        } else if (!running_.empty() && (error == EAGAIN || error == EMFILE || error == ENFILE ||
                                          error == ENOMEM)) {
          full = true;  // out of processes or descriptors for now: wait for one to end
        } else {
          Fail(items_[next].in, "cannot start the conversion: " + std::string(std::strerror(error)));
          ++next;
        }
      }
      if (!running_.empty()) Wait();
    }
    for (int signal : kSignals) std::signal(signal, SIG_DFL);
    gChildSlots = 0;
    gChildren.reset();
    progress_.Finish();
    return failed_;
  }

 private:
  // 0, or the errno that kept the child from starting.
  int Start(std::size_t index) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
      const int error = errno;
      close(fds[0]);
      close(fds[1]);
      return error;
    }
    if (pid == 0) {
      close(fds[0]);
      for (const Running& other : running_) close(other.fd);
      RunChild(options_, items_[index], fds[1], jobs_);
    }
    close(fds[1]);
    for (std::size_t i = 0; i < jobs_; ++i) {
      if (gChildren[i].load() <= 0) {
        gChildren[i].store(pid);
        break;
      }
    }
    running_.push_back({pid, fds[0], index, {}});
    return 0;
  }

  // Relays what the children say, line by line, until one of them ends.
  void Wait() {
    std::vector<pollfd> polled;
    for (const Running& child : running_) polled.push_back({child.fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), -1) < 0) return;  // EINTR: poll again
    for (std::size_t i = polled.size(); i-- > 0;) {
      if (polled[i].revents == 0) continue;
      Running& child = running_[i];
      char buffer[4096];
      const ssize_t count = read(child.fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count > 0) {
        child.pending.append(buffer, static_cast<std::size_t>(count));
        RelayLines(child.pending);
        continue;
      }
      Reap(child);
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  void RelayLines(std::string& text) {
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
      progress_.Interject(text.substr(start, end + 1 - start));
      start = end + 1;
    }
    text.erase(0, start);
  }

  void Reap(Running& child) {
    close(child.fd);
    if (!child.pending.empty()) progress_.Interject(child.pending + "\n");
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (std::size_t i = 0; i < jobs_; ++i) {
      if (gChildren[i].load() == child.pid) gChildren[i].store(0);
    }
    const std::string& in = items_[child.item].in;
    if (WIFSIGNALED(status)) {
      Fail(in, "the conversion ended by signal " + std::to_string(WTERMSIG(status)));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed_;  // the child has said why
      Advance();
    } else {
      Advance();
    }
  }

  void Fail(const std::string& file, const std::string& message) {
    const Failure failure = MakeFailure(Status::kCannotCreateOutput, message);
    progress_.Interject("ctconv: " + file + ": " + failure.message + " (status " +
                        std::to_string(failure.status) + ")\n");
    ++failed_;
    Advance();
  }

  void Advance() { progress_.Update(static_cast<std::int64_t>(++done_)); }

  const Options& options_;
  std::vector<Item> items_;
  std::size_t jobs_;
  Progress progress_;
  std::vector<Running> running_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
};

}  // namespace

std::size_t RunBatchItems(const Options& options, const std::vector<BatchItem>& items, std::size_t jobs) {
  // Once here for the whole batch: the children know the folder swept.
  if (options.outputDirectory) SweepStaleTemporaries(*options.outputDirectory);
  return Batch(options, items, jobs).Run();
}

}  // namespace ctconv
