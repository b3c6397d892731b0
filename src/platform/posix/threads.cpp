// Thread identity and thread-exit notification on POSIX systems.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"

namespace ctkit::platform {
namespace {

std::atomic<ThreadExitHandler> gExitHandler{nullptr};

void RunExitHandler(void*) {
  if (ThreadExitHandler handler = gExitHandler.load()) handler();
}

pthread_key_t ExitKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    pthread_key_create(&k, RunExitHandler);
    return k;
  }();
  return key;
}

}  // namespace

std::uint32_t CurrentThreadId() {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return id;
}

void SetThreadExitHandler(ThreadExitHandler handler) {
  ExitKey();
  gExitHandler.store(handler);
}

bool WatchCurrentThreadExit() {
  // Any non-null value makes the key's destructor run when the thread ends.
  static char marker;
  pthread_key_t key = ExitKey();
  if (pthread_getspecific(key) != nullptr) return true;
  return pthread_setspecific(key, &marker) == 0;
}

}  // namespace ctkit::platform
