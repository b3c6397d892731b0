/*
 * Checks the state the runtime keeps for each thread: slot values, settings records, file access,
 * hot-key windows and the engine's mark, together with the attach count. One process attach runs
 * before all tests, so a thread that ends gives back its entries. Tests therefore do much of their
 * work on a short-lived thread and look at the counters after joining it. The host diagnostics
 * count live blocks and make chosen allocations fail, which shows that failed steps leave nothing
 * behind. The main thread's settings record, once made, stays for later tests, so counts are
 * compared with a starting value.
 */
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ctkit/filter.h"
#include "ctkit/host.h"
#include "host_diagnostics.h"
#include "platform/platform.h"
#include "runtime/file_io.h"
#include "runtime/hot_key.h"
#include "runtime/module.h"
#include "runtime/spin_lock.h"
#include "runtime/thread_settings.h"
#include "runtime/thread_slots.h"
#include "support/rendezvous.h"

namespace rt = ctkit::runtime;

namespace {

// Thread-exit reclaiming is armed by the process attach, as library load does.
class Attached : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(DllMain(nullptr, DLL_REASON_PROCESS_ATTACH, nullptr), 1); }
};
// The initializer registers the environment before main runs the tests; the pointer only gives it
// a place to stand. GoogleTest owns the object and deletes it.
const auto* const kAttached = ::testing::AddGlobalTestEnvironment(new Attached);

// Runs f on a fresh thread and returns after the join, so captures by reference stay valid and the
// thread's exit has already given back its entries. A failed ASSERT inside f leaves only f; the
// calling test goes on.
template <typename F>
void OnOtherThread(F&& f) {
  std::thread t(std::forward<F>(f));
  t.join();
}

// Has no lock: it is touched either by the test's own thread or by one that is joined before the
// list is read.
std::vector<std::intptr_t> gDestroyed;
void RecordDestroyed(std::intptr_t value) { gDestroyed.push_back(value); }

TEST(ThreadSlots, ValuesArePerThreadAndDestroyedWithTheSlot) {
  gDestroyed.clear();
  const rt::SlotHandle slot = rt::CreateSlot(RecordDestroyed);
  ASSERT_NE(slot, rt::kNoSlot);
  // A thread without an entry reads 0, the same as a stored 0 would give.
  EXPECT_EQ(rt::GetThreadValue(slot), 0);
  EXPECT_EQ(rt::SetThreadValue(slot, 11), 1);
  EXPECT_EQ(rt::SetThreadValue(slot, 12), 1);  // replaces, no second entry
  // Starts at -1 so that the 0 expected below can only come from the lookup.
  std::intptr_t seenThere = -1;
  std::thread other([&] { seenThere = rt::GetThreadValue(slot); });
  other.join();
  EXPECT_EQ(seenThere, 0);
  EXPECT_EQ(rt::GetThreadValue(slot), 12);

  EXPECT_EQ(rt::DestroySlot(slot), 1);
  // Only 12 reaches the destructor: replacing 11 did not call it.
  EXPECT_EQ(gDestroyed, std::vector<std::intptr_t>{12});
  // A destroyed handle stays harmless to pass: lookup gives 0, and setting or destroying again
  // reports 0.
  EXPECT_EQ(rt::GetThreadValue(slot), 0);
  EXPECT_EQ(rt::SetThreadValue(slot, 1), 0);
  EXPECT_EQ(rt::DestroySlot(slot), 0);
  EXPECT_EQ(rt::GetThreadValue(rt::kNoSlot), 0);
}

TEST(ThreadSlots, OutOfMemory) {
  const int64_t start = HostDiagLiveBlocks();
  // Makes the next allocation fail, and that one only: the first CreateSlot fails and the second
  // succeeds.
  HostDiagFailAllocation(1);
  EXPECT_EQ(rt::CreateSlot(nullptr), rt::kNoSlot);
  const rt::SlotHandle slot = rt::CreateSlot(nullptr);
  ASSERT_NE(slot, rt::kNoSlot);
  // The first value a thread sets in a slot needs an entry of its own. When that allocation fails
  // the set reports 0, and the slot itself stays usable and can be destroyed.
  HostDiagFailAllocation(1);
  EXPECT_EQ(rt::SetThreadValue(slot, 5), 0);
  EXPECT_EQ(rt::GetThreadValue(slot), 0);
  EXPECT_EQ(rt::DestroySlot(slot), 1);
  EXPECT_EQ(HostDiagLiveBlocks(), start);
}

