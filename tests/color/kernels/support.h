// Shared helpers of the colour-kernel tests.
#pragma once

#if defined(_WIN32)
#include "support/win32_pages.h"
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "color/kernels/frame.h"
#include "support/random_bytes.h"

namespace kt {

using Bytes = std::vector<std::uint8_t>;
using ctkit::test_support::RandomBytes;

// Pages mapped by the test, one of them given a protection; unmapped at the
// end of the scope.
#if defined(_WIN32)
using ctkit::test_support::Pages;
#else
class Pages {
 public:
  explicit Pages(std::size_t count) : size_(count * PageSize()) {
    base_ = static_cast<std::uint8_t*>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~Pages() { munmap(base_, size_); }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  static std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  std::uint8_t* Page(std::size_t i) { return base_ + i * PageSize(); }
  void Protect(std::size_t i, int protection) { mprotect(Page(i), PageSize(), protection); }

 private:
  std::size_t size_;
  std::uint8_t* base_;
};
#endif

// A buffer of `bytes` bytes that ends exactly where an inaccessible page
// starts, so that any read or write past its end faults.
class Guarded {
 public:
  explicit Guarded(std::size_t bytes)
      : pages_((bytes + Pages::PageSize() - 1) / Pages::PageSize() + 1), bytes_(bytes) {
    const std::size_t data = (bytes + Pages::PageSize() - 1) / Pages::PageSize();
    pages_.Protect(data, PROT_NONE);
    ptr_ = pages_.Page(data) - bytes;
  }
  std::uint8_t* data() { return ptr_; }
  std::size_t size() const { return bytes_; }
  void Fill(const Bytes& from) { std::memcpy(ptr_, from.data(), bytes_); }

 private:
  Pages pages_;
  std::size_t bytes_;
  std::uint8_t* ptr_;
};

// Every RGB triple once: 2^24 pixels.
inline Bytes AllRgb() {
  Bytes out(3u << 24);
  for (std::uint32_t v = 0; v < (1u << 24); ++v) {
    out[3 * v] = static_cast<std::uint8_t>(v >> 16);
    out[3 * v + 1] = static_cast<std::uint8_t>(v >> 8);
    out[3 * v + 2] = static_cast<std::uint8_t>(v);
  }
  return out;
}

// Whether `n` bytes at `a` and `b` are equal. Not memcmp: the library's
// small-size memcmp reads with masked vector loads, and a masked load that
// reaches into the inaccessible page after a guarded row takes a microcode
// assist each time (about 200 ns), which made row-by-row comparisons most
// of the exhaustive tests' time.
inline bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Widths for a row that steps 8 pixels at a time: one pixel, one less than a
// step, a step, one more, and a large odd width.
inline constexpr std::int32_t kStepWidths[] = {1, 7, 8, 9, 8 * 301 + 5};

using RowFn = std::function<void(const std::uint8_t*, std::uint8_t*, std::int32_t)>;

// Runs a fast row and its reference over `input` cut into rows of `width`
// pixels (whole rows only), source and destination rows ending against an
// inaccessible page, and expects the same bytes.
inline void CompareRows(const Bytes& input, std::size_t inBytes, std::size_t outBytes, std::int32_t width,
                        const RowFn& fast, const RowFn& reference, const std::string& what) {
  const std::size_t inRow = static_cast<std::size_t>(width) * inBytes;
  const std::size_t outRow = static_cast<std::size_t>(width) * outBytes;
  const std::size_t rows = input.size() / inRow;
  ASSERT_GT(rows, 0u);
  Guarded src(inRow), a(outRow), b(outRow);
  for (std::size_t y = 0; y < rows; ++y) {
    std::memcpy(src.data(), input.data() + y * inRow, inRow);
    fast(src.data(), a.data(), width);
    reference(src.data(), b.data(), width);
    ASSERT_TRUE(SameBytes(a.data(), b.data(), outRow)) << what << " width " << width << " row " << y;
  }
}

// The same against the whole reference output `expected` of `input`, made
// once, for rows whose pixels convert independently of the row's width:
// every width compares with the same bytes without converting them again.
inline void CompareRowsWith(const Bytes& input, std::size_t inBytes, std::size_t outBytes, std::int32_t width,
                            const RowFn& fast, const Bytes& expected, const std::string& what) {
  const std::size_t inRow = static_cast<std::size_t>(width) * inBytes;
  const std::size_t outRow = static_cast<std::size_t>(width) * outBytes;
  const std::size_t rows = input.size() / inRow;
  ASSERT_GT(rows, 0u);
  ASSERT_GE(expected.size(), rows * outRow);
  Guarded src(inRow), out(outRow);
  for (std::size_t y = 0; y < rows; ++y) {
    std::memcpy(src.data(), input.data() + y * inRow, inRow);
    fast(src.data(), out.data(), width);
    ASSERT_TRUE(SameBytes(out.data(), expected.data() + y * outRow, outRow))
        << what << " width " << width << " row " << y;
  }
}

// Forces SimdLevel for the length of a scope, then returns it to the kept
// capability.
class SimdScope {
 public:
  explicit SimdScope(int level) { ctkit::color::ForceSimdLevel(level); }
  ~SimdScope() { ctkit::color::ForceSimdLevel(-1); }
  SimdScope(const SimdScope&) = delete;
  SimdScope& operator=(const SimdScope&) = delete;
};

}  // namespace kt
