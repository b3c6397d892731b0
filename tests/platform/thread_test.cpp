// Helpers lent to what a thread calls: seen by that thread only, for as long
// as the lending lives, an inner lending standing for the outer one.
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace {

using ctkit::platform::Helpers;
using ctkit::platform::LendHelpers;
using ctkit::platform::LentHelpers;

struct NoHelpers final : Helpers {
  int threads() const override { return 0; }
  void Run(std::int32_t count, Job job, void* context) override {
    for (std::int32_t i = 0; i < count; ++i) job(context, i, 0);
  }
};

TEST(LentHelpers, OnlyTheLendingThreadSeesThemWhileTheyAreLent) {
  NoHelpers outer, inner;
  EXPECT_EQ(LentHelpers(), nullptr);
  {
    const LendHelpers lendOuter(&outer);
    EXPECT_EQ(LentHelpers(), &outer);
    {
      const LendHelpers lendInner(&inner);
      EXPECT_EQ(LentHelpers(), &inner);
    }
    EXPECT_EQ(LentHelpers(), &outer);
    const Helpers* seenElsewhere = &outer;
    std::thread other([&] { seenElsewhere = LentHelpers(); });
    other.join();
    EXPECT_EQ(seenElsewhere, nullptr);
  }
  EXPECT_EQ(LentHelpers(), nullptr);
}

}  // namespace
