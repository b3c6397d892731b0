/*
 * Counts attaches and engine threads, with a thread-value slot behind each count. DllMain leads
 * process attach and thread detach here, while MarkEngineThread enters a thread in the engine
 * count. Each count has its own spin lock; when it falls to zero, its slot is retired and the
 * handle reset to kNoSlot, so the next attach or mark creates a new one. The handles are atomic
 * because some readers take no lock.
 */
#include "runtime/module.h"

#include <atomic>

#include "ctkit/filter.h"
#include "ctkit/host.h"
#include "runtime/spin_lock.h"

namespace ctkit::runtime {
namespace {

SpinLock gAttachLock;
int gAttachCount = 0;
std::atomic<SlotHandle> gAttachSlot{kNoSlot};

SpinLock gEngineLock;
int gEngineCount = 0;
std::atomic<SlotHandle> gEngineSlot{kNoSlot};
std::atomic<platform::ModuleHandle> gProcessModule{nullptr};

// With a record (its thread's entry is going away) it frees the record; without
// one (a thread detached) it counts the detach.
void AttachDestructor(std::intptr_t record) {
  if (record != 0) {
    HostFree(reinterpret_cast<void*>(record));
    return;
  }
  SpinLockGuard guard(gAttachLock);
  if (--gAttachCount == 0) {
    RetireSlot(gAttachSlot.load());
    gAttachSlot.store(kNoSlot);
  }
}

void EngineDestructor(std::intptr_t) {
  SpinLockGuard guard(gEngineLock);
  if (--gEngineCount == 0) {
    RetireSlot(gEngineSlot.load());
    gEngineSlot.store(kNoSlot);
  }
}

// Thread end on systems without a thread-detach notification.
void OnThreadExit() {
  DllMain(platform::ExecutableModule(), DLL_REASON_THREAD_DETACH, nullptr);
}

int32_t ProcessAttach() {
  SpinLockGuard guard(gAttachLock);
  platform::SetThreadExitHandler(OnThreadExit);
  SlotHandle slot = gAttachSlot.load();
  if (gAttachCount == 0 || slot == kNoSlot) {
    slot = CreateSlot(AttachDestructor);
    if (slot == kNoSlot) return 0;
    gAttachSlot.store(slot);
  }
  // A thread that attaches again keeps its record rather than leak it.
  if (GetThreadValue(slot) != 0) {
    // Counted without a new record: two attaches on one thread make the count 2, and it takes two
    // detaches to reach 0 again.
    ++gAttachCount;
    return 1;
  }
  void* record = HostAllocZeroed(3 * sizeof(std::int32_t), 1);
  if (record == nullptr) return 0;
  if (SetThreadValue(slot, reinterpret_cast<std::intptr_t>(record)) != 1) {
    HostFree(record);
    return 0;
  }
  ++gAttachCount;
  return 1;
}

int32_t ThreadDetach() {
  // Zero selects the counting branch, which drops its lock before the slot entries are released.
  AttachDestructor(0);
  // Give back what the ending thread held in every slot.
  ReleaseThreadEntries(platform::CurrentThreadId());
  return 1;
}

}  // namespace

void MarkEngineThread() {
  const SlotHandle current = gEngineSlot.load();
  if (current != kNoSlot && GetThreadValue(current) != 0) return;
  SpinLockGuard guard(gEngineLock);
  // Read again under the lock, since another thread may have created or retired the slot after the
  // first check.
  SlotHandle slot = gEngineSlot.load();
  if (gEngineCount == 0 || slot == kNoSlot) {
    if (gProcessModule.load() == nullptr) gProcessModule.store(platform::ExecutableModule());
    slot = CreateSlot(EngineDestructor);
    if (slot == kNoSlot) return;
    gEngineSlot.store(slot);
  }
  // The non-zero value makes later calls return early, so a thread is counted once while its mark
  // stands.
  if (SetThreadValue(slot, 1) == 1) ++gEngineCount;
}

platform::ModuleHandle EngineModule() {
  platform::ModuleHandle module = gProcessModule.load();
  return module != nullptr ? module : platform::ExecutableModule();
}

SlotHandle AttachSlot() { return gAttachSlot.load(); }
SlotHandle EngineSlot() { return gEngineSlot.load(); }
int AttachCount() {
  SpinLockGuard guard(gAttachLock);
  return gAttachCount;
}
int EngineCount() {
  SpinLockGuard guard(gEngineLock);
  return gEngineCount;
}

}  // namespace ctkit::runtime

extern "C" int32_t CTKIT_ENTRY_CALL DllMain(void*, uint32_t reason, void*) {
  switch (reason) {
    case DLL_REASON_PROCESS_ATTACH: return ctkit::runtime::ProcessAttach();
    case DLL_REASON_THREAD_DETACH: return ctkit::runtime::ThreadDetach();
    // Other reasons, process detach among them, change nothing and report success.
    default: return 1;
  }
}
