// Eight host threads loading a 1024 × 1024 CMYK file each, all at once: every
// load gives the rows it gives alone, and the process keeps nothing of the
// threads that came and went. Loads run their own line workers, which end
// while other loads still mark threads, look up settings and read, so the
// thread slots are used, reclaimed and recreated under contention (the
// ThreadSanitizer preset runs this program too).
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "builtin_profiles.h"
#include "ctkit/filter.h"
#include "host_diagnostics.h"
#include "runtime/module.h"
#include "runtime/thread_slots.h"
#include "support/ct_file.h"
#include "support/files.h"
#include "support/rendezvous.h"

namespace {

namespace rt = ctkit::runtime;
using ctkit::test_support::CtFileBytes;
using ctkit::test_support::CtHeaderFor;

constexpr int kLoads = 8;
constexpr int kSide = 1024;

int32_t DigestRow(void* context, HostBitmap* bitmap, const uint8_t* row, int32_t, int32_t, int32_t, intptr_t) {
  auto& digest = *static_cast<std::uint64_t*>(context);
  for (int32_t i = 0; i < bitmap->width * 3; ++i) digest = (digest ^ row[i]) * 0x100000001b3ull;
  return 0;
}

// The digest of every row of a load, or 0 when it did not succeed.
std::uint64_t Load(const std::string& path) {
  std::uint64_t digest = 0xcbf29ce484222325ull;
  HostBitmap bitmap{};
  bitmap.size = sizeof bitmap;
  FltLoadRecord record{};
  record.fileName = path.c_str();
  record.bitmap = &bitmap;
  record.rowCallback = DigestRow;
  record.hostContext = &digest;
  return fltLoad(&record) == FLT_OK ? digest : 0;
}

TEST(Contention, EightCmykLoadsAtOnceGiveWhatEachGivesAlone) {
  // Loaded as a host loads the module, so that threads that end give back
  // what they held.
  ASSERT_EQ(DllMain(nullptr, DLL_REASON_PROCESS_ATTACH, nullptr), 1);
  ASSERT_EQ(ctkit::builtin::RegisterBuiltinProfiles(), 1);
  ctkit::test_support::TempDir dir;
  std::vector<std::string> paths;
  std::uint32_t seed = 24;
  for (int f = 0; f < kLoads; ++f) {
    std::vector<std::uint8_t> runs(std::size_t{4} * kSide * kSide);
    for (std::uint8_t& b : runs) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    paths.push_back(dir.Path("cmyk-" + std::to_string(f) + ".ct"));
    ctkit::test_support::WriteBytes(paths.back(), CtFileBytes(CtHeaderFor(4, kSide, kSide), 4, kSide, kSide, runs));
  }

  // Alone, each on a thread that then ends, so that between the rounds no
  // thread of the test holds a mark and the engine's slot may go and come.
  std::vector<std::uint64_t> alone;
  std::thread([&] {
    for (const std::string& path : paths) alone.push_back(Load(path));
  }).join();
  for (std::uint64_t digest : alone) ASSERT_NE(digest, 0u);
  const std::int64_t blocks = HostDiagLiveBlocks();
  const int slots = rt::SlotCount();

  for (int round = 0; round < 2; ++round) {
    ctkit::test::Rendezvous start(kLoads);
    std::vector<std::uint64_t> together(kLoads);
    std::vector<std::thread> hosts;
    for (int i = 0; i < kLoads; ++i) {
      hosts.emplace_back([&, i] {
        start.ArriveAndWait();
        together[static_cast<std::size_t>(i)] = Load(paths[static_cast<std::size_t>(i)]);
      });
    }
    for (std::thread& host : hosts) host.join();
    EXPECT_EQ(together, alone) << "round " << round;
    EXPECT_EQ(HostDiagLiveBlocks(), blocks) << "round " << round;
    EXPECT_LE(rt::SlotCount(), slots) << "round " << round;
  }
  EXPECT_EQ(rt::EngineCount(), 0);
}

}  // namespace
