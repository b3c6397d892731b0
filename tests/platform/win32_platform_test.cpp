// The Win32 backend of the platform interface, run under wine or Windows.
#include <windows.h>
#undef FindResource

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "support/files.h"
#include "support/win32_pages.h"

namespace pf = ctkit::platform;
using ctkit::test_support::Pages;
using ctkit::test_support::TempDir;

namespace {

TEST(Threads, IdIsTheSystemsAndDiffersBetweenThreads) {
  EXPECT_EQ(pf::CurrentThreadId(), GetCurrentThreadId());
  std::uint32_t other = 0;
  std::thread([&] { other = pf::CurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, pf::CurrentThreadId());
}

// The module's own threads: the entry runs with its context on a thread of
// its own, Join waits for its end (the entry waits for the go-ahead, so it
// cannot have ended before), a second Join returns at once, and the owner's
// end joins a thread that was never joined.
TEST(Threads, AThreadRunsItsEntryOnItsOwnAndIsJoined) {
  struct Seen {
    std::atomic<bool> go{false};
    std::uint32_t id = 0;
    int value = 0;
  } seen;
  pf::Thread thread;
  ASSERT_TRUE(thread.Start(
      [](void* context) {
        auto& s = *static_cast<Seen*>(context);
        while (!s.go.load()) std::this_thread::yield();
        s.id = pf::CurrentThreadId();
        s.value = 42;
      },
      &seen));
  seen.go.store(true);
  thread.Join();
  EXPECT_EQ(seen.value, 42);
  EXPECT_NE(seen.id, 0u);
  EXPECT_NE(seen.id, pf::CurrentThreadId());
  thread.Join();

  int value = 0;
  {
    pf::Thread unjoined;
    ASSERT_TRUE(unjoined.Start([](void* context) { *static_cast<int*>(context) = 7; }, &value));
  }
  EXPECT_EQ(value, 7);

  // A thread started again after its join runs the new entry.
  ASSERT_TRUE(thread.Start([](void* context) { *static_cast<int*>(context) = 9; }, &value));
  thread.Join();
  EXPECT_EQ(value, 9);
}

// The lock and condition of the thread hand-overs (slim reader/writer lock
// and condition variable). A lost wake-up would leave a waiter asleep: the
// test program's time limit ends it.
TEST(Sync, LockExcludesOthersAndConditionsWakeTheirWaiters) {
  pf::Mutex mutex;
  pf::Condition changed;

  // Held by one thread, the lock cannot be taken by another.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    const std::lock_guard lock(mutex);
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
  });
  while (stage.load() != 1) std::this_thread::yield();
  EXPECT_FALSE(mutex.try_lock());
  stage.store(2);
  holder.join();
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();

  // Increments under the lock from several threads: none is lost.
  constexpr int kThreads = 4, kIncrements = 20000;
  long counter = 0;
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&] {
      for (int k = 0; k < kIncrements; ++k) {
        const std::lock_guard lock(mutex);
        counter = counter + 1;
      }
    });
  }
  for (std::thread& adder : adders) adder.join();
  EXPECT_EQ(counter, long{kThreads} * kIncrements);

  // Two threads take turns through one condition, each waking the other
  // with notify_one: every turn is seen in order.
  constexpr int kTurns = 2000;
  int turn = 0;
  std::vector<int> seen;
  auto player = [&](int parity) {
    for (;;) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return turn >= kTurns || turn % 2 == parity; });
      if (turn >= kTurns) return;
      seen.push_back(turn++);
      changed.notify_one();
    }
  };
  std::thread even(player, 0), odd(player, 1);
  even.join();
  odd.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kTurns));
  for (int k = 0; k < kTurns; ++k) EXPECT_EQ(seen[static_cast<std::size_t>(k)], k);

  // notify_all wakes every waiter, whichever had started to wait.
  bool open = false;
  int waiting = 0, woken = 0;
  std::vector<std::thread> waiters;
  for (int t = 0; t < kThreads; ++t) {
    waiters.emplace_back([&] {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();  // tells the opener one more waits
      changed.wait(lock, [&] { return open; });
      ++woken;
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting == kThreads; });
    open = true;
  }
  changed.notify_all();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, kThreads);
}

TEST(Paths, TemporaryPathIsTheSystemsAndCutsNothing) {
  char system[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, system);
  ASSERT_GT(length, 0u);
  char ours[260];
  EXPECT_EQ(pf::TemporaryPath(ours, sizeof ours), length);
  EXPECT_STREQ(ours, system);
  char tiny[2] = {'x', 'x'};
  EXPECT_EQ(pf::TemporaryPath(tiny, sizeof tiny), 0u);  // too small: empty, not cut
  EXPECT_EQ(tiny[0], '\0');
}

