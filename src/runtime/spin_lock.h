// The module's spin locks: a counter that is 0 when free. Acquiring
// increments it; a result other than 1 means someone holds it (or is trying
// at the same instant), so the increment is backed out and the waiter backs
// off until the counter reads 0 again before its next try: a few pauses
// first, then it gives its processor away, so that a waiter never burns a
// core while the holder is descheduled. Releasing decrements it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace ctkit::runtime {

// One back-off step of a waiter that has already waited `steps` times:
// growing bursts of pause instructions, then a yield of the processor.
inline void SpinBackOff(std::uint32_t& steps) {
  constexpr std::uint32_t kPausingSteps = 7;  // bursts of 1, 2, 4 ... 64 pauses
  if (steps < kPausingSteps) {
    for (std::uint32_t i = 0; i < (1u << steps); ++i) {
#if defined(__i386__) || defined(__x86_64__)
      __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
      asm volatile("yield");
#endif
    }
    ++steps;
  } else {
    std::this_thread::yield();
  }
}

class SpinLock {
 public:
  void Acquire() {
    std::uint32_t steps = 0;
    while (counter_.fetch_add(1, std::memory_order_acquire) + 1 != 1) {
      counter_.fetch_sub(1, std::memory_order_relaxed);
      // Wait for it to look free rather than hammer the counter.
      do {
        SpinBackOff(steps);
      } while (counter_.load(std::memory_order_relaxed) != 0);
    }
  }
  void Release() { counter_.fetch_sub(1, std::memory_order_release); }
  std::int32_t Value() const { return counter_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int32_t> counter_{0};
};

class SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~SpinLockGuard() { lock_.Release(); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  SpinLock& lock_;
};

}  // namespace ctkit::runtime
