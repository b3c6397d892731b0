// ConversionRun of a CMYK-to-RGB conversion through the built-in profiles,
// one row of 4000 pixels per call, beside IccTransformRun of the same
// conversion's transform over the same rows: the ratio is what the run's
// checks and dispatch cost. Rows cycle through 64 MiB of random pixels so
// that both read memory, not cache.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "builtin_profiles.h"
#include "color/engine/conversion_handle.h"
#include "ctkit/color.h"
#include "ctkit/icc.h"

namespace {

constexpr std::int32_t kWidth = 4000;
constexpr std::size_t kRows = 4096;

const std::vector<std::uint8_t>& Pixels() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(4 * kWidth * kRows);
    std::mt19937 random(2026);
    for (auto& b : p) b = static_cast<std::uint8_t>(random());
    return p;
  }();
  return pixels;
}

ConversionHandle* Conversion() {
  static ConversionHandle* const handle = [] {
    if (ctkit::builtin::RegisterBuiltinProfiles() != 1) std::abort();
    ConversionParams p{};
    p.size = CT_CONVERSION_PARAMS_SIZE;
    p.activeMethod = p.enabledMethods = CM_BUILT_IN_PROFILES;
    ConversionHandle* h = nullptr;
    if (ConversionCreate(&h, CS_CMYK, CS_RGB, &p) != 1) std::abort();
    return h;
  }();
  return handle;
}

void BM_ConversionRun(benchmark::State& state) {
  const auto& pixels = Pixels();
  ConversionHandle* handle = Conversion();
  std::vector<std::uint8_t> out(3 * kWidth);
  std::size_t row = 0;
  for (auto _ : state) {
    if (ConversionRun(handle, pixels.data() + 4 * kWidth * row, out.data(), kWidth, 1, 0, 0) != 1) {
      state.SkipWithError("run failed");
    }
    benchmark::DoNotOptimize(out.data());
    row = (row + 1) % kRows;
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}

void BM_IccTransformRun(benchmark::State& state) {
  const auto& pixels = Pixels();
  const IccTransform* transform = Conversion()->builtInTransform;
  std::vector<std::uint8_t> out(3 * kWidth);
  std::size_t row = 0;
  for (auto _ : state) {
    IccTransformRun(transform, pixels.data() + 4 * kWidth * row, out.data(), kWidth);
    benchmark::DoNotOptimize(out.data());
    row = (row + 1) % kRows;
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}

// Both calls in every iteration, on the same row, each timed on its own: the
// machine's drift falls on both alike, so the ratio is steadier than that of
// the two benchmarks above. The order alternates so neither call always runs
// with the row already in cache.
void BM_RunAgainstTransform(benchmark::State& state) {
  const auto& pixels = Pixels();
  ConversionHandle* handle = Conversion();
  const IccTransform* transform = handle->builtInTransform;
  std::vector<std::uint8_t> out(3 * kWidth);
  std::size_t row = 0;
  double runSeconds = 0.0, transformSeconds = 0.0;
  bool runFirst = true;
  for (auto _ : state) {
    const std::uint8_t* source = pixels.data() + 4 * kWidth * row;
    for (int call = 0; call < 2; ++call) {
      const bool run = (call == 0) == runFirst;
      const auto start = std::chrono::steady_clock::now();
      if (run) {
        if (ConversionRun(handle, source, out.data(), kWidth, 1, 0, 0) != 1) state.SkipWithError("run failed");
      } else {
        IccTransformRun(transform, source, out.data(), kWidth);
      }
      benchmark::DoNotOptimize(out.data());
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      (run ? runSeconds : transformSeconds) += spent.count();
    }
    runFirst = !runFirst;
    row = (row + 1) % kRows;
  }
  const auto rows = static_cast<double>(state.iterations());
  state.counters["run_us"] = runSeconds / rows * 1e6;
  state.counters["transform_us"] = transformSeconds / rows * 1e6;
  state.counters["ratio"] = runSeconds / transformSeconds;
}

BENCHMARK(BM_IccTransformRun)->MinTime(2.0);
BENCHMARK(BM_ConversionRun)->MinTime(2.0);
BENCHMARK(BM_RunAgainstTransform)->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
