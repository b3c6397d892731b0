// Readability and writability probes of caller memory.
//
// The probes go through the kernel (process_vm_readv/writev on our own
// process), which reports an unmapped or protected page as an error instead
// of faulting. One byte per page is enough: protection is per page. Where the
// calls are not allowed (some sandboxes), the probes read /proc/self/maps.
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace ctkit::platform {
namespace {

constexpr std::size_t kBatch = 256;  // pages per system call

std::uintptr_t PageSize() {
  static const std::uintptr_t size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// 0 unknown, 1 process_vm_* work, 2 they are refused: use the maps file.
std::atomic<int> gMethod{0};

// Checks [begin, end) against /proc/self/maps for the permission `need`
// ('r' or 'w'). Mappings are listed in address order.
bool MapsAllow(std::uintptr_t begin, std::uintptr_t end, char need) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  std::uintptr_t covered = begin;
  char line[512];
  while (covered < end && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (hi <= covered) continue;
    if (lo > covered) break;  // a hole
    const bool allowed = need == 'r' ? perms[0] == 'r' : perms[1] == 'w';
    if (!allowed) break;
    covered = hi;
  }
  std::fclose(maps);
  return covered >= end;
}

// Reads (and for writes, writes back) the first byte of each page of the
// range. Returns 1 when all pages allowed it, 0 when one did not, -1 when
// the system refuses the calls altogether.
int ProbeByKernel(std::uintptr_t begin, std::uintptr_t end, bool write) {
  const std::uintptr_t page = PageSize();
  std::array<unsigned char, kBatch> bytes{};
  std::array<iovec, kBatch> remote{};
  std::uintptr_t address = begin;
  const pid_t self = getpid();
  while (address < end) {
    std::size_t count = 0;
    while (count < kBatch && address < end) {
      remote[count].iov_base = reinterpret_cast<void*>(address);
      remote[count].iov_len = 1;
      ++count;
      address = (address & ~(page - 1)) + page;
      if (address == 0) break;  // wrapped at the top of the address space
    }
    iovec local{bytes.data(), count};
    errno = 0;
    ssize_t done = process_vm_readv(self, &local, 1, remote.data(), count, 0);
    if (done < 0 && (errno == ENOSYS || errno == EPERM)) return -1;
    if (done != static_cast<ssize_t>(count)) return 0;
    if (write) {
      done = process_vm_writev(self, &local, 1, remote.data(), count, 0);
      if (done < 0 && (errno == ENOSYS || errno == EPERM)) return -1;
      if (done != static_cast<ssize_t>(count)) return 0;
    }
    if (address == 0) break;
  }
  return 1;
}

bool Probe(const void* address, std::size_t size, bool write) {
  if (size == 0) return true;
  if (address == nullptr) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(address);
  if (size - 1 > UINTPTR_MAX - begin) return false;  // the range wraps
  const std::uintptr_t last = begin + (size - 1);
  const std::uintptr_t end = last + 1;  // 0 when the range ends at the top
  if (end == 0) return false;
  if (gMethod.load(std::memory_order_relaxed) != 2) {
    const int result = ProbeByKernel(begin, end, write);
    if (result >= 0) {
      gMethod.store(1, std::memory_order_relaxed);
      return result == 1;
    }
    gMethod.store(2, std::memory_order_relaxed);
  }
  return MapsAllow(begin, end, write ? 'w' : 'r');
}

}  // namespace

bool ProbeReadable(const void* address, std::size_t size) {
  return Probe(address, size, false);
}

bool ProbeWritable(void* address, std::size_t size) {
  return Probe(address, size, true);
}

}  // namespace ctkit::platform