// A value a thread has looked up is handed out again without the lock, so
// every way its entry can go away must make the next lookup say 0.
TEST(ThreadSlots, NoRememberedValueOutlivesItsEntry) {
  struct Case {
    const char* name;
    void (*remove)(rt::SlotHandle slot);
  };
  const Case cases[] = {
      {"destroyed here", [](rt::SlotHandle slot) { EXPECT_EQ(rt::DestroySlot(slot), 1); }},
      {"destroyed by another thread",
       [](rt::SlotHandle slot) { OnOtherThread([slot] { EXPECT_EQ(rt::DestroySlot(slot), 1); }); }},
      // A thread detach on the thread itself, which goes on calling after.
      {"released by a detach",
       [](rt::SlotHandle) { rt::ReleaseThreadEntries(ctkit::platform::CurrentThreadId()); }},
  };
  for (const Case& c : cases) {
    // Each case has its own thread because the detach case releases everything the calling thread
    // holds, which on the main thread would include its settings record.
    OnOtherThread([&c] {
      gDestroyed.clear();
      const rt::SlotHandle slot = rt::CreateSlot(RecordDestroyed);
      ASSERT_NE(slot, rt::kNoSlot);
      ASSERT_EQ(rt::SetThreadValue(slot, 41), 1);
      // This lookup comes before the removal so that there is a remembered value which the removal
      // has to make stale.
      ASSERT_EQ(rt::GetThreadValue(slot), 41) << c.name;
      c.remove(slot);
      EXPECT_EQ(gDestroyed, std::vector<std::intptr_t>{41}) << c.name;
      // (Remembered values are keyed by the handle alone, so this also holds
      // for a new slot that takes the freed address.)
      EXPECT_EQ(rt::GetThreadValue(slot), 0) << c.name;
      // The result is not checked: in the first two cases the slot is already gone and this gives
      // 0, after the detach it is still there.
      rt::DestroySlot(slot);  // what the detach left
    });
  }
}

// Once a thread has its values, its lookups, its settings, its file access
// and the engine's mark do without the registry lock: they finish while
// another thread holds it.
TEST(ThreadSlots, KnownValuesTakeNoLock) {
  const rt::SlotHandle slot = rt::CreateSlot(nullptr);
  ASSERT_NE(slot, rt::kNoSlot);
  // Stage 1 means the user thread has its values, 2 that the registry lock is held, 3 that the
  // user got through all its calls under it.
  std::atomic<int> stage{0};
  std::intptr_t seen = 0;
  rt::ThreadSettings* before = nullptr;
  rt::ThreadSettings* during = nullptr;
  std::thread user([&] {
    ASSERT_EQ(rt::SetThreadValue(slot, 77), 1);
    before = rt::GetThreadSettings();
    // The first mark may need the lock to make its entry; the second one, after stage 2, must not.
    rt::MarkEngineThread();
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    seen = rt::GetThreadValue(slot);
    during = rt::GetThreadSettings();
    rt::MarkEngineThread();
    EXPECT_LT(rt::FileIoOpen("/nonexistent/ctkit", 0x8000, 0x0100), 0);
    stage = 3;
  });
  ASSERT_TRUE(ctkit::test::WaitUntil([&] { return stage.load() == 1; }));
  rt::SpinLock& registry = rt::RegistryLockForTests();
  registry.Acquire();
  stage = 2;
  // The outcome is stored, not asserted at once: a user thread stuck on the lock can end only
  // after the release, and it must be joined before the test returns.
  const bool finished = ctkit::test::WaitUntil([&] { return stage.load() == 3; });
  registry.Release();
  user.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(seen, 77);
  EXPECT_EQ(during, before);
  // The fallback record would also be equal before and during, so it is ruled out separately.
  EXPECT_NE(during, rt::FallbackThreadSettings());
  EXPECT_EQ(rt::DestroySlot(slot), 1);
}

TEST(SpinLock, CountsUnderContention) {
  rt::SpinLock lock;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        rt::SpinLockGuard guard(lock);
        // A plain int, so two threads inside the lock at once could lose an increment and end
        // below 4 × 20000 = 80000.
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(lock.Value(), 0);
}

