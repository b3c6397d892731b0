/*
 * Spreads the calls of one job over a range of indices between parked threads and the calling
 * thread. Start publishes the range under the mutex and wakes the threads; from then on an atomic
 * counter deals out the indices, and Wait joins in before blocking until the threads are done.
 * Without shared state, Start only records the range and Wait runs it alone. A separate
 * process-wide count limits how many threads loads may borrow at once.
 */
#include "filter/line_workers.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

namespace ctkit::filter {

struct LineWorkers::Shared {
  platform::Mutex mutex;
  platform::Condition start;   // a new range, or the end
  platform::Condition finish;  // a thread has finished its share
  std::uint64_t generation = 0;
  bool stopping = false;
  bool last = false;  // the current range is the last one
  int busy = 0;  // threads still working on the current range
  Job job = nullptr;
  void* context = nullptr;
  std::int32_t count = 0;
  std::atomic<std::int32_t> next{0};
  // Each thread's number beside the shared state, for its start.
  struct Start {
    Shared* shared;
    int thread;
  };
  std::vector<Start> starts;
  std::vector<platform::Thread> threads;

  static void Run(void* start) {
    const Start& s = *static_cast<const Start*>(start);
    s.shared->Work(s.thread);
  }

  // Takes indices until none is left.
  void Drain(int thread) {
    for (;;) {
      // Each caller gets a different index. With count 3 and two threads, 0, 1 and 2 are run, and
      // the 3 and 4 drawn next end the two loops.
      const std::int32_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      job(context, index, thread);
    }
  }

  void Work(int thread) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // Comparing generations keeps a thread from running one range twice, and lets a thread
        // that first gets here after Start still see the range.
        start.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
      }
      Drain(thread);
      std::lock_guard lock(mutex);
      if (--busy == 0) finish.notify_one();
      if (last) return;
    }
  }
};

LineWorkers::LineWorkers(int threads) noexcept {
  try {
    shared_ = std::make_unique<Shared>();
    const auto count = static_cast<std::size_t>(std::max(threads, 0));
    // Reserved first: a start's address stays put while its thread runs.
    shared_->starts.reserve(count);
    shared_->threads.reserve(count);
    for (int t = 1; t <= threads; ++t) {
      shared_->starts.push_back({shared_.get(), t});
      shared_->threads.emplace_back();
      // A thread that failed to start is removed, since busy is set from the size of this list and
      // Wait would otherwise never see it reach 0.
      if (!shared_->threads.back().Start(&Shared::Run, &shared_->starts.back())) {
        shared_->threads.pop_back();
        break;
      }
    }
  } catch (...) {
    // The shared state that could not be had (bad_alloc): the caller alone
    // does the work. A thread that cannot be started leaves those started.
  }
}

LineWorkers::~LineWorkers() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->start.notify_all();
  for (platform::Thread& thread : shared_->threads) thread.Join();
}

int LineWorkers::threads() const { return shared_ ? static_cast<int>(shared_->threads.size()) : 0; }

void LineWorkers::Run(std::int32_t count, Job job, void* context) {
  Start(count, job, context);
  Wait();
}

void LineWorkers::Start(std::int32_t count, Job job, void* context, Then then) {
  if (!shared_) {
    pendingCount_ = count;
    pendingJob_ = job;
    pendingContext_ = context;
    return;
  }
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    s.job = job;
    s.context = context;
    s.count = count;
    s.next.store(0, std::memory_order_relaxed);
    // Every thread is counted, even one that will find no index left, so Wait cannot return while
    // a thread may still read this range's fields.
    s.busy = static_cast<int>(s.threads.size());
    s.last = then == Then::kEnd;
    ++s.generation;
  }
  s.start.notify_all();
}

void LineWorkers::Wait() {
  if (!shared_) {
    for (std::int32_t index = 0; index < pendingCount_; ++index) pendingJob_(pendingContext_, index, 0);
    pendingCount_ = 0;
    return;
  }
  Shared& s = *shared_;
  if (s.job == nullptr) return;  // nothing started
  s.Drain(0);
  std::unique_lock lock(s.mutex);
  // An empty counter is not enough: another thread may still be inside its last job.
  s.finish.wait(lock, [&] { return s.busy == 0; });
  s.job = nullptr;
}

bool LineWorkers::Untaken() const {
  if (!shared_) return pendingCount_ > 0;
  return shared_->job != nullptr && shared_->next.load(std::memory_order_relaxed) < shared_->count;
}

int SpareThreads(int limit) {
  const unsigned hardware = std::thread::hardware_concurrency();
  // The library reports 0 when the processor count is unknown; that too means no extra threads.
  if (hardware <= 1) return 0;
  return std::min(static_cast<int>(hardware) - 1, limit);
}

namespace {
std::atomic<int> gLentThreads{0};
}  // namespace

LentThreads::LentThreads(int wanted) noexcept {
  const int budget = SpareThreads(INT_MAX);
  int lent = gLentThreads.load(std::memory_order_relaxed);
  int take = 0;
  do {
    // With a budget of 7, 5 lent and 4 wanted, this takes 2. A failed exchange reloads lent, so
    // the share is worked out afresh.
    take = std::clamp(budget - lent, 0, std::max(wanted, 0));
  } while (take > 0 && !gLentThreads.compare_exchange_weak(lent, lent + take, std::memory_order_relaxed));
  count_ = take;
}

int LentThreads::Free() noexcept {
  static const int budget = SpareThreads(INT_MAX);
  return std::max(budget - gLentThreads.load(std::memory_order_relaxed), 0);
}

LentThreads::~LentThreads() {
  if (count_ > 0) gLentThreads.fetch_sub(count_, std::memory_order_relaxed);
}

}  // namespace ctkit::filter
