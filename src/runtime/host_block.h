// Owners for blocks from the host kernel, so every path gives them back.
#pragma once

#include <cstddef>
#include <memory>

#include "ctkit/host.h"

namespace ctkit::runtime {

struct HostFreeDeleter {
  void operator()(void* block) const { HostFree(block); }
};

template <typename T>
using HostPtr = std::unique_ptr<T, HostFreeDeleter>;

// A zero-filled block of `count` elements of T, or an empty owner.
template <typename T>
HostPtr<T> HostAllocZeroedArray(std::size_t count) {
  if (count != 0 && count > SIZE_MAX / sizeof(T)) return HostPtr<T>();
  return HostPtr<T>(static_cast<T*>(HostAllocZeroed(count * sizeof(T), 1)));
}

}  // namespace ctkit::runtime