// Compares a record with what a new one must hold. The field hostDefault is left out because it
// follows what the host answers when the record is made.
void ExpectDefaults(const rt::ThreadSettings& s) {
  EXPECT_EQ(s.fileIo.open, &HostFileOpen);
  EXPECT_EQ(s.fileIo.read, &HostFileRead);
  EXPECT_EQ(s.fileIo.write, &HostFileWrite);
  EXPECT_EQ(s.fileIo.seek, &HostFileSeek);
  EXPECT_EQ(s.fileIo.close, &HostFileClose);
  for (std::intptr_t user : s.fileIoUser) EXPECT_EQ(user, 0);
  const std::int32_t expected[9] = {7, 150, 150, 1, 2147483647, 0, 0, -100, 1};
  EXPECT_EQ(std::memcmp(s.settings, expected, sizeof expected), 0);
  char tmp[260];
  ctkit::platform::TemporaryPath(tmp, sizeof tmp);
  EXPECT_STREQ(s.temporaryDirectory, tmp);
  EXPECT_EQ(s.hotKeyWindow, nullptr);
  EXPECT_EQ(s.hotKeyCallback, nullptr);
}

TEST(ThreadSettings, EachThreadGetsItsOwnRecordWithTheDefaults) {
  // Set before the other thread makes its record, which must pick up 31. The main thread's record
  // may be older, so its hostDefault is not checked.
  HostDiagSetQueryDefault(31);
  const int before = rt::LiveThreadSettingsCount();
  rt::ThreadSettings* mine = rt::GetThreadSettings();
  EXPECT_EQ(rt::GetThreadSettings(), mine);
  ExpectDefaults(*mine);

  std::atomic<int> liveInside{0};
  rt::ThreadSettings* theirs = nullptr;
  std::thread other([&] {
    theirs = rt::GetThreadSettings();
    ExpectDefaults(*theirs);
    EXPECT_EQ(theirs->hostDefault, 31);
    liveInside = rt::LiveThreadSettingsCount();
  });
  other.join();
  EXPECT_NE(theirs, mine);
  EXPECT_NE(mine, rt::FallbackThreadSettings());
  // The main thread holds one record by now, whether it had one before or not: with before 0 or 1
  // the other thread sees 2, and after its end 1 is left.
  EXPECT_EQ(liveInside.load(), std::max(before, 1) + 1);
  // The ended thread's record was reclaimed.
  EXPECT_EQ(rt::LiveThreadSettingsCount(), std::max(before, 1));
  HostDiagSetQueryDefault(0);
}

TEST(ThreadSettings, FirstRecordCallsFirstUseAndRegistersTheClass) {
  // A fresh thread in a process where only it holds a record: every earlier
  // record belongs to the main thread, so run the check only when none is live.
  if (rt::LiveThreadSettingsCount() != 0) {
    // Records live until their thread ends; the main thread holds one.
    OnOtherThread([] {
      EXPECT_TRUE(ctkit::platform::IsWindowClassRegistered(rt::kHotKeyWindowClass));
    });
    return;
  }
  // Reached only when no record is live, for instance when this test runs alone. The first record
  // then calls the host's first use once and registers the window class, and the end of the last
  // record removes the class again.
  const int64_t calls = HostDiagFirstUseCount();
  OnOtherThread([&] {
    rt::GetThreadSettings();
    EXPECT_EQ(HostDiagFirstUseCount(), calls + 1);
    EXPECT_TRUE(ctkit::platform::IsWindowClassRegistered(rt::kHotKeyWindowClass));
  });
  EXPECT_FALSE(ctkit::platform::IsWindowClassRegistered(rt::kHotKeyWindowClass));
}

