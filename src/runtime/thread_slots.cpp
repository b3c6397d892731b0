#include "runtime/thread_slots.h"

#include <array>
#include <atomic>

#include "ctkit/host.h"
#include "platform/platform.h"
#include "runtime/spin_lock.h"

namespace ctkit::runtime {
namespace {

SpinLock gRegistryLock;
Slot* gFirstSlot = nullptr;

// Abandoned slots waiting to be destroyed; guarded by the registry lock.
constexpr std::size_t kMaxRetired = 16;
std::array<SlotHandle, kMaxRetired> gRetired{};
std::size_t gRetiredCount = 0;

// Counts every removal of a thread entry or a slot; changed only under the
// registry lock. A value a thread remembers is good while this count is what
// it was when the value was read under the lock: the thread's own entry can
// change only through its own SetThreadValue (which updates what it
// remembers) and can go away only through a removal. So a handle whose slot
// was destroyed, even one whose address a new slot has taken since, never
// matches again, and neither does an entry reclaimed by a thread detach
// (which may run on the thread itself, before it makes further calls).
std::atomic<std::uint64_t> gRemovals{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The values a thread looked up or set last, so that its later lookups take
// no lock. Plain data, constant-initialised, so reading it needs no guard
// and nothing runs for it when the thread ends. The thread-detach path never
// touches it (a thread's storage may be gone by then): that is why removals
// are counted rather than forgotten here. A module loaded again starts with
// fresh thread storage and a fresh count.
struct RememberedValue {
  SlotHandle slot = kNoSlot;
  std::intptr_t value = 0;
  std::uint64_t removals = 0;
};
constexpr std::size_t kRemembered = 4;  // the module uses three slots
struct RememberedValues {
  std::array<RememberedValue, kRemembered> values{};
  std::size_t next = 0;  // the one to replace next
};
constinit thread_local RememberedValues tRemembered{};

// Registry lock held (the count cannot change meanwhile).
void Remember(SlotHandle slot, std::intptr_t value) {
  const std::uint64_t removals = gRemovals.load(std::memory_order_relaxed);
  for (RememberedValue& remembered : tRemembered.values) {
    if (remembered.slot == slot) {
      remembered = {slot, value, removals};
      return;
    }
  }
  tRemembered.values[tRemembered.next] = {slot, value, removals};
  tRemembered.next = (tRemembered.next + 1) % kRemembered;
}

// Registry lock held.
void CountRemoval() { gRemovals.fetch_add(1, std::memory_order_release); }

// The slot at `handle` if it is in the list. Registry lock held.
Slot* FindSlot(SlotHandle handle) {
  for (Slot* slot = gFirstSlot; slot != nullptr; slot = slot->next) {
    if (reinterpret_cast<SlotHandle>(slot) == handle) return slot;
  }
  return nullptr;
}

ThreadEntry* FindEntry(const Slot* slot, std::uint32_t threadId) {
  for (ThreadEntry* entry = slot->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry->threadId == threadId) return entry;
  }
  return nullptr;
}

void UnlinkSlot(Slot* slot) {
  if (slot->previous != nullptr) slot->previous->next = slot->next;
  if (slot->next != nullptr) slot->next->previous = slot->previous;
  if (gFirstSlot == slot) gFirstSlot = slot->next;
}

void UnlinkEntry(Slot* slot, ThreadEntry* entry) {
  if (entry->previous != nullptr) entry->previous->next = entry->next;
  if (entry->next != nullptr) entry->next->previous = entry->previous;
  if (slot->firstEntry == entry) slot->firstEntry = entry->next;
  entry->previous = entry->next = nullptr;
}

}  // namespace

SlotHandle CreateSlot(SlotDestructor destructor) {
  auto* slot = static_cast<Slot*>(HostAllocZeroed(sizeof(Slot), 1));
  if (slot == nullptr) return kNoSlot;
  slot->destructor = destructor;
  SpinLockGuard guard(gRegistryLock);
  slot->next = gFirstSlot;
  if (gFirstSlot != nullptr) gFirstSlot->previous = slot;
  gFirstSlot = slot;
  return reinterpret_cast<SlotHandle>(slot);
}

int DestroySlot(SlotHandle handle) {
  Slot* slot;
  {
    SpinLockGuard guard(gRegistryLock);
    slot = gFirstSlot == nullptr ? nullptr : FindSlot(handle);
    if (slot == nullptr) return 0;
    UnlinkSlot(slot);
    CountRemoval();
  }
  // The slot is out of the list, so no other thread reaches its entries; the
  // destructors run without the registry lock, so they may take their own.
  for (ThreadEntry* entry = slot->firstEntry; entry != nullptr;) {
    ThreadEntry* next = entry->next;
    if (slot->destructor != nullptr) slot->destructor(entry->value);
    HostFree(entry);
    entry = next;
  }
  HostFree(slot);
  return 1;
}

int SetThreadValue(SlotHandle handle, std::intptr_t value) {
  const std::uint32_t threadId = platform::CurrentThreadId();
  SpinLockGuard guard(gRegistryLock);
  Slot* slot = FindSlot(handle);
  if (slot == nullptr) return 0;
  if (ThreadEntry* entry = FindEntry(slot, threadId)) {
    entry->value = value;
    Remember(handle, value);
    return 1;
  }
  auto* entry = static_cast<ThreadEntry*>(HostAllocZeroed(sizeof(ThreadEntry), 1));
  if (entry == nullptr) return 0;
  entry->value = value;
  entry->threadId = threadId;
  entry->next = slot->firstEntry;
  if (slot->firstEntry != nullptr) slot->firstEntry->previous = entry;
  slot->firstEntry = entry;
  Remember(handle, value);
  // Entries of a thread are reclaimed when it ends.
  platform::WatchCurrentThreadExit();
  return 1;
}

std::intptr_t GetThreadValue(SlotHandle handle) {
  if (handle == kNoSlot) return 0;
  const std::uint64_t removals = gRemovals.load(std::memory_order_acquire);
  for (const RememberedValue& remembered : tRemembered.values) {
    if (remembered.slot == handle && remembered.removals == removals) return remembered.value;
  }
  const std::uint32_t threadId = platform::CurrentThreadId();
  SpinLockGuard guard(gRegistryLock);
  const Slot* slot = FindSlot(handle);
  if (slot == nullptr) return 0;
  const ThreadEntry* entry = FindEntry(slot, threadId);
  if (entry == nullptr) return 0;
  Remember(handle, entry->value);
  return entry->value;
}

void ReleaseThreadEntries(std::uint32_t threadId) {
  // Unlink this thread's entries under the lock, then run the destructors
  // without it: they take their users' locks, which come before this one.
  ThreadEntry* released = nullptr;  // chained through `previous`
  {
    SpinLockGuard guard(gRegistryLock);
    for (Slot* slot = gFirstSlot; slot != nullptr; slot = slot->next) {
      if (ThreadEntry* entry = FindEntry(slot, threadId)) {
        UnlinkEntry(slot, entry);
        // Keep the destructor with the entry: the slot may be gone later.
        entry->next = reinterpret_cast<ThreadEntry*>(slot->destructor);
        entry->previous = released;
        released = entry;
      }
    }
    if (released != nullptr) CountRemoval();
  }
  while (released != nullptr) {
    ThreadEntry* entry = released;
    released = entry->previous;
    if (auto destructor = reinterpret_cast<SlotDestructor>(entry->next)) destructor(entry->value);
    HostFree(entry);
  }

  // Destroy abandoned slots that no thread uses any more.
  std::array<Slot*, kMaxRetired> empty{};
  std::size_t emptyCount = 0;
  {
    SpinLockGuard guard(gRegistryLock);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < gRetiredCount; ++i) {
      Slot* slot = FindSlot(gRetired[i]);
      if (slot == nullptr) continue;
      if (slot->firstEntry == nullptr) {
        UnlinkSlot(slot);
        empty[emptyCount++] = slot;
      } else {
        gRetired[kept++] = gRetired[i];
      }
    }
    gRetiredCount = kept;
    if (emptyCount != 0) CountRemoval();
  }
  for (std::size_t i = 0; i < emptyCount; ++i) HostFree(empty[i]);
}

void RetireSlot(SlotHandle handle) {
  SpinLockGuard guard(gRegistryLock);
  if (gRetiredCount < kMaxRetired) gRetired[gRetiredCount++] = handle;
}

int SlotCount() {
  SpinLockGuard guard(gRegistryLock);
  int count = 0;
  for (const Slot* slot = gFirstSlot; slot != nullptr; slot = slot->next) ++count;
  return count;
}

SpinLock& RegistryLockForTests() { return gRegistryLock; }

}  // namespace ctkit::runtime
