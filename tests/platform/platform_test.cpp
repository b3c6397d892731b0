/*
 * Checks the platform layer against the real operating system: memory probes, rounding arithmetic,
 * paths, files, resources, CPU feature masks and hot-key windows. The probe tests map pages,
 * change their protection with mprotect and compare the answers with what the system then allows,
 * also checking that probing leaves the contents alone. The CPU mask and the window classes are
 * state that lasts beyond a call, so those tests undo what they set up.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/simd.h"

namespace pf = ctkit::platform;

namespace {

// Three pages: readable and writable, read-only, inaccessible.
class GuardPages : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<unsigned char*>(p);
    // The fill has to come before the protection changes: writing to the second page afterwards
    // would fault.
    std::memset(base_, 0x5A, 2 * page_);
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_READ), 0);
    ASSERT_EQ(mprotect(base_ + 2 * page_, page_, PROT_NONE), 0);
  }
  void TearDown() override { munmap(base_, 3 * page_); }
  unsigned char* rw() { return base_; }
  unsigned char* ro() { return base_ + page_; }
  unsigned char* none() { return base_ + 2 * page_; }
  std::size_t page_ = 0;
  unsigned char* base_ = nullptr;
};

TEST_F(GuardPages, ReadProbeFollowsProtection) {
  EXPECT_TRUE(pf::ProbeReadable(rw(), page_));
  EXPECT_TRUE(pf::ProbeReadable(rw(), 2 * page_));  // across into the read-only page
  EXPECT_FALSE(pf::ProbeReadable(none(), 1));
  EXPECT_FALSE(pf::ProbeReadable(ro() + page_ - 1, 2));  // last readable byte and one more
  // An empty range touches no byte, so even an inaccessible address passes.
  EXPECT_TRUE(pf::ProbeReadable(none(), 0));
  EXPECT_FALSE(pf::ProbeReadable(nullptr, 1));
}

TEST_F(GuardPages, WriteProbeFollowsProtectionAndKeepsBytes) {
  // Marks the first and last byte of the page, so a probe that altered either end of its range
  // would show.
  rw()[0] = 0x11;
  rw()[page_ - 1] = 0x22;
  EXPECT_TRUE(pf::ProbeWritable(rw(), page_));
  EXPECT_EQ(rw()[0], 0x11);
  EXPECT_EQ(rw()[page_ - 1], 0x22);
  EXPECT_FALSE(pf::ProbeWritable(ro(), 1));
  // One writable byte followed by the first byte of the read-only page.
  EXPECT_FALSE(pf::ProbeWritable(rw() + page_ - 1, 2));
  EXPECT_FALSE(pf::ProbeWritable(none(), 16));
  EXPECT_EQ(ro()[0], 0x5A);
}

// Ranges of a few pages are probed in one call and long ones in batches: a
// refused page anywhere in them, in the first or a later batch, is found,
// and the bytes are kept.
TEST(Probes, RangesFindTheRefusedPage) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const std::size_t pages : {std::size_t{3}, std::size_t{10}, std::size_t{64}, std::size_t{2600}}) {
    SCOPED_TRACE(pages);
    void* p = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto* base = static_cast<unsigned char*>(p);
    // Neighbouring pages get different marks, cut to a byte: page 37 gets 260 - 256 = 4. A probe
    // that put a byte back on the wrong neighbour would be noticed.
    for (std::size_t i = 0; i < pages; ++i) base[i * page] = static_cast<unsigned char>(i * 7 + 1);
    EXPECT_TRUE(pf::ProbeReadable(base, pages * page));
    // Begins 5 bytes into the first page and stops 5 bytes before the end of the last, so
    // unaligned ends are covered while each page is still touched.
    EXPECT_TRUE(pf::ProbeWritable(base + 5, pages * page - 10));
    // One page at a time loses its rights: the middle one, the last one, and page 1500 or, in
    // shorter ranges, the last but one (page 8 of 10).
    struct Case {
      std::size_t page;
      int protection;
    } cases[] = {{pages / 2, PROT_NONE}, {pages / 2, PROT_READ}, {pages - 1, PROT_NONE}, {pages - 1, PROT_READ},
                 {std::min<std::size_t>(1500, pages - 2), PROT_NONE}};
    for (const Case& c : cases) {
      ASSERT_EQ(mprotect(base + c.page * page, page, c.protection), 0);
      // A read-only page still passes the read probe, while the write probe must fail for both
      // protections.
      EXPECT_EQ(pf::ProbeReadable(base, pages * page), c.protection != PROT_NONE) << c.page;
      EXPECT_FALSE(pf::ProbeWritable(base, pages * page)) << c.page;
      // The range that stops just before the page is fine both ways.
      EXPECT_TRUE(pf::ProbeReadable(base, c.page * page)) << c.page;
      EXPECT_TRUE(pf::ProbeWritable(base, c.page * page)) << c.page;
      // Rights are restored before the next case, which expects a single refused page, and before
      // the check below, which reads from each page.
      ASSERT_EQ(mprotect(base + c.page * page, page, PROT_READ | PROT_WRITE), 0);
    }
    for (std::size_t i = 0; i < pages; ++i) {
      ASSERT_EQ(base[i * page], static_cast<unsigned char>(i * 7 + 1)) << i;
    }
    // A hole: the last page unmapped.
    ASSERT_EQ(munmap(base + (pages - 1) * page, page), 0);
    EXPECT_FALSE(pf::ProbeReadable(base, pages * page));
    EXPECT_FALSE(pf::ProbeWritable(base, pages * page));
    EXPECT_TRUE(pf::ProbeWritable(base, (pages - 1) * page));
    // The last page has already been given back, so it is left out here; its addresses may belong
    // to another mapping by now.
    munmap(base, (pages - 1) * page);
  }
}

// On short ranges the write probe is an atomic no-op: increments made by
// another thread to a word it probes are all kept.
TEST(Probes, ShortWriteProbeKeepsConcurrentWrites) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* p = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  // The counter is the first word of the probed range. Anonymous memory starts as zeros, so it
  // counts from 0.
  auto* counter = static_cast<std::atomic<std::uint32_t>*>(p);
  constexpr std::uint32_t kIncrements = 2000000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Relaxed order is enough, since what matters is that no increment is lost; the join below
    // makes the final value visible.
    for (std::uint32_t i = 0; i < kIncrements; ++i) counter->fetch_add(1, std::memory_order_relaxed);
    done = true;
  });
  int probes = 0;
  while (!done.load()) {
    ASSERT_TRUE(pf::ProbeWritable(p, 4 * page));
    ++probes;
  }
  writer.join();
  // Had the writer finished before the first probe, the total would prove nothing.
  EXPECT_GT(probes, 0);
  // A probe that read 100 and wrote it back after the thread had stored 101 would lose one
  // increment and leave the total short.
  EXPECT_EQ(counter->load(), kIncrements);
  munmap(p, 4 * page);
}

TEST(Probes, RangesThatWrapAreRefused) {
  int local = 0;
  // Adding SIZE_MAX equals subtracting 1, so the computed end would lie below the start.
  EXPECT_FALSE(pf::ProbeReadable(&local, SIZE_MAX));
  EXPECT_FALSE(pf::ProbeWritable(&local, SIZE_MAX / 2 + 1));
}

// 10*3/4 is 7.5 and gives 8, with a negative operand -8; 7/3 is 2.33 and gives 2. A zero divisor
// or a quotient outside 32 bits gives -1. INT32_MAX*2/2 must return INT32_MAX, so the product
// needs more than 32 bits.
TEST(MulDiv, RoundsHalfAwayFromZeroAndReportsOverflow) {
  struct Case {
    int a, b, c, expected;
  } cases[] = {
      {10, 3, 4, 8},  {-10, 3, 4, -8}, {10, -3, 4, -8}, {10, 3, -4, -8},
      {5, 1, 2, 3},   {-5, 1, 2, -3},  {7, 1, 3, 2},    {1, 1, 0, -1},
      {INT32_MAX, 2, 1, -1}, {INT32_MAX, 2, 2, INT32_MAX}, {0, 5, 7, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pf::MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
  }
}

TEST(Paths, TemporaryPathEndsWithSeparatorAndFits) {
  char buffer[260];
  const std::size_t length = pf::TemporaryPath(buffer, sizeof buffer);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::strlen(buffer), length);
  EXPECT_EQ(buffer[length - 1], '/');
  // Room for one character and the terminator: a path that does not fit gives 0 instead of a
  // shortened one.
  char tiny[2];
  EXPECT_EQ(pf::TemporaryPath(tiny, sizeof tiny), 0u);
}

TEST(Paths, FileExists) {
  char name[] = "/tmp/ctkit-exists-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(pf::FileExists(name));
  unlink(name);
  EXPECT_FALSE(pf::FileExists(name));
  EXPECT_FALSE(pf::FileExists(""));
  EXPECT_FALSE(pf::FileExists(nullptr));
}

TEST(Files, SixtyFourBitOffsets) {
  char name[] = "/tmp/ctkit-big-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::intptr_t file = pf::OpenFile(name, pf::kFileReadWrite);
  ASSERT_GE(file, 0);
  // 4294967301, which cut to 32 bits would be 5, so a narrowed offset shows up in the results
  // below.
  const std::int64_t far = (std::int64_t{1} << 32) + 5;
  EXPECT_EQ(pf::SeekFile(file, far, 0), far);
  EXPECT_EQ(pf::WriteFile(file, "x", 1), 1);
  // The single byte written at that offset makes the file one byte longer than the offset,
  // although nothing was written before it.
  EXPECT_EQ(pf::SeekFile(file, 0, 2), far + 1);
  EXPECT_TRUE(pf::CloseFile(file));
  unlink(name);
  // With flags 0 a missing file is not created, so the open fails.
  EXPECT_EQ(pf::OpenFile(name, 0), -1);
}

// POSIX executables have no resource section: every lookup misses the type.
TEST(Resources, TheExecutableHasNone) {
  const pf::ModuleHandle exe = pf::ExecutableModule();
  EXPECT_EQ(pf::FindResource(exe, "ICM", 105).error, pf::kErrorResourceTypeNotFound);
  EXPECT_EQ(pf::FindResource(exe, "ET", 111).data, nullptr);
}

TEST(Cpu, ForcedMaskLimitsFeatures) {
  pf::ForceCpuFeatures(0);
  EXPECT_EQ(pf::CpuFeatures(), 0u);
  // Lifts the limit again; left at 0 it would hide the CPU's features from later tests in this
  // process.
  pf::ForceCpuFeatures(~0u);
#if CTKIT_X86
  EXPECT_TRUE(pf::CpuFeatures() & pf::kCpuSse2);
#endif
}

int gHotKeyPresses = 0;
// Claims hot key 9 while the window is being created and answers -1 if it is taken, which makes
// the creation fail. Presses go to a global counter because the procedure has no parameter for the
// test's own data.
std::intptr_t RecordingProcedure(pf::WindowHandle window, std::uint32_t message,
                                 std::uintptr_t wParam, std::intptr_t lParam) {
  if (message == pf::kMsgCreate) return pf::RegisterHotKey(window, 9, 2, 0x41) ? 0 : -1;
  if (message == pf::kMsgHotKey && wParam == 9) ++gHotKeyPresses;
  return pf::DefaultWindowProcedure(window, message, wParam, lParam);
}

TEST(HotKeyWindow, CreationHotKeyAndDestruction) {
  const pf::ModuleHandle exe = pf::ExecutableModule();
  // The class is not registered yet, so no window can be made from it.
  EXPECT_EQ(pf::CreateTopmostPopup("TestClass", exe, 0, 0, 20, 20, nullptr), nullptr);
  ASSERT_TRUE(pf::RegisterWindowClass("TestClass", RecordingProcedure, exe));
  EXPECT_FALSE(pf::RegisterWindowClass("TestClass", RecordingProcedure, exe));
  pf::WindowHandle window = pf::CreateTopmostPopup("TestClass", exe, 0, 0, 20, 20, nullptr);
  ASSERT_NE(window, nullptr);
  // A second window cannot take the same hot key, so its creation is refused.
  EXPECT_EQ(pf::CreateTopmostPopup("TestClass", exe, 0, 0, 20, 20, nullptr), nullptr);
  EXPECT_TRUE(pf::DeliverHotKey(9));
  EXPECT_EQ(gHotKeyPresses, 1);
  EXPECT_TRUE(pf::DestroyWindow(window));
  EXPECT_FALSE(pf::IsWindow(window));
  // The procedure never gives the hot key up itself, so this shows that destroying the window
  // released it.
  EXPECT_FALSE(pf::DeliverHotKey(9));
  // Zero also means that the refused second window left nothing behind.
  EXPECT_EQ(pf::LiveWindowCount(), 0);
  EXPECT_TRUE(pf::UnregisterWindowClass("TestClass", exe));
  EXPECT_FALSE(pf::IsWindowClassRegistered("TestClass"));
}

}  // namespace