TEST(ThreadSettings, AThreadWithoutARecordWorksThroughTheFallback) {
  char name[] = "/tmp/ctkit-fallback-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);  // the module opens the file itself (and Windows shares nothing with it)
  rt::GetThreadSettings();  // the settings slot exists
  OnOtherThread([&] {
    const int64_t start = HostDiagLiveBlocks();
    // Every allocation fails from here until the switch is turned back, so the thread can get no
    // record. Results go into locals and are checked once allocation works again.
    HostDiagFailAllAllocations(1);
    rt::ThreadSettings* s = rt::GetThreadSettings();
    const HostFileHandle f = rt::FileIoOpen(name, 0x8302, 0x0080);
    const int32_t written = rt::FileIoWrite(f, "abc", 3);
    const int64_t position = rt::FileIoSeek(f, 0, HOST_SEEK_SET);
    char back[3] = {};
    const int32_t read = rt::FileIoRead(f, back, 3);
    rt::FileIoClose(f);
    HostDiagFailAllAllocations(0);
    EXPECT_EQ(s, rt::FallbackThreadSettings());
    ExpectDefaults(*s);
    EXPECT_GE(f, 0);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(read, 3);
    EXPECT_EQ(std::memcmp(back, "abc", 3), 0);
    EXPECT_EQ(HostDiagLiveBlocks(), start);
  });
  std::remove(name);
}

TEST(ThreadSettings, EachFailedStepOfCreationLeavesNothing) {
  // Makes sure the settings slot exists, so that a new record takes just the two allocations
  // failed in turn below.
  rt::GetThreadSettings();
  OnOtherThread([] {
    const int64_t start = HostDiagLiveBlocks();
    for (int n = 1; n <= 2; ++n) {  // the record, then its thread entry
      // With n = 2 the record is allocated and its entry is not, so the record must be freed again
      // for the block count to match.
      HostDiagFailAllocation(n);
      rt::ThreadSettings* s = rt::GetThreadSettings();
      HostDiagFailAllocation(0);
      EXPECT_EQ(s, rt::FallbackThreadSettings()) << n;
      EXPECT_EQ(HostDiagLiveBlocks(), start) << n;
    }
    // A failure is not remembered: once memory is back, the same thread gets a record of its own.
    EXPECT_NE(rt::GetThreadSettings(), rt::FallbackThreadSettings());
  });
}

