// A small pool of worker threads whose jobs are taken back on the caller's
// thread in the order they were submitted, for writers that compress parts
// of one image side by side and write them in order. The caller bounds how
// many jobs are in flight (and so the memory they hold) by waiting for the
// oldest one before submitting more.
#ifndef CTCONV_ORDERED_WORKERS_H
#define CTCONV_ORDERED_WORKERS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ctconv {

// The number of workers a writer uses unless told otherwise: the
// processor count.
unsigned DefaultWorkerCount();
// Sets what DefaultWorkerCount answers (0: one worker per processor again);
// a batch running N conversions at once gives each its share.
void SetDefaultWorkerCount(unsigned count);

class OrderedWorkers {
 public:
  // `threads` 0 runs every job on the caller's thread, inside Submit.
  // Threads that cannot be started leave fewer workers (possibly none).
  explicit OrderedWorkers(unsigned threads);
  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;
  // Waits for the jobs in flight, then stops the workers.
  ~OrderedWorkers();

  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }
  // Jobs submitted and not yet taken back by WaitOldest.
  std::size_t inFlight() const { return submitted_ - taken_; }

  // `job` must not throw.
  void Submit(std::function<void()> job);
  // Waits until the oldest job in flight has finished and takes it back.
  // Requires inFlight() > 0.
  void WaitOldest();

 private:
  void Work();

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable jobFinished_;
  std::deque<std::function<void()>> pending_;
  std::deque<bool> finished_;  // for the jobs in flight, oldest first
  std::uint64_t submitted_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t started_ = 0;  // jobs a worker has picked up
  bool stopping_ = false;
};

}  // namespace ctconv

#endif