TEST(Files, ExistenceAndSixtyFourBitOffsets) {
  TempDir dir;
  const std::string name = dir.Path("f.bin");
  EXPECT_FALSE(pf::FileExists(name.c_str()));
  EXPECT_FALSE(pf::FileExists(dir.path().string().c_str()));  // a directory is no file
  EXPECT_FALSE(pf::FileExists(nullptr));

  const std::intptr_t file = pf::OpenFile(name.c_str(), pf::kFileReadWrite | pf::kFileCreate | pf::kFileTruncate);
  ASSERT_GE(file, 0);
  // Another open handle that writes does not hide the file.
  EXPECT_TRUE(pf::FileExists(name.c_str()));
  EXPECT_EQ(pf::WriteFile(file, "abcdef", 6), 6);
  EXPECT_EQ(pf::SeekFile(file, 2, 0), 2);
  char two[2];
  EXPECT_EQ(pf::ReadFile(file, two, 2), 2);
  EXPECT_EQ(std::memcmp(two, "cd", 2), 0);
  EXPECT_EQ(pf::SeekFile(file, -1, 2), 5);
  EXPECT_EQ(pf::ReadFile(file, two, 2), 1);  // short at the end
  // Positions past 4 GiB are kept whole.
  const std::int64_t beyond = (std::int64_t{5} << 30) + 7;
  EXPECT_EQ(pf::SeekFile(file, beyond, 0), beyond);
  EXPECT_EQ(pf::SeekFile(file, 0, 1), beyond);
  EXPECT_EQ(pf::SeekFile(file, -1, 0), -1);
  EXPECT_EQ(pf::SeekFile(file, 0, 3), -1);
  EXPECT_TRUE(pf::CloseFile(file));

  EXPECT_EQ(pf::OpenFile(dir.Path("missing").c_str(), 0), -1);
  EXPECT_EQ(pf::OpenFile(name.c_str(), pf::kFileCreate | pf::kFileExclusive | pf::kFileWriteOnly), -1);
}

// This program carries "ICM" resource 105 (tests/platform/win32_resources.rc).
TEST(Resources, FoundThroughTheResourceSectionWithTheSystemsErrors) {
  const pf::ModuleHandle exe = pf::ExecutableModule();
  EXPECT_EQ(exe, GetModuleHandleA(nullptr));
  const pf::ResourceView found = pf::FindResource(exe, "ICM", 105);
  ASSERT_EQ(found.error, 0u);
  ASSERT_EQ(found.size, 8u);
  EXPECT_EQ(std::memcmp(found.data, "ctkit-rc", 8), 0);
  EXPECT_EQ(pf::FindResource(exe, "ICM", 999).error, pf::kErrorResourceNameNotFound);
  EXPECT_EQ(pf::FindResource(exe, "NOPE", 105).error, pf::kErrorResourceTypeNotFound);
}

TEST(Probes, ProtectionOfEveryPageDecidesAndNothingFaults) {
  Pages pages(4);
  const std::size_t page = Pages::PageSize();
  pages.Protect(1, PROT_READ);
  pages.Protect(2, PROT_NONE);  // PAGE_NOACCESS
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(pages.Page(3), page, PAGE_READWRITE | PAGE_GUARD, &old));
  struct Case {
    std::size_t offset, size;
    bool readable, writable;
  };
  const Case cases[] = {
      {0, page, true, true},
      {page - 1, 2, true, false},          // into the read-only page
      {page, page, true, false},
      {2 * page - 1, 2, false, false},     // into the no-access page
      {2 * page, 1, false, false},
      {3 * page, 1, false, false},         // guard page
      {0, 4 * page, false, false},
      {5, 0, true, true},                  // empty range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
    EXPECT_EQ(pf::ProbeReadable(pages.Page(0) + c.offset, c.size), c.readable);
    EXPECT_EQ(pf::ProbeWritable(pages.Page(0) + c.offset, c.size), c.writable);
  }
  // The guard page is still armed: the probe never touched it.
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(VirtualQuery(pages.Page(3), &info, sizeof info), sizeof info);
  EXPECT_TRUE(info.Protect & PAGE_GUARD);
  VirtualProtect(pages.Page(3), page, PAGE_READWRITE, &old);

  EXPECT_FALSE(pf::ProbeReadable(nullptr, 1));
  EXPECT_FALSE(pf::ProbeReadable(reinterpret_cast<void*>(UINTPTR_MAX - 2), 8));  // wraps
  // Reserved but not committed.
  void* reserved = VirtualAlloc(nullptr, page, MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(reserved, nullptr);
  EXPECT_FALSE(pf::ProbeReadable(reserved, 1));
  VirtualFree(reserved, 0, MEM_RELEASE);
  EXPECT_FALSE(pf::ProbeReadable(reserved, 1));  // released
}

