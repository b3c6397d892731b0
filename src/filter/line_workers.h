// A few threads that share the calling thread's work on a range of lines.
#pragma once

#include <cstdint>
#include <memory>

namespace ctkit::filter {

class LineWorkers {
 public:
  // Each job is called with its context, a line index and the number of the
  // thread running it (0 for the calling thread, 1 to threads()).
  using Job = void (*)(void* context, std::int32_t index, int thread);

  // Starts up to `threads` threads besides the caller; any that cannot be
  // started, or all when their shared state cannot be had, are simply not
  // there (threads() may be 0: the caller does all). Never throws.
  explicit LineWorkers(int threads) noexcept;
  ~LineWorkers();  // stops and joins the threads
  LineWorkers(const LineWorkers&) = delete;
  LineWorkers& operator=(const LineWorkers&) = delete;

  int threads() const;
  // Calls job once for each index in [0, count), spread over the threads and
  // the caller; returns when every call has returned.
  void Run(std::int32_t count, Job job, void* context);

  // Run in two halves, so that the caller can do other work while the
  // threads take the indices: Start hands the range to the threads and
  // returns at once; Wait takes what indices are left on the calling thread
  // (as thread 0) and returns when every call has returned. Every Start is
  // followed by one Wait before the next Start or the destructor, and the
  // context stays alive until then. With no threads, Start does nothing and
  // Wait makes every call. With Then::kEnd the range is the last: each
  // thread ends once it has no more indices to take, so that the ends
  // overlap the caller's own work, and no Start may follow.
  enum class Then { kWait, kEnd };
  void Start(std::int32_t count, Job job, void* context, Then then = Then::kWait);
  void Wait();
  // Between Start and Wait, on the calling thread: whether indices of the
  // range are left that no thread has taken yet.
  bool Untaken() const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;  // null when it could not be made
  // The range handed over by Start, for Wait when there is no shared state.
  std::int32_t pendingCount_ = 0;
  Job pendingJob_ = nullptr;
  void* pendingContext_ = nullptr;
};

// Threads worth starting beside the caller on this machine, at most `limit`.
int SpareThreads(int limit);

// Threads lent to one load out of those the whole process may run beside
// its callers (one fewer than the processors): loads on many threads at once
// share them instead of each starting its own set. Given back on
// destruction.
class LentThreads {
 public:
  // Up to `wanted` of the threads no other load holds now.
  explicit LentThreads(int wanted) noexcept;
  ~LentThreads();
  LentThreads(const LentThreads&) = delete;
  LentThreads& operator=(const LentThreads&) = delete;
  int count() const { return count_; }
  // How many no load holds now (a glance: another load may take them first).
  static int Free() noexcept;

 private:
  int count_ = 0;
};

}  // namespace ctkit::filter
