// Loads at once against loads in turn: eight host threads each loading a
// 1024 × 1024 CMYK Scitex CT file at the same moment, against one thread
// loading the same eight one after the other, through the module library
// named on the command line (so that two builds compare with one program).
// Each round times both ways (wall time, and the processor time of the whole
// process, which shows waiting threads that burn a core) and checks that
// every load succeeded with the same rows both ways.
//
//   bench_contention LIBCTKIT [ROUNDS]
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctkit/filter.h"
#include "support/ct_file.h"
#include "support/files.h"

namespace {

constexpr int kFiles = 8;
constexpr int kSide = 1024;

using FltLoadFunction = int32_t (*)(FltLoadRecord*);

// FNV-1a over every row of one load.
int32_t DigestRow(void* context, HostBitmap* bitmap, const uint8_t* row, int32_t, int32_t, int32_t, intptr_t) {
  auto& digest = *static_cast<std::uint64_t*>(context);
  for (int32_t i = 0; i < bitmap->width * 3; ++i) digest = (digest ^ row[i]) * 0x100000001b3ull;
  return 0;
}

// The rows' digest, or 0 when the load failed.
std::uint64_t Load(FltLoadFunction load, const std::string& path) {
  std::uint64_t digest = 0xcbf29ce484222325ull;
  HostBitmap bitmap{};
  bitmap.size = sizeof bitmap;
  FltLoadRecord record{};
  record.fileName = path.c_str();
  record.bitmap = &bitmap;
  record.rowCallback = DigestRow;
  record.hostContext = &digest;
  return load(&record) == FLT_OK ? digest : 0;
}

double ProcessSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <typename F>
Timing Time(F&& work) {
  const double cpu = ProcessSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  return {wall.count(), ProcessSeconds() - cpu};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Eight threads that start loading together: each waits until all eight
// exist, so thread start-up is not part of the race (it is in the time).
std::vector<std::uint64_t> LoadAtOnce(FltLoadFunction load, const std::vector<std::string>& paths) {
  std::vector<std::uint64_t> digests(paths.size());
  std::mutex mutex;
  std::condition_variable all;
  std::size_t ready = 0;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock lock(mutex);
        if (++ready == paths.size()) all.notify_all();
        all.wait(lock, [&] { return ready == paths.size(); });
      }
      digests[i] = Load(load, paths[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  return digests;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_contention LIBCTKIT [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "bench_contention: %s\n", dlerror());
    return 1;
  }
  auto load = reinterpret_cast<FltLoadFunction>(dlsym(module, "fltLoad"));
  if (load == nullptr) {
    std::fprintf(stderr, "bench_contention: no fltLoad in %s\n", argv[1]);
    return 1;
  }

  ctkit::test_support::TempDir dir;
  std::vector<std::string> paths;
  std::uint32_t seed = 2024;
  for (int f = 0; f < kFiles; ++f) {
    std::vector<std::uint8_t> runs(std::size_t{4} * kSide * kSide);
    for (std::uint8_t& b : runs) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    paths.push_back(dir.Path("cmyk-" + std::to_string(f) + ".ct"));
    ctkit::test_support::WriteBytes(
        paths.back(), ctkit::test_support::CtFileBytes(ctkit::test_support::CtHeaderFor(4, kSide, kSide), 4, kSide,
                                                        kSide, runs));
  }

  // Once in turn untimed: the files are in the page cache, the module warm,
  // and these digests are what every later load must give.
  std::vector<std::uint64_t> expected;
  for (const std::string& path : paths) expected.push_back(Load(load, path));
  if (std::count(expected.begin(), expected.end(), 0u) != 0) {
    std::fprintf(stderr, "bench_contention: a load failed\n");
    return 1;
  }

  std::vector<double> turnWall, turnCpu, onceWall, onceCpu;
  std::printf("round  in turn: wall s  cpu s   at once: wall s  cpu s\n");
  std::fflush(stdout);
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::uint64_t> inTurn;
    const Timing turn = Time([&] {
      for (const std::string& path : paths) inTurn.push_back(Load(load, path));
    });
    // What is known so far shows even when the loads at once never end.
    std::printf("%5d  %15.3f  %6.3f", r + 1, turn.wall, turn.cpu);
    std::fflush(stdout);
    std::vector<std::uint64_t> atOnce;
    const Timing once = Time([&] { atOnce = LoadAtOnce(load, paths); });
    if (inTurn != expected || atOnce != expected) {
      std::fprintf(stderr, "bench_contention: round %d gave other rows or a failed load\n", r + 1);
      return 1;
    }
    std::printf("  %15.3f  %6.3f\n", once.wall, once.cpu);
    std::fflush(stdout);
    turnWall.push_back(turn.wall);
    turnCpu.push_back(turn.cpu);
    onceWall.push_back(once.wall);
    onceCpu.push_back(once.cpu);
  }
  std::printf("median %15.3f  %6.3f  %15.3f  %6.3f\n", Median(turnWall), Median(turnCpu), Median(onceWall),
              Median(onceCpu));
  std::printf("at once / in turn (median wall): %.2f; worst at once %.3f s\n",
              Median(onceWall) / Median(turnWall), *std::max_element(onceWall.begin(), onceWall.end()));
  return 0;
}
