// fltLoad of a 4000 × 3000 RGB file in the page cache, against memcpy of the
// same number of bytes in the same run; and fltLoad of a large CMYK file
// (converted in batches of lines on a few threads) and of a small one
// (converted line by line) through the built-in profiles.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "builtin_profiles.h"
#include "ctkit/filter.h"
#include "support/ct_file.h"
#include "support/files.h"

namespace {

using ctkit::test_support::CtFileBytes;
using ctkit::test_support::CtHeaderFor;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * 3;

// A file of `separations` separations in /tmp, written once per process.
std::string SampleFile(int separations, int width, int height) {
  const std::string path = "/tmp/ctkit-bench-" + std::to_string(separations) + "-" + std::to_string(width) +
                           "x" + std::to_string(height) + ".ct";
  static std::set<std::string> written;
  if (!written.insert(path).second) return path;
  const std::size_t line = static_cast<std::size_t>(width) * static_cast<std::size_t>(separations);
  std::vector<std::uint8_t> runs(line * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < line; ++i) runs[static_cast<std::size_t>(y) * line + i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(y));
  }
  ctkit::test_support::WriteBytes(path, CtFileBytes(CtHeaderFor(separations, width, height), separations, width, height, runs));
  return path;
}

int32_t Consume(void*, HostBitmap*, const uint8_t* row, int32_t, int32_t, int32_t, intptr_t) {
  benchmark::DoNotOptimize(row[0]);
  return 0;
}

void LoadEach(benchmark::State& state, const std::string& path, std::size_t pixelBytes) {
  for (auto _ : state) {
    HostBitmap bitmap{};
    bitmap.size = sizeof bitmap;
    FltLoadRecord record{};
    record.fileName = path.c_str();
    record.bitmap = &bitmap;
    record.rowCallback = Consume;
    if (fltLoad(&record) != 1) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelBytes));
}

void BM_FltLoad(benchmark::State& state) {
  static const std::string path = SampleFile(3, kWidth, kHeight);
  LoadEach(state, path, kBytes);
}
BENCHMARK(BM_FltLoad)->Unit(benchmark::kMillisecond);

// CMYK files: the bytes processed are the file's pixel data.
void BM_FltLoadCmyk(benchmark::State& state) {
  if (ctkit::builtin::RegisterBuiltinProfiles() != 1) std::abort();
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::string path = SampleFile(4, width, height);
  LoadEach(state, path, std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}
BENCHMARK(BM_FltLoadCmyk)->Args({2000, 1500})->Args({500, 200})->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  std::vector<unsigned char> from(kBytes, 1), to(kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
