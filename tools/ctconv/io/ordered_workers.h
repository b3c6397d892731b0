// A small pool of worker threads whose jobs are taken back on the caller's
// thread in the order they were submitted, for writers that compress parts
// of one image side by side and write them in order. The caller bounds how
// many jobs are in flight (and so the memory they hold) by waiting for the
// oldest one before submitting more.
#ifndef CTCONV_ORDERED_WORKERS_H
#define CTCONV_ORDERED_WORKERS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/status.h"
#include "os/sync.h"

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
  Mutex mutex_;
  Condition workAvailable_;
  Condition jobFinished_;
  std::deque<std::function<void()>> pending_;
  std::deque<bool> finished_;  // for the jobs in flight, oldest first
  std::uint64_t submitted_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t started_ = 0;  // jobs a worker has picked up
  bool stopping_ = false;
};

// The slots of a writer's pipeline: each is filled on the caller's thread,
// worked on by one job of an OrderedWorkers pool and taken back in the order
// submitted; a slot taken back without error is used again. Every worker
// busy and a few slots ready to take over: at most threads + 4 in flight.
template <class Slot>
class SlotPipeline {
 public:
  ~SlotPipeline() { Stop(); }

  // `threads` > 1 workers; otherwise every job runs on the caller's thread.
  void Start(unsigned threads) {
    workers_ = std::make_unique<OrderedWorkers>(threads > 1 ? threads : 0);
    depth_ = static_cast<std::size_t>(std::max(1u, workers_->threads())) + 4;
  }
  // Waits for the jobs in flight; the slots stay for the caller to free.
  void Stop() { workers_.reset(); }

  // A slot to fill, recycled or new; when the pipeline is full the oldest
  // slot is first taken back through `take`.
  template <class Take>
  Error Next(std::unique_ptr<Slot>& slot, Take&& take) {
    if (inFlight_.size() >= depth_) {
      if (Error error = TakeOldest(take)) return error;
    }
    if (free_.empty()) {
      slot = std::make_unique<Slot>();
    } else {
      slot = std::move(free_.back());
      free_.pop_back();
    }
    return std::nullopt;
  }

  // Hands a filled slot to `job` (which must not throw) on a worker.
  template <class Job>
  void Submit(std::unique_ptr<Slot> slot, Job job) {
    Slot* filled = slot.get();
    inFlight_.push_back(std::move(slot));
    workers_->Submit([filled, job] { job(*filled); });
  }

  // Waits for the oldest slot and gives it to `take`.
  template <class Take>
  Error TakeOldest(Take&& take) {
    workers_->WaitOldest();
    std::unique_ptr<Slot> slot = std::move(inFlight_.front());
    inFlight_.pop_front();
    if (Error error = take(*slot)) return error;
    free_.push_back(std::move(slot));
    return std::nullopt;
  }

  // Takes back every slot in flight, in order.
  template <class Take>
  Error TakeAll(Take&& take) {
    while (!inFlight_.empty()) {
      if (Error error = TakeOldest(take)) return error;
    }
    return std::nullopt;
  }

 private:
  std::size_t depth_ = 1;
  std::deque<std::unique_ptr<Slot>> inFlight_;
  std::vector<std::unique_ptr<Slot>> free_;
  std::unique_ptr<OrderedWorkers> workers_;  // last: stopped before the slots go
};

}  // namespace ctconv

#endif
