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

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;  // null when it could not be made
};

// Threads worth starting beside the caller on this machine, at most `limit`.
int SpareThreads(int limit);

}  // namespace ctkit::filter
