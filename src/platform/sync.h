// A lock and a condition variable for threads that hand work to each other
// often. On Windows they are a slim reader/writer lock and a condition
// variable, which wait on an address inside the process and never on a
// kernel object: a wait or a wake-up costs no system call while nobody
// sleeps, and under wine no round trip to its server, where the C++
// library's mutex and condition variable (winpthreads: events and
// semaphores) pay one on every wait and every wake-up. Elsewhere they are
// std::mutex and std::condition_variable. Both forms work with
// std::lock_guard and std::unique_lock.
#pragma once

#include <mutex>

#if defined(_WIN32)

namespace ctkit::platform {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;

 private:
  friend class Condition;
  void* state_ = nullptr;  // the lock itself (all zero: unlocked)
};

class Condition {
 public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Releases the lock, sleeps until woken (or spuriously) and takes the
  // lock again.
  void wait(std::unique_lock<Mutex>& lock) noexcept;
  template <class Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }
  void notify_one() noexcept;
  void notify_all() noexcept;

 private:
  void* state_ = nullptr;  // the condition variable itself (all zero: no sleepers)
};

}  // namespace ctkit::platform

#else

#include <condition_variable>

namespace ctkit::platform {
using Mutex = std::mutex;
using Condition = std::condition_variable;
}  // namespace ctkit::platform

#endif
