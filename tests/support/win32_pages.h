// Pages with a chosen protection on Windows, for the tests that put buffers
// against an inaccessible page: VirtualAlloc and VirtualProtect in place of
// mmap and mprotect, with the same protection names.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

inline constexpr int PROT_NONE = 0;
inline constexpr int PROT_READ = 1;
inline constexpr int PROT_WRITE = 2;

namespace ctkit::test_support {

class Pages {
 public:
  explicit Pages(std::size_t count) : size_(count * PageSize()) {
    base_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  ~Pages() { VirtualFree(base_, 0, MEM_RELEASE); }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  static std::size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
  }
  std::uint8_t* Page(std::size_t i) { return base_ + i * PageSize(); }
  void Protect(std::size_t i, int protection) {
    const DWORD mode = protection == PROT_NONE ? PAGE_NOACCESS
                       : (protection & PROT_WRITE) ? PAGE_READWRITE
                                                   : PAGE_READONLY;
    DWORD old = 0;
    VirtualProtect(Page(i), PageSize(), mode, &old);
  }

 private:
  std::size_t size_;
  std::uint8_t* base_;
};

}  // namespace ctkit::test_support