TEST(ThreadSettings, ManyShortLivedThreadsDoNotGrowTheProcess) {
  rt::GetThreadSettings();  // the main thread keeps its record
  const int64_t blocks = HostDiagLiveBlocks();
  const int slots = rt::SlotCount();
  const int live = rt::LiveThreadSettingsCount();
  // 50 rounds of 4 threads make 200 records and marks. A single one left behind per thread would
  // far exceed the one extra block allowed below.
  for (int round = 0; round < 50; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([] {
        EXPECT_LT(rt::FileIoOpen("/nonexistent/ctkit", 0x8000, 0x0100), 0);
        rt::MarkEngineThread();
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(rt::LiveThreadSettingsCount(), live);
  EXPECT_LE(rt::SlotCount(), slots + 1);  // the engine slot may stay
  EXPECT_LE(HostDiagLiveBlocks(), blocks + 1);
}

int gKeyCalls = 0;
// What CountKey returns: 1 keeps the hot key installed, and the test with 0 shows that another
// result destroys its window.
int32_t gKeyResult = 1;
// The key, modifiers and value must arrive just as they were given to SetGlobalHotKey, so callers
// here install with 0x70, 3 and 99.
int32_t CountKey(std::uint32_t key, std::uint32_t modifiers, std::intptr_t value) {
  EXPECT_EQ(key, 0x70u);
  EXPECT_EQ(modifiers, 3u);
  EXPECT_EQ(value, 99);
  ++gKeyCalls;
  return gKeyResult;
}

TEST(HotKey, InstallPressAndRemove) {
  // The window belongs to the thread's settings record, so a fresh thread is sure to start with
  // nothing to remove.
  OnOtherThread([] {
    EXPECT_EQ(rt::SetGlobalHotKey(0, 0, nullptr, 0), rt::kHotKeyNothingToRemove);
    gKeyCalls = 0;
    gKeyResult = 1;
    ASSERT_EQ(rt::SetGlobalHotKey(0x70, 3, CountKey, 99), 1);
    EXPECT_TRUE(ctkit::platform::DeliverHotKey(rt::kHotKeyId));
    EXPECT_EQ(gKeyCalls, 1);
    EXPECT_NE(rt::GetThreadSettings()->hotKeyWindow, nullptr);
    // Installing again replaces the window.
    ASSERT_EQ(rt::SetGlobalHotKey(0x70, 3, CountKey, 99), 1);
    // One removal is enough after two installs, and the next finds nothing: the second install did
    // not stack a window on the first.
    EXPECT_EQ(rt::SetGlobalHotKey(0, 0, nullptr, 0), 1);
    EXPECT_EQ(rt::SetGlobalHotKey(0, 0, nullptr, 0), rt::kHotKeyNothingToRemove);
    EXPECT_FALSE(ctkit::platform::DeliverHotKey(rt::kHotKeyId));
  });
}

TEST(HotKey, ACallbackOtherThanOneDestroysTheWindow) {
  OnOtherThread([] {
    gKeyResult = 0;
    ASSERT_EQ(rt::SetGlobalHotKey(0x70, 3, CountKey, 99), 1);
    // The press still counts as delivered although the callback's 0 takes the window away; the
    // removal below then has nothing left.
    EXPECT_TRUE(ctkit::platform::DeliverHotKey(rt::kHotKeyId));
    EXPECT_EQ(rt::SetGlobalHotKey(0, 0, nullptr, 0), rt::kHotKeyNothingToRemove);
    gKeyResult = 1;
  });
  EXPECT_EQ(ctkit::platform::LiveWindowCount(), 0);
}

TEST(HotKey, TakenKeyRefusesTheWindowAndEndingThreadRemovesIt) {
  std::atomic<int> stage{0};
  std::thread holder([&] {
    ASSERT_EQ(rt::SetGlobalHotKey(0x70, 3, CountKey, 99), 1);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
  });
  while (stage.load() != 1) std::this_thread::yield();
  // The key is held by the other thread's window, so this install is refused and leaves that
  // window alone.
  OnOtherThread([] { EXPECT_EQ(rt::SetGlobalHotKey(0x70, 3, CountKey, 99), rt::kHotKeyNoWindow); });
  stage = 2;
  // The holder never removes its hot key; the end of its thread alone has to do it.
  holder.join();
  // The holder's record went away with its thread, and its window with it.
  EXPECT_EQ(ctkit::platform::LiveWindowCount(), 0);
}

TEST(Module, AttachAndDetachCounts) {
  const int count = rt::AttachCount();
  EXPECT_EQ(DllMain(nullptr, DLL_REASON_PROCESS_ATTACH, nullptr), 1);
  EXPECT_EQ(rt::AttachCount(), count + 1);
  EXPECT_NE(rt::AttachSlot(), rt::kNoSlot);
  EXPECT_EQ(DllMain(nullptr, 2, nullptr), 1);  // other reasons do nothing
  // A thread that holds nothing detaches.
  OnOtherThread([] { EXPECT_EQ(DllMain(nullptr, DLL_REASON_THREAD_DETACH, nullptr), 1); });
  // The explicit detach took back the one attach above. The exit of that thread itself did not
  // lower the count further.
  EXPECT_EQ(rt::AttachCount(), count);
  // A detach with no matching attach still succeeds.
  OnOtherThread([] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DllMain(nullptr, DLL_REASON_THREAD_DETACH, nullptr), 1);
  });
  // The count is not stopped by unmatched detaches. The three attaches that follow restore it for
  // later tests.
  EXPECT_EQ(rt::AttachCount(), count - 3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(DllMain(nullptr, DLL_REASON_PROCESS_ATTACH, nullptr), 1);
}

TEST(Module, AttachFailsWithoutMemory) {
  OnOtherThread([] {
    const int count = rt::AttachCount();
    const int64_t blocks = HostDiagLiveBlocks();
    // A fresh thread has no attach entry yet, so the attach must allocate and meets the failure.
    // It then reports 0 and leaves both the count and the blocks as they were.
    HostDiagFailAllocation(1);
    const int32_t result = DllMain(nullptr, DLL_REASON_PROCESS_ATTACH, nullptr);
    HostDiagFailAllocation(0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rt::AttachCount(), count);
    EXPECT_EQ(HostDiagLiveBlocks(), blocks);
  });
}

TEST(Module, EngineMarksEachThreadOnce) {
  OnOtherThread([] {
    // Taken on a fresh thread, which has no mark yet; on a marked one the count would not rise.
    const int before = rt::EngineCount();
    rt::MarkEngineThread();
    rt::MarkEngineThread();
    EXPECT_EQ(rt::EngineCount(), before + 1);
    EXPECT_EQ(rt::GetThreadValue(rt::EngineSlot()), 1);
    EXPECT_EQ(rt::EngineModule(), ctkit::platform::ExecutableModule());
  });
}

}  // namespace
