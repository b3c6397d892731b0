/*
 * Runs submitted jobs on worker threads and hands their completion back in submission order.
 * Workers take jobs from the front of pending_, mark them done in finished_, and WaitOldest pops
 * the front flag once it is set. The mutex guards both queues and the counters while workers
 * exist, but is released while a job runs.
 */
#include "io/ordered_workers.h"

#include <atomic>
#include <system_error>
#include <utility>

namespace ctconv {

namespace {
std::atomic<unsigned> gDefaultWorkers{0};  // 0: one per processor
}  // namespace

unsigned DefaultWorkerCount() {
  if (const unsigned chosen = gDefaultWorkers.load(std::memory_order_relaxed); chosen != 0) return chosen;
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

void SetDefaultWorkerCount(unsigned count) { gDefaultWorkers.store(count, std::memory_order_relaxed); }

OrderedWorkers::OrderedWorkers(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the workers already started carry on
    }
  }
}

OrderedWorkers::~OrderedWorkers() {
  while (inFlight() > 0) WaitOldest();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workAvailable_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void OrderedWorkers::Submit(std::function<void()> job) {
  // Without workers the job is finished before Submit returns; its flag is queued as true so that
  // a later WaitOldest does not block.
  if (threads_.empty()) {
    job();
    finished_.push_back(true);
    ++submitted_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(job));
    finished_.push_back(false);
    ++submitted_;
  }
  workAvailable_.notify_one();
}

void OrderedWorkers::WaitOldest() {
  std::unique_lock lock(mutex_);
  jobFinished_.wait(lock, [this] { return finished_.front(); });
  finished_.pop_front();
  ++taken_;
}

void OrderedWorkers::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    workAvailable_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // Stopping alone does not end a worker: jobs still pending are run first.
    if (pending_.empty()) return;  // stopping, nothing left
    std::function<void()> job = std::move(pending_.front());
    pending_.pop_front();
    const std::uint64_t id = started_++;
    lock.unlock();
    job();
    lock.lock();
    // finished_ starts at the oldest job not taken back, so the index is relative: job 7 with 5
    // taken is entry 2. It is computed after relocking because taken_ may have grown during the
    // job.
    finished_[static_cast<std::size_t>(id - taken_)] = true;
    jobFinished_.notify_all();
  }
}

}  // namespace ctconv
