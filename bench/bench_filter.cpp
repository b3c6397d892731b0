// fltLoad of a 4000 × 3000 RGB file in the page cache, against memcpy of the
// same number of bytes in the same run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ctkit/filter.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * 3;

const std::string& SampleFile() {
  static const std::string path = [] {
    std::string p = "/tmp/ctkit-bench-4000x3000.ct";
    std::vector<unsigned char> header(2048, 0);
    std::memcpy(header.data() + 80, "CT", 2);
    header[1024] = 1;
    header[1025] = 3;
    header[1027] = 7;
    std::memcpy(header.data() + 1028, "+1.00000000000+1.00000000000", 28);
    std::snprintf(reinterpret_cast<char*>(header.data()) + 1056, 13, "+%011d", kHeight);
    std::snprintf(reinterpret_cast<char*>(header.data()) + 1068, 13, "+%011d", kWidth);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), f);
    std::vector<unsigned char> line(kWidth * 3);
    for (int y = 0; y < kHeight; ++y) {
      for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<unsigned char>(i * 7 + y);
      std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
    return p;
  }();
  return path;
}

int32_t Consume(void*, HostBitmap*, const uint8_t* row, int32_t, int32_t, int32_t, intptr_t) {
  benchmark::DoNotOptimize(row[0]);
  return 0;
}

void BM_FltLoad(benchmark::State& state) {
  const std::string& path = SampleFile();
  for (auto _ : state) {
    HostBitmap bitmap{};
    bitmap.size = sizeof bitmap;
    FltLoadRecord record{};
    record.fileName = path.c_str();
    record.bitmap = &bitmap;
    record.rowCallback = Consume;
    if (fltLoad(&record) != 1) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_FltLoad)->Unit(benchmark::kMillisecond);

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
