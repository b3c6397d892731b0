// Readability and writability probes of caller memory.
//
// Protection is per page, so one access per page is enough; every access is
// made by the kernel on our behalf, which reports an unmapped or protected
// page as an error instead of faulting, and never touches such a page.
//
// - One or two pages take one futex call per page. Reading:
//   FUTEX_CMP_REQUEUE with no waiters to wake or move reads the word and
//   compares it, nothing more (EFAULT when unreadable). Writing:
//   FUTEX_WAKE_OP with "add 0" is an atomic no-op write to the word (EFAULT
//   when the page cannot be written), so a concurrent writer loses nothing.
// - Up to kPopulatePages pages take one madvise call: MADV_POPULATE_READ
//   (or _WRITE) faults the pages in as a read (or write) would, touching no
//   byte, and fails when any page lacks the permission. Only its success is
//   trusted; a failure (a refused page, a mapping it does not handle, an
//   older kernel) is decided again page by page with futex. About half the
//   cost of a futex call per page from three pages on.
// - Longer ranges go through a pipe in batches of up to 1024 pages: one
//   writev gathers the first byte of each page into the pipe (short when a
//   page is unreadable) and, for a write probe, one readv scatters the same
//   bytes back (short when a page is not writable). The kernel copies with
//   its ordinary user-copy routines, far cheaper than a call per page.
//   Any short or failed batch is decided again page by page with futex.
// - Where the futex calls are refused (some sandboxes), the probes read
//   /proc/self/maps.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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

constexpr std::size_t kFutexPages = 2;      // at most this many pages: futex per page
constexpr std::size_t kPopulatePages = 64;  // at most this many: one madvise call
constexpr std::size_t kBatch = 1024;     // pages per pipe batch (the iovec limit)

std::uintptr_t PageSize() {
  static const std::uintptr_t size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// 0 unknown, 1 the futex calls work, 2 they are refused: use the maps file.
std::atomic<int> gMethod{0};

// The word the futex calls name as their other address: nobody waits on it
// and it is never changed.
int gQuietWord = 0;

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

long Futex(void* address, int op, int value, unsigned long value2, void* address2, int value3) {
  return syscall(SYS_futex, address, op, value, value2, address2, value3);
}

// One page, through the aligned word holding `address` (same page, same
// protection). 1 allowed, 0 refused by the page, -1 the call is refused.
int FutexPage(std::uintptr_t address, bool write) {
  void* word = reinterpret_cast<void*>(address & ~std::uintptr_t{3});
  for (;;) {
    long result;
    if (write) {
      // Add 0 to the word; the comparison decides whether waiters on the
      // word get a wake-up, which futex users tolerate as spurious.
      constexpr int kAddZero = FUTEX_OP(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_EQ, 0x7FF);
      result = Futex(&gQuietWord, FUTEX_WAKE_OP_PRIVATE, 0, 0, word, kAddZero);
    } else {
      // Compare the word with 0: EAGAIN or 0, no waiter woken or moved.
      result = Futex(word, FUTEX_CMP_REQUEUE_PRIVATE, 0, 0, &gQuietWord, 0);
    }
    if (result >= 0 || errno == EAGAIN) return 1;
    if (errno == EINTR) continue;
    if (errno == EFAULT) return 0;
    return -1;  // ENOSYS, EPERM, EINVAL: the call is not available
  }
}

// Pages from the one holding `begin` to the one holding end - 1.
int FutexRange(std::uintptr_t begin, std::uintptr_t end, bool write) {
  const std::uintptr_t page = PageSize();
  for (std::uintptr_t address = begin; address < end;) {
    const int result = FutexPage(address, write);
    if (result != 1) return result;
    const std::uintptr_t next = (address & ~(page - 1)) + page;
    if (next == 0) break;  // the top of the address space
    address = next;
  }
  return 1;
}

int PopulatePages(std::uintptr_t first, std::uintptr_t length, bool write) {
  return madvise(reinterpret_cast<void*>(first), length, write ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
}

// Whether the kernel has the populate advice and nothing forbids it, tried
// once on the page of a word of our own.
bool PopulateAvailable() {
  static const bool available = [] {
    const std::uintptr_t page = PageSize();
    return PopulatePages(reinterpret_cast<std::uintptr_t>(&gQuietWord) & ~(page - 1), page, false) == 0;
  }();
  return available;
}

// The whole range in one madvise call; when it fails, page by page with
// futex, which also decides mappings the advice does not handle.
int PopulateRange(std::uintptr_t begin, std::uintptr_t end, bool write) {
  if (PopulateAvailable()) {
    const std::uintptr_t page = PageSize();
    const std::uintptr_t first = begin & ~(page - 1);
    const std::uintptr_t length = ((end - 1) & ~(page - 1)) + page - first;
    if (PopulatePages(first, length, write) == 0) return 1;
  }
  return FutexRange(begin, end, write);
}

// A pipe that closes itself.
class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int reader() const { return fds_[0]; }
  int writer() const { return fds_[1]; }

 private:
  int fds_[2];
};

// The pipe batches; a batch that comes back short (a refused page, or
// anything else unexpected) and the rest of the range are decided by futex.
int BatchedRange(std::uintptr_t begin, std::uintptr_t end, bool write) {
  Pipe pipe;
  if (!pipe.ok()) return FutexRange(begin, end, write);
  const std::uintptr_t page = PageSize();
  std::array<iovec, kBatch> pages{};
  std::array<unsigned char, kBatch> sink{};
  std::uintptr_t address = begin;
  while (address < end) {
    const std::uintptr_t batchStart = address;
    std::size_t count = 0;
    bool top = false;
    while (count < kBatch && address < end) {
      pages[count].iov_base = reinterpret_cast<void*>(address);
      pages[count].iov_len = 1;
      ++count;
      address = (address & ~(page - 1)) + page;
      if (address == 0) {  // the top of the address space
        top = true;
        break;
      }
    }
    const auto want = static_cast<ssize_t>(count);
    const int n = static_cast<int>(count);
    if (writev(pipe.writer(), pages.data(), n) != want) return FutexRange(batchStart, end, write);
    const ssize_t back = write ? readv(pipe.reader(), pages.data(), n)
                               : read(pipe.reader(), sink.data(), count);
    if (back != want) return FutexRange(batchStart, end, write);
    if (top) break;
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
    const std::uintptr_t page = PageSize();
    const std::uintptr_t pages = (last / page) - (begin / page) + 1;
    const int result = pages <= kFutexPages      ? FutexRange(begin, end, write)
                       : pages <= kPopulatePages ? PopulateRange(begin, end, write)
                                                 : BatchedRange(begin, end, write);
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
