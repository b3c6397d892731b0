// The process-wide registry of thread slots: each slot holds one
// pointer-sized value per thread and a destructor for those values.
#pragma once

#include <cstdint>

namespace ctkit::runtime {

using SlotHandle = std::intptr_t;  // the slot's address
inline constexpr SlotHandle kNoSlot = -1;
using SlotDestructor = void (*)(std::intptr_t value);

struct ThreadEntry {
  ThreadEntry* previous;
  ThreadEntry* next;
  std::intptr_t value;
  std::uint32_t threadId;
};

struct Slot {
  Slot* previous;
  Slot* next;
  ThreadEntry* firstEntry;
  SlotDestructor destructor;
};

// A new slot at the front of the list, or kNoSlot when there is no memory.
SlotHandle CreateSlot(SlotDestructor destructor);
// 0 when the slot is unknown; otherwise unlinks it, calls the destructor on
// every entry's value, frees the entries and the slot, and returns 1.
int DestroySlot(SlotHandle slot);
// 0 when the slot is unknown or there is no memory for a new entry; else 1.
int SetThreadValue(SlotHandle slot, std::intptr_t value);
// The calling thread's value; 0 when the slot is unknown or it has none.
// A value the thread has set or looked up before comes back without the
// registry lock until an entry or a slot is removed anywhere.
std::intptr_t GetThreadValue(SlotHandle slot);

// Removes the entries of thread `threadId` from every slot and calls each
// slot's destructor on them, then destroys the retired slots that are left
// empty. Called when a thread ends.
void ReleaseThreadEntries(std::uint32_t threadId);
// Marks a slot that its user abandoned (its handle went back to kNoSlot) for
// destruction at the next ReleaseThreadEntries, once it holds no entries.
void RetireSlot(SlotHandle slot);

// The number of slots in the registry (for tests).
int SlotCount();
// The registry lock, for tests that hold it to show that a path does
// without it.
class SpinLock;
SpinLock& RegistryLockForTests();

}  // namespace ctkit::runtime
