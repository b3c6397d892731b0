// Memory services and their diagnostics: a count of live blocks and a switch
// that makes one chosen allocation fail, so tests can walk every failure path.
#include <atomic>
#include <cstdlib>

#include "ctkit/host.h"

namespace {

std::atomic<std::int64_t> gLiveBlocks{0};
std::atomic<std::int64_t> gAllocations{0};
// The allocation number (counted in gAllocations) that is to fail; 0 none.
std::atomic<std::int64_t> gFailAt{0};

std::atomic<bool> gFailAll{false};

bool ShouldFail() {
  const std::int64_t number = gAllocations.fetch_add(1) + 1;
  if (gFailAll.load()) return true;
  std::int64_t target = gFailAt.load();
  return target != 0 && number == target && gFailAt.compare_exchange_strong(target, 0);
}

void* Track(void* block) {
  if (block != nullptr) gLiveBlocks.fetch_add(1);
  return block;
}

}  // namespace

extern "C" {

void* HostAlloc(size_t byteCount) {
  if (ShouldFail()) return nullptr;
  return Track(std::malloc(byteCount == 0 ? 1 : byteCount));
}

void* HostAllocZeroed(size_t byteCount, int32_t) {
  if (ShouldFail()) return nullptr;
  return Track(std::calloc(byteCount == 0 ? 1 : byteCount, 1));
}

int32_t HostFree(void* block) {
  if (block != nullptr) {
    gLiveBlocks.fetch_sub(1);
    std::free(block);
  }
  return 1;
}

int64_t HostDiagLiveBlocks(void) { return gLiveBlocks.load(); }

void HostDiagFailAllocation(int64_t n) {
  gFailAt.store(n <= 0 ? 0 : gAllocations.load() + n);
}

void HostDiagFailAllAllocations(int32_t on) { gFailAll.store(on != 0); }

int64_t HostDiagAllocationCount(void) { return gAllocations.load(); }

}  // extern "C"
