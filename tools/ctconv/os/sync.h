// The lock and condition variable of ctconv's thread hand-overs (the
// writers' output threads, read-ahead, the ring of asked-for rows). On
// Windows a slim reader/writer lock and a condition variable, which wait on
// an address in the process: no kernel object, and under wine no round trip
// to its server on every wait and wake-up as the C++ library's mutex and
// condition variable (events and semaphores) need. Elsewhere std::mutex and
// std::condition_variable. Both work with std::lock_guard and
// std::unique_lock.
#ifndef CTCONV_OS_SYNC_H
#define CTCONV_OS_SYNC_H

#include <mutex>

#ifdef _WIN32

namespace ctconv {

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
  void* state_ = nullptr;  // an SRWLOCK (all zero: unlocked)
};

class Condition {
 public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Releases the lock, sleeps until woken (or spuriously), takes it again.
  void wait(std::unique_lock<Mutex>& lock) noexcept;
  template <class Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }
  void notify_one() noexcept;
  void notify_all() noexcept;

 private:
  void* state_ = nullptr;  // a CONDITION_VARIABLE (all zero: nobody sleeps)
};

}  // namespace ctconv

#else

#include <condition_variable>

namespace ctconv {
using Mutex = std::mutex;
using Condition = std::condition_variable;
}  // namespace ctconv

#endif

#endif
