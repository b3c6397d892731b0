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

namespace ctkit::platform {
// Runs a callable object through Thread::Start: Start(Invoke<F>, &f).
template <class F>
void Invoke(void* callable) {
  (*static_cast<F*>(callable))();
}
}  // namespace ctkit::platform
