// Thread identity and thread end on Windows.
//
// In the DLLs the loader calls DllMain with reason 3 (thread detach) on
// every thread that ends, and that is where the runtime gives back the
// thread's records; nothing else is arranged. Where this code is linked
// into an executable instead (the test programs), no DllMain runs, so the
// image's TLS callback, which the loader calls with the same reason, runs
// the thread-exit handler in its place.
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/platform.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace ctkit::platform {
namespace {

std::atomic<ThreadExitHandler> gExitHandler{nullptr};

// A system TLS slot marks the threads that asked to be told (the C++
// thread_local storage may be gone by the time the callback runs).
DWORD WatchSlot() {
  static const DWORD slot = ::TlsAlloc();
  return slot;
}

void NTAPI OnTlsEvent(PVOID image, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_DETACH) return;
  // Inside a DLL, DllMain has the notification already.
  if (static_cast<HMODULE>(image) != ::GetModuleHandleA(nullptr)) return;
  const DWORD slot = WatchSlot();
  if (slot == TLS_OUT_OF_INDEXES || ::TlsGetValue(slot) == nullptr) return;
  ::TlsSetValue(slot, nullptr);
  if (ThreadExitHandler handler = gExitHandler.load()) handler();
}

}  // namespace

std::uint32_t CurrentThreadId() {
  return static_cast<std::uint32_t>(::GetCurrentThreadId());
}

void SetThreadExitHandler(ThreadExitHandler handler) {
  WatchSlot();
  gExitHandler.store(handler);
}

bool WatchCurrentThreadExit() {
  const DWORD slot = WatchSlot();
  if (slot == TLS_OUT_OF_INDEXES) return false;
  static char marker;
  return ::TlsGetValue(slot) != nullptr || ::TlsSetValue(slot, &marker) != 0;
}

// An SRWLOCK and a CONDITION_VARIABLE are each one pointer that starts as
// zero (SRWLOCK_INIT, CONDITION_VARIABLE_INIT), which is what the classes
// hold.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
PSRWLOCK AsLock(void*& state) { return reinterpret_cast<PSRWLOCK>(&state); }
PCONDITION_VARIABLE AsCondition(void*& state) { return reinterpret_cast<PCONDITION_VARIABLE>(&state); }
}  // namespace

void Mutex::lock() noexcept { ::AcquireSRWLockExclusive(AsLock(state_)); }
bool Mutex::try_lock() noexcept { return ::TryAcquireSRWLockExclusive(AsLock(state_)) != 0; }
void Mutex::unlock() noexcept { ::ReleaseSRWLockExclusive(AsLock(state_)); }

void Condition::wait(std::unique_lock<Mutex>& lock) noexcept {
  // An infinite wait returns only when woken, holding the lock again.
  ::SleepConditionVariableSRW(AsCondition(state_), AsLock(lock.mutex()->state_), INFINITE, 0);
}
void Condition::notify_one() noexcept { ::WakeConditionVariable(AsCondition(state_)); }
void Condition::notify_all() noexcept { ::WakeAllConditionVariable(AsCondition(state_)); }

namespace {
struct ThreadStart {
  Thread::Entry entry;
  void* context;
};

DWORD WINAPI RunThread(void* parameter) {
  const ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  start.entry(start.context);
  return 0;
}
}  // namespace

bool Thread::Start(Entry entry, void* context) noexcept {
  Join();
  auto* start = new (std::nothrow) ThreadStart{entry, context};
  if (start == nullptr) return false;
  const HANDLE thread = ::CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  handle_ = thread;
  return true;
}

void Thread::Join() noexcept {
  if (handle_ == nullptr) return;
  ::WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
  ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

}  // namespace ctkit::platform

// The callback goes into the image's TLS directory (mingw's CRT collects
// the .CRT$XL? sections between its own start and end markers).
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK ctkit_platform_tls_callback = ctkit::platform::OnTlsEvent;
