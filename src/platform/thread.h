// A joinable thread that runs one function. On Windows it is a thread of
// CreateThread and nothing more: the C++ library's std::thread (winpthreads)
// adds an event, a duplicated handle and a priority call to every start and
// more calls to every join, each a system call and under wine a round trip
// to its server, on top of the thread itself. Elsewhere it is std::thread.
#pragma once

#if defined(_WIN32)

namespace ctkit::platform {

class Thread {
 public:
  using Entry = void (*)(void* context);

  Thread() = default;
  Thread(Thread&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Thread& operator=(Thread&&) = delete;
  ~Thread() { Join(); }

  // Runs entry(context) on a new thread; false when none can be had.
  bool Start(Entry entry, void* context) noexcept;
  // Waits until the thread has ended; returns at once when none runs.
  void Join() noexcept;

 private:
  void* handle_ = nullptr;
};

}  // namespace ctkit::platform

#else

#include <thread>

namespace ctkit::platform {

class Thread {
 public:
  using Entry = void (*)(void* context);

  Thread() = default;
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) = delete;
  ~Thread() { Join(); }

  bool Start(Entry entry, void* context) noexcept {
    try {
      thread_ = std::thread(entry, context);
      return true;
    } catch (...) {  // system_error, or bad_alloc for the thread's state
      return false;
    }
  }
  void Join() noexcept {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace ctkit::platform

#endif

#include <cstdint>

namespace ctkit::platform {
// Runs a callable object through Thread::Start: Start(Invoke<F>, &f).
template <class F>
void Invoke(void* callable) {
  (*static_cast<F*>(callable))();
}

// Threads a caller has started already and lends to the work it calls on
// the same thread, so that work shared out among threads (a grid sampled
// node by node) runs on them instead of starting and ending threads of its
// own; what the caller does beside (reading ahead) is up to the lender.
class Helpers {
 public:
  // Called with its context, an index and the number of the thread running
  // it (0 for the calling thread).
  using Job = void (*)(void* context, std::int32_t index, int thread);
  // Threads beside the caller.
  virtual int threads() const = 0;
  // Calls job once for each index in [0, count), spread over the threads and
  // the calling thread; returns when every call has returned.
  virtual void Run(std::int32_t count, Job job, void* context) = 0;

 protected:
  ~Helpers() = default;
};

namespace detail {
inline thread_local Helpers* tLentHelpers = nullptr;
}  // namespace detail

// The helpers lent to the calling thread, or null.
inline Helpers* LentHelpers() noexcept { return detail::tLentHelpers; }

// Lends `helpers` to what the calling thread does while this lives.
class LendHelpers {
 public:
  explicit LendHelpers(Helpers* helpers) noexcept : previous_(detail::tLentHelpers) {
    detail::tLentHelpers = helpers;
  }
  ~LendHelpers() { detail::tLentHelpers = previous_; }
  LendHelpers(const LendHelpers&) = delete;
  LendHelpers& operator=(const LendHelpers&) = delete;

 private:
  Helpers* previous_;
};
}  // namespace ctkit::platform
