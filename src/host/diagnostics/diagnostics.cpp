// The diagnostics of the test build: a count of live blocks and a switch
// that makes one chosen allocation fail, so tests can walk every failure
// path; a count of first uses and a settable start-up default.
#include <atomic>

#include "allocation_hooks.h"
#include "host_diagnostics.h"

namespace {

std::atomic<std::int64_t> gLiveBlocks{0};
std::atomic<std::int64_t> gAllocations{0};
// The allocation number (counted in gAllocations) that is to fail; 0 none.
std::atomic<std::int64_t> gFailAt{0};
std::atomic<bool> gFailAll{false};
std::atomic<std::int64_t> gFirstUseCalls{0};
std::atomic<std::int32_t> gQueryDefault{0};

}  // namespace

namespace ctkit::host {

bool AllocationAllowed() {
  const std::int64_t number = gAllocations.fetch_add(1) + 1;
  if (gFailAll.load()) return false;
  std::int64_t target = gFailAt.load();
  return !(target != 0 && number == target && gFailAt.compare_exchange_strong(target, 0));
}

void BlockObtained() { gLiveBlocks.fetch_add(1); }
void BlockReleased() { gLiveBlocks.fetch_sub(1); }
void FirstUseCalled() { gFirstUseCalls.fetch_add(1); }
std::int32_t QueryDefaultValue() { return gQueryDefault.load(); }

}  // namespace ctkit::host

extern "C" {

int64_t HostDiagLiveBlocks(void) { return gLiveBlocks.load(); }

void HostDiagFailAllocation(int64_t n) {
  gFailAt.store(n <= 0 ? 0 : gAllocations.load() + n);
}

void HostDiagFailAllAllocations(int32_t on) { gFailAll.store(on != 0); }

int64_t HostDiagAllocationCount(void) { return gAllocations.load(); }

int64_t HostDiagFirstUseCount(void) { return gFirstUseCalls.load(); }

void HostDiagSetQueryDefault(int32_t value) { gQueryDefault.store(value); }

}  // extern "C"
