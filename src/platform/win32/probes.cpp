// Readability and writability probes of caller memory.
//
// The range is never touched: VirtualQuery describes the regions that
// cover it, one call per run of pages with the same state and protection,
// and every page must be committed, not a guard page, and readable (or
// writable). Nothing is read or written, so a probe can neither fault nor
// disturb a concurrent writer.
#include <windows.h>

#include "platform/platform.h"

namespace ctkit::platform {
namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE |
                            PAGE_EXECUTE_WRITECOPY;

bool Probe(const void* address, std::size_t size, DWORD allowed) {
  if (size == 0) return true;
  if (address == nullptr) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(address);
  if (size - 1 > UINTPTR_MAX - begin) return false;  // the range wraps
  const std::uintptr_t last = begin + (size - 1);
  std::uintptr_t at = begin;
  for (;;) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) != sizeof info) {
      return false;
    }
    if (info.State != MEM_COMMIT) return false;
    if ((info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    if ((info.Protect & allowed) == 0) return false;
    const auto regionEnd = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (regionEnd == 0 || regionEnd > last) return true;  // covers the rest (or the top)
    if (regionEnd <= at) return false;  // no progress: never loop
    at = regionEnd;
  }
}

}  // namespace

bool ProbeReadable(const void* address, std::size_t size) {
  return Probe(address, size, kReadable);
}

bool ProbeWritable(void* address, std::size_t size) {
  return Probe(address, size, kWritable);
}

}  // namespace ctkit::platform
