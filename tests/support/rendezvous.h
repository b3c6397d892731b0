// A reusable meeting point for a fixed number of threads, built on a mutex
// and a condition variable. std::barrier would do, but some C++ runtimes
// (mingw's, without a futex) can lose its wake-ups and hang a test for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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

// Waits until `ready()` holds or `bound` has passed, checking often and
// giving the processor away in between; true when it held. For evidence that
// another thread will produce unless something is broken: the bound is
// generous, so a busy machine only makes the wait longer, never the result
// different.
template <class Ready>
bool WaitUntil(Ready ready, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace ctkit::test
