// The module's spin locks: a counter that is 0 when free. Acquiring
// increments it and, while the result is not 1, backs the increment out and
// tries again; releasing decrements it. No back-off, no yielding.
#pragma once

#include <atomic>
#include <cstdint>

namespace ctkit::runtime {

class SpinLock {
 public:
  void Acquire() {
    while (counter_.fetch_add(1, std::memory_order_acquire) + 1 != 1) {
      counter_.fetch_sub(1, std::memory_order_relaxed);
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
