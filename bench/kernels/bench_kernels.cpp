// Rates of the built-in row kernels over a 4096 × 1024 image, each quoted
// beside memcpy of the same destination bytes measured in the same run:
//   Mpix/s      the kernel's pixel rate
//   memcpy      memcpy's pixel rate over the kernel's destination bytes
//   vs_memcpy   the ratio of the two
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bench_rows.h"
#include "color/kernels/kernels.h"
#include "color/kernels/lab_fixed.h"
#include "color/kernels/packed.h"
#include "color/kernels/ycck.h"
#include "color/kernels/yuv_layout.h"

namespace cc = ctkit::color;

namespace {

// Times colour conversions as Google Benchmark entries with manual timing. main prepares the
// shared tables and sources, then registers entries that wrap a kernel call in a Run; nothing is
// timed until RunSpecifiedBenchmarks calls the stored lambdas. Each lambda goes to Measure, which
// allocates the buffers, times memcpy, sets the SIMD level and then times the kernel. As the
// lambdas run late, whatever they refer to by pointer or by name has static storage in main. The
// per-row entries of RegisterRowBenchmarks join the same run.
constexpr std::int32_t kWidth = 4096, kRows = 1024;
// 4,194,304 pixels; the cast makes the product a std::size_t, so the byte counts derived from it
// are computed in that type too.
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kRows;

using Clock = std::chrono::steady_clock;
using Run = std::function<void(const std::uint8_t*, std::uint8_t*)>;

// The fixed seed yields the same bytes on each call, so entries with equal source sizes read
// identical input and runs can be compared. Each byte is the low 8 bits of one generator draw.
std::vector<std::uint8_t> Random(std::size_t n) {
  std::mt19937 rng(12345);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// XYZ sources hold finite doubles in 0..1.25.
std::vector<std::uint8_t> XyzSource() {
  // 24 bytes a pixel: three doubles of 8 bytes each.
  std::vector<std::uint8_t> v(24 * kPixels);
  std::mt19937 rng(6789);
  for (std::size_t i = 0; i < 3 * kPixels; ++i) {
    // The remainder is 0..999, so the largest value is 999 / 800 = 1.24875; a remainder of 400
    // gives 0.5.
    const double d = (rng() % 1000) / 800.0;
    // Copying the bytes stores a double in a byte vector without writing through a cast pointer.
    std::memcpy(&v[8 * i], &d, sizeof d);
  }
  return v;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// memcpy's best time over the destination bytes.
double MemcpySeconds(std::size_t bytes) {
  // Filling both buffers touches their pages beforehand, so the first timed copy doesn't pay for
  // page faults.
  std::vector<std::uint8_t> a(bytes, 1), b(bytes, 2);
  double best = 1e30;
  // The fastest of five passes counts, which discards passes slowed by cold caches or by other
  // work on the machine.
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    std::memcpy(b.data(), a.data(), bytes);
    // Nothing reads b afterwards; this and the clobber below keep the compiler from dropping the
    // copy as dead.
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  return best;
}

// Runs one entry. When `source` is given it is read in place and srcBytes goes unused, so it must
// hold enough bytes for the kernel and outlive the run.
void Measure(benchmark::State& state, std::size_t srcBytes, std::size_t dstBytes, int simd, const Run& run,
             const std::vector<std::uint8_t>* source = nullptr) {
  // Stays empty when a source is supplied, which saves generating random bytes nobody reads. It
  // must live as long as src, which may point into it.
  const std::vector<std::uint8_t> own = source ? std::vector<std::uint8_t>() : Random(srcBytes);
  const std::uint8_t* src = source ? source->data() : own.data();
  std::vector<std::uint8_t> dst(dstBytes, 0);
  // Taken once per call, before the timing loop, so the copy adds nothing to the kernel's time.
  const double copy = MemcpySeconds(dstBytes);
  // Set on every call because entries differ: a scalar entry asks for 0, and the next Measure must
  // not inherit that.
  cc::ForceSimdLevel(simd);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    run(src, dst.data());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    const double s = Seconds(t0, Clock::now());
    // The entries use manual time, so the library's own statistics rest on this value rather than
    // on its clock.
    state.SetIterationTime(s);
    total += s;
  }
  // A mean over all iterations: 10 iterations in 0.05 s give 4,194,304 × 10 / 0.05 / 1e6, about
  // 838.9 Mpix/s. The memcpy figure is a best time instead.
  const double rate = kPixels * state.iterations() / total / 1e6;
  // Counted in pixels, not bytes, so at equal copy bandwidth a 4-byte destination shows three
  // quarters of the rate of a 3-byte one.
  const double copyRate = kPixels / copy / 1e6;
  state.counters["Mpix/s"] = rate;
  state.counters["memcpy"] = copyRate;
  // The pixel count cancels out, leaving memcpy's best time divided by the kernel's mean time; 0.5
  // means the kernel takes twice as long as the copy.
  state.counters["vs_memcpy"] = rate / copyRate;
}

using Kernel7 = cc::Status (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                               std::int32_t, std::int32_t);

void Register(const char* name, std::size_t srcBpp, std::size_t dstBpp, int simd, Run run,
              const std::vector<std::uint8_t>* source = nullptr) {
  // Captures by value because the lambda runs after Register has returned. `source` is copied as a
  // bare pointer, so the vector behind it must still exist then.
  benchmark::RegisterBenchmark(name, [=](benchmark::State& st) {
    Measure(st, srcBpp * kPixels, dstBpp * kPixels, simd, run, source);
  })->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Adapts a kernel of the common seven-parameter shape to Run, fixing the image size and the last
// three arguments. Kernels with other parameters get their own lambda in main.
Run Std(Kernel7 k) {
  return [k](const std::uint8_t* s, std::uint8_t* d) { k(s, d, kWidth, kRows, 0, 0, 1); };
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int level = cc::ProcessorCapability();
  // Static storage lets the captureless lambdas below name these objects directly and keeps them
  // valid while the benchmarks run.
  static const std::vector<std::uint8_t> xyz = XyzSource();
  static std::vector<std::uint8_t> table33 = Random(108300), table17 = Random(250563);
  static cc::LabEncodeTables encode;
  static cc::LabDecodeTables decode;
  const LabOptions options{CT_LAB_OPTIONS_SIZE, 0, 0, 100, 128, 255, 128, 255};
  // Both Lab tables are built once here, so the fixed-point entries time the conversion without
  // the table building.
  cc::BuildLabEncodeTables(options, 45, encode);
  cc::BuildLabDecodeTables(options, 45, decode);
  // The layout below keeps a pointer to this array, so the array needs the same lifetime.
  static const std::int32_t uyvyOffsets[] = {1, 3, 0, 2};
  static const YuvLayout layout{CT_YUV_LAYOUT_SIZE, 0, 2, 1, 2, 1, uyvyOffsets, 2, 0, 0};

  Register("SwapRgbBgr", 3, 3, level,
           [](const std::uint8_t* s, std::uint8_t* d) { cc::SwapRgbBgr(s, d, kWidth, kRows, 0, 0); });
  Register("RgbToCmy", 3, 3, level, Std(cc::RgbToCmy));
  Register("CmyToRgb/packed", 3, 3, level, Std(cc::CmyToRgb));
  // Same kernel and data as the packed entry above, but at level 0, so the two rates can be set
  // against each other.
  Register("CmyToRgb/scalar", 3, 3, 0, Std(cc::CmyToRgb));
  Register("RgbToCmyk", 3, 4, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::RgbToCmyk(s, d, kWidth, kRows, 0, 0, 175, 1);
  });
  Register("CmykToRgb/packed", 4, 3, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::CmykToRgb(s, d, kWidth, kRows, 0, 0, 600, 1);
  });
  Register("CmykToRgb/scalar", 4, 3, 0, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::CmykToRgb(s, d, kWidth, kRows, 0, 0, 600, 1);
  });
  Register("RgbToYuv", 3, 3, level, Std(cc::RgbToYuv));
  Register("YuvToRgb", 3, 3, level, Std(cc::YuvToRgb));
  Register("RgbToYiq", 3, 3, level, Std(cc::RgbToYiq));
  Register("YiqToRgb/packed", 3, 3, level, Std(cc::YiqToRgb));
  Register("YiqToRgb/scalar", 3, 3, 0, Std(cc::YiqToRgb));
  Register("RgbToYcbcr", 3, 3, level, Std(cc::RgbToYcbcr));
  Register("YcbcrToRgb", 3, 3, level, Std(cc::YcbcrToRgb));
  Register("RgbToYuy2", 3, 2, level, Std(cc::RgbToYuy2));
  Register("Yuy2ToRgb", 2, 3, level, Std(cc::Yuy2ToRgb));
  Register("RgbToUyvy", 3, 2, level, Std(cc::RgbToUyvy));
  Register("UyvyToRgb", 2, 3, level, Std(cc::UyvyToRgb));
  // Goes round Register, whose whole bytes per pixel cannot express 3/2. Multiplying first
  // matters: kPixels * 3 / 2 is 6,291,456 bytes, while 3 / 2 alone would truncate to 1.
  benchmark::RegisterBenchmark("RgbToY41p", [](benchmark::State& st) {
    Measure(st, 3 * kPixels, kPixels * 3 / 2, cc::ProcessorCapability(), Std(cc::RgbToY41p));
  })->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Y41pToRgb", [](benchmark::State& st) {
    Measure(st, kPixels * 3 / 2, 3 * kPixels, cc::ProcessorCapability(), Std(cc::Y41pToRgb));
  })->UseManualTime()->Unit(benchmark::kMillisecond);
  // 9/8 byte per pixel, again multiplied before dividing: 4,718,592 bytes.
  benchmark::RegisterBenchmark("RgbToYvu9", [](benchmark::State& st) {
    Measure(st, 3 * kPixels, kPixels * 9 / 8, cc::ProcessorCapability(),
            [](const std::uint8_t* s, std::uint8_t* d) { cc::RgbToYvu9(s, d, kWidth, kRows, 0, 0, 1); });
  })->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Yvu9ToRgb", [](benchmark::State& st) {
    Measure(st, kPixels * 9 / 8, 3 * kPixels, cc::ProcessorCapability(),
            [](const std::uint8_t* s, std::uint8_t* d) { cc::Yvu9ToRgb(s, d, kWidth, kRows, 0, 1); });
  })->UseManualTime()->Unit(benchmark::kMillisecond);
  Register("YuvLayoutToRgb/uyvy", 2, 3, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::YuvLayoutToHub(layout, s, d, kWidth, kRows, 0, 0, 1);
  });
  Register("RgbToLab/float", 3, 3, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::RgbToLab(s, d, kWidth, kRows, 0, 0, 1);
  });
  Register("LabToRgb/float", 3, 3, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::LabToRgb(s, d, kWidth, kRows, 0, 0, 1);
  });
  Register("RgbToLab/fixed", 3, 3, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::RgbToLabFixed(encode, s, d, kWidth, kRows, 0, 0, 1);
  });
  Register("LabToRgb/fixed", 3, 3, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::LabFixedToRgb(decode, s, d, kWidth, kRows, 0, 0, 1);
  });
  Register("RgbToXyz", 3, 24, level, Std(cc::RgbToXyz));
  // Random bytes read as doubles would include NaNs, infinities and huge magnitudes, so this entry
  // takes the prepared source.
  Register("XyzToRgb", 24, 3, level, Std(cc::XyzToRgb), &xyz);
  Register("RgbToHsv", 3, 3, level, Std(cc::RgbToHsv));
  Register("HsvToRgb", 3, 3, level, Std(cc::HsvToRgb));
  Register("RgbToHls", 3, 3, level, Std(cc::RgbToHls));
  Register("HlsToRgb", 3, 3, level, Std(cc::HlsToRgb));
  Register("RgbToHsi", 3, 3, level, Std(cc::RgbToHsi));
  Register("HsiToRgb", 3, 3, level, Std(cc::HsiToRgb));
  Register("RgbToYcck", 3, 4, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::RgbToYcck(nullptr, s, d, kWidth, kRows, 0, 0, 1);
  });
  Register("YcckToRgb/packed", 4, 3, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::YcckToRgb(nullptr, s, d, kWidth, kRows, 0, 0, 1);
  });
  Register("YcckToRgb/scalar", 4, 3, 0, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::YcckToRgb(nullptr, s, d, kWidth, kRows, 0, 0, 1);
  });
  Register("RgbToLabByTable", 3, 3, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::RgbToLabByTable(s, table33.data(), kWidth, kRows, 0, 0, d, 1);
  });
  Register("LabToRgbByTable", 3, 3, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::LabToRgbByTable(s, table33.data(), kWidth, kRows, 0, 0, d, 1);
  });
  Register("CmykToRgbByTable", 4, 3, level, [](const std::uint8_t* s, std::uint8_t* d) {
    cc::CmykToRgbByTable(s, table17.data(), kWidth, kRows, 0, 0, d, 1);
  });
  Register("ConvertDirect/HsvToCmyk", 3, 4, level, [](const std::uint8_t* s, std::uint8_t* d) {
    ConvertDirect(CS_HSV, CS_CMYK, s, d, kWidth, kRows, 0, 0);
  });

  // These entries choose their form by feature mask and don't go through Measure, so they report
  // no memcpy columns.
  RegisterRowBenchmarks();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
