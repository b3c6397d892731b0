#include "filter/line_workers.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "filter/failing_new.h"

namespace ctkit::test {
namespace {

struct Calls {
  std::vector<std::atomic<int>> perIndex;
  explicit Calls(int count) : perIndex(static_cast<std::size_t>(count)) {}
  static void Job(void* context, std::int32_t index, int) {
    static_cast<Calls*>(context)->perIndex[static_cast<std::size_t>(index)]++;
  }
};

// Every allocation of the workers' set-up failed in turn: the constructor
// never throws, and whatever threads there are (none, when the shared state
// could not be had) still call the job once per index.
TEST(LineWorkers, AllocationFailuresLeaveFewerThreadsNeverAnException) {
  int withoutThreads = 0;
  for (int n = 1; n < 64; ++n) {
    SCOPED_TRACE(n);
    FailNewAfter(n);
    const long before = NewCount();
    filter::LineWorkers workers(3);
    const bool failed = NewCount() - before >= n;
    FailNewAfter(0);
    EXPECT_LE(workers.threads(), 3);
    if (workers.threads() == 0) ++withoutThreads;
    Calls calls(200);
    workers.Run(200, Calls::Job, &calls);
    for (const auto& c : calls.perIndex) ASSERT_EQ(c.load(), 1);
    if (!failed) {
      EXPECT_EQ(workers.threads(), 3);
      break;
    }
  }
  EXPECT_GE(withoutThreads, 1);  // the first allocation is the shared state
}

// A job whose calls on the workers wait at a gate until the test opens it,
// so that the test knows how many indices they can have taken meanwhile.
struct Gated {
  Calls calls{200};
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  static void Job(void* context, std::int32_t index, int thread) {
    auto& g = *static_cast<Gated*>(context);
    if (thread != 0) {
      std::unique_lock lock(g.mutex);
      g.opened.wait(lock, [&] { return g.open; });
    }
    Calls::Job(&g.calls, index, thread);
  }
  void Open() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

// Between Start and Wait the caller learns whether indices are left that
// no thread took; a range after which the threads end (Then::kEnd) has
// every index called once as well, and the set stops cleanly after it.
TEST(LineWorkers, UntakenIndicesAndALastRange) {
  for (const auto then : {filter::LineWorkers::Then::kWait, filter::LineWorkers::Then::kEnd}) {
    filter::LineWorkers workers(3);
    ASSERT_EQ(workers.threads(), 3);
    EXPECT_FALSE(workers.Untaken());  // nothing started
    Gated gated;
    workers.Start(200, Gated::Job, &gated, then);
    // Each thread holds at most one index at the gate: 197 or more are left.
    EXPECT_TRUE(workers.Untaken());
    gated.Open();
    workers.Wait();
    EXPECT_FALSE(workers.Untaken());
    for (const auto& c : gated.calls.perIndex) ASSERT_EQ(c.load(), 1);
    if (then == filter::LineWorkers::Then::kWait) {
      // The threads wait for the next range.
      Calls again(50);
      workers.Run(50, Calls::Job, &again);
      for (const auto& c : again.perIndex) ASSERT_EQ(c.load(), 1);
    }
  }
}

}  // namespace
}  // namespace ctkit::test
