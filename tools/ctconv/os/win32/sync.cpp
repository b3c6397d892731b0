// The Windows form of os/sync.h: SRWLOCK and CONDITION_VARIABLE, each one
// pointer that starts as zero (SRWLOCK_INIT, CONDITION_VARIABLE_INIT).
#include "os/sync.h"

#include <windows.h>

namespace ctconv {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

void Mutex::lock() noexcept { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }
bool Mutex::try_lock() noexcept { return TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)) != 0; }
void Mutex::unlock() noexcept { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }

void Condition::wait(std::unique_lock<Mutex>& lock) noexcept {
  // An infinite wait returns only when woken, holding the lock again.
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&state_),
                            reinterpret_cast<PSRWLOCK>(&lock.mutex()->state_), INFINITE, 0);
}
void Condition::notify_one() noexcept { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&state_)); }
void Condition::notify_all() noexcept { WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&state_)); }

}  // namespace ctconv
