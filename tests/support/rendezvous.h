// A reusable meeting point for a fixed number of threads, built on a mutex
// and a condition variable. std::barrier would do, but some C++ runtimes
// (mingw's, without a futex) can lose its wake-ups and hang a test for good.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ctkit::test {

class Rendezvous {
 public:
  explicit Rendezvous(int parties) : parties_(parties) {}

  // Returns once every party of this round has arrived.
  void ArriveAndWait() {
    std::unique_lock lock(mutex_);
    const std::uint64_t round = round_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++round_;
      all_.notify_all();
      return;
    }
    all_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  const int parties_;
  int arrived_ = 0;
  std::uint64_t round_ = 0;
};

}  // namespace ctkit::test
