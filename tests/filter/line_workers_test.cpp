#include "filter/line_workers.h"

#include <atomic>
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

}  // namespace
}  // namespace ctkit::test