TEST(Arithmetic, MulDivIsTheSystems) {
  const std::array<std::array<std::int32_t, 4>, 8> cases{{
      {10, 3, 4, 8},      // 7.5 rounds away from zero
      {-10, 3, 4, -8},
      {10, -3, 4, -8},
      {7, 1, 2, 4},
      {1, 1, 0, -1},      // no denominator
      {INT32_MAX, 2, 1, -1},  // overflow
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {5, 5, -2, -13},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(pf::MulDiv(c[0], c[1], c[2]), c[3]) << c[0] << " " << c[1] << " " << c[2];
  }
}

TEST(Cpu, FeaturesFromCpuidAndThePinningMask) {
  const std::uint32_t features = pf::CpuFeatures();
  EXPECT_TRUE(features & pf::kCpuSse2);  // every processor this build runs on
  EXPECT_TRUE(features & pf::kCpuMmx);
  pf::ForceCpuFeatures(pf::kCpuMmx);
  EXPECT_EQ(pf::CpuFeatures(), pf::kCpuMmx);
  pf::ForceCpuFeatures(~0u);
  EXPECT_EQ(pf::CpuFeatures(), features);
}

// A window procedure that records what reaches it.
struct Seen {
  void* createParam = nullptr;
  int hotKeys = 0;
  int destroys = 0;
  bool refuse = false;
};
Seen gSeen;

std::intptr_t Procedure(pf::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam) {
  switch (message) {
    case pf::kMsgCreate:
      gSeen.createParam = reinterpret_cast<void*>(lParam);
      if (gSeen.refuse) return -1;
      return pf::RegisterHotKey(window, 555, MOD_ALT, 'K') ? 0 : -1;
    case pf::kMsgHotKey:
      if (wParam == 555) ++gSeen.hotKeys;
      return 0;
    case pf::kMsgDestroy:
      ++gSeen.destroys;
      break;
  }
  return pf::DefaultWindowProcedure(window, message, wParam, lParam);
}

TEST(HotKeyWindow, ClassWindowHotKeyAndMessages) {
  gSeen = {};
  const char* kClass = "CtkitTestHotKeyClass";
  const pf::ModuleHandle exe = pf::ExecutableModule();
  ASSERT_TRUE(pf::RegisterWindowClass(kClass, Procedure, exe));
  EXPECT_FALSE(pf::RegisterWindowClass(kClass, Procedure, exe));  // already there
  EXPECT_TRUE(pf::IsWindowClassRegistered(kClass));

  int token = 0;
  pf::WindowHandle window = pf::CreateTopmostPopup(kClass, exe, 0, 0, 20, 20, &token);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(gSeen.createParam, &token);  // the parameter itself, not the system's record
  EXPECT_TRUE(pf::IsWindow(window));
  EXPECT_EQ(pf::LiveWindowCount(), 1);
  EXPECT_TRUE(GetWindowLongA(static_cast<HWND>(window), GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(GetWindowLongA(static_cast<HWND>(window), GWL_STYLE) & WS_POPUP);

  pf::SetWindowUserData(window, &token);
  EXPECT_EQ(pf::GetWindowUserData(window), &token);

  // The key press travels as a posted message through the message loop.
  EXPECT_TRUE(pf::DeliverHotKey(555));
  EXPECT_EQ(gSeen.hotKeys, 1);
  EXPECT_FALSE(pf::DeliverHotKey(556));

  EXPECT_TRUE(pf::UnregisterHotKey(window, 555));
  EXPECT_FALSE(pf::UnregisterHotKey(window, 555));
  EXPECT_TRUE(pf::DestroyWindow(window));
  EXPECT_EQ(gSeen.destroys, 1);
  EXPECT_FALSE(pf::IsWindow(window));
  EXPECT_FALSE(pf::DestroyWindow(window));
  EXPECT_EQ(pf::LiveWindowCount(), 0);

  // A procedure that refuses the creation leaves no window.
  gSeen.refuse = true;
  EXPECT_EQ(pf::CreateTopmostPopup(kClass, exe, 0, 0, 20, 20, nullptr), nullptr);
  EXPECT_EQ(pf::LiveWindowCount(), 0);

  EXPECT_TRUE(pf::UnregisterWindowClass(kClass, exe));
  EXPECT_FALSE(pf::IsWindowClassRegistered(kClass));
  EXPECT_EQ(pf::CreateTopmostPopup(kClass, exe, 0, 0, 20, 20, nullptr), nullptr);
}

}  // namespace
