/*
 * Gives each thread its own ThreadSettings record, kept as that thread's value in one shared slot.
 * GetThreadSettings looks in the slot, creates and fills a record on a miss, and hands out one
 * common fallback record when that fails. gSettingsLock guards the live count and changes of the
 * slot handle, and is taken before the slot registry's lock. The last record to go retires the
 * slot and unregisters the window class.
 */
#include "runtime/thread_settings.h"

#include <atomic>
#include <cstring>

#include "runtime/hot_key.h"
#include "runtime/spin_lock.h"
#include "runtime/thread_slots.h"

namespace ctkit::runtime {
namespace {

SpinLock gSettingsLock;
int gLiveRecords = 0;  // guarded by gSettingsLock
std::atomic<SlotHandle> gSettingsSlot{kNoSlot};  // written under gSettingsLock

void FillDefaults(ThreadSettings& record) {
  record.fileIo = {HostFileOpen, HostFileRead, HostFileWrite, HostFileSeek, HostFileClose};
  for (std::intptr_t& user : record.fileIoUser) user = 0;
  std::memcpy(record.settings, kDefaultSettings, sizeof record.settings);
  platform::TemporaryPath(record.temporaryDirectory, kTemporaryDirectoryLength);
  record.hostDefault = HostQueryDefault();
}

void SettingsDestructor(std::intptr_t value) {
  SpinLockGuard guard(gSettingsLock);
  if (auto* record = reinterpret_cast<ThreadSettings*>(value)) {
    if (record->hotKeyWindow != nullptr) {
      platform::UnregisterHotKey(record->hotKeyWindow, kHotKeyId);
      platform::DestroyWindow(record->hotKeyWindow);
    }
    HostFree(record);
  }
  if (--gLiveRecords == 0) {
    // ReleaseThreadEntries runs this destructor before it sweeps the retired slots, so an emptied
    // slot is freed in that same call.
    RetireSlot(gSettingsSlot.load());
    gSettingsSlot.store(kNoSlot);
    platform::UnregisterWindowClass(kHotKeyWindowClass, platform::ExecutableModule());
  }
}

bool CreateThreadSettings() {
  SpinLockGuard guard(gSettingsLock);
  if (gLiveRecords == 0) {
    HostFirstUse();
    platform::RegisterWindowClass(kHotKeyWindowClass, HotKeyWindowProcedure,
                                  platform::ExecutableModule());
  }
  SlotHandle slot = gSettingsSlot.load();
  if (slot == kNoSlot) {
    slot = CreateSlot(SettingsDestructor);
    if (slot == kNoSlot) return false;
    gSettingsSlot.store(slot);
  }
  // The zeroed memory matters: FillDefaults leaves the hot-key fields alone, and
  // SettingsDestructor takes a non-null window for one to destroy.
  auto* record = static_cast<ThreadSettings*>(HostAllocZeroed(sizeof(ThreadSettings), 1));
  if (record == nullptr) return false;
  // Without an entry the record could never be found again.
  if (SetThreadValue(slot, reinterpret_cast<std::intptr_t>(record)) != 1) {
    HostFree(record);
    return false;
  }
  FillDefaults(*record);
  ++gLiveRecords;
  return true;
}

}  // namespace

ThreadSettings* FallbackThreadSettings() {
  static ThreadSettings fallback = [] {
    ThreadSettings record{};
    FillDefaults(record);
    return record;
  }();
  return &fallback;
}

ThreadSettings* GetThreadSettings() {
  // Before any slot exists the handle is kNoSlot, for which GetThreadValue returns 0, so this also
  // covers the very first call.
  if (auto* record = reinterpret_cast<ThreadSettings*>(GetThreadValue(gSettingsSlot.load()))) {
    return record;
  }
  if (CreateThreadSettings()) {
    if (auto* record = reinterpret_cast<ThreadSettings*>(GetThreadValue(gSettingsSlot.load()))) {
      return record;
    }
  }
  return FallbackThreadSettings();
}

int LiveThreadSettingsCount() {
  SpinLockGuard guard(gSettingsLock);
  return gLiveRecords;
}

}  // namespace ctkit::runtime
