// Memory services: plain heap blocks. A zero-byte request still gets a block
// of its own, so that every success is a distinct, freeable pointer.
#include <cstdlib>

#include "allocation_hooks.h"
#include "ctkit/host.h"

namespace {

void* Obtained(void* block) {
  if (block != nullptr) ctkit::host::BlockObtained();
  return block;
}

}  // namespace

extern "C" {

void* HostAlloc(size_t byteCount) {
  if (!ctkit::host::AllocationAllowed()) return nullptr;
  return Obtained(std::malloc(byteCount == 0 ? 1 : byteCount));
}

void* HostAllocZeroed(size_t byteCount, int32_t) {
  if (!ctkit::host::AllocationAllowed()) return nullptr;
  return Obtained(std::calloc(byteCount == 0 ? 1 : byteCount, 1));
}

int32_t HostFree(void* block) {
  if (block != nullptr) {
    ctkit::host::BlockReleased();
    std::free(block);
  }
  return 1;
}

}  // extern "C"
