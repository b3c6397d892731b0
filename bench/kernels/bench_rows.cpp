// Every form of every row function that has faster forms, side by side with
// the scalar form of the same row, over the same 4096 × 1024 random pixels
// (1024 calls of a 4096-pixel row). A form is the row a processor with the
// features of one instruction-set level gets; levels that get the same row
// as a weaker one are left out. Names are Row/<family>.<row>/<level>, the
// level being scalar, sse2, ssse3, sse41 or avx2, and each reports Mpix/s;
// bench/check_fast_rows.py reads them and lists every form slower than its
// row's scalar form.
#include "bench_rows.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "color/kernels/cmyk_fast.h"
#include "color/kernels/hub_fast.h"
#include "color/kernels/hue_fast.h"
#include "color/kernels/lab_fixed.h"
#include "color/kernels/packed.h"
#include "color/kernels/table_fast.h"
#include "color/kernels/ycck_fast.h"
#include "color/kernels/yuv_fast.h"
#include "platform/platform.h"

namespace cc = ctkit::color;
namespace cp = ctkit::platform;

namespace {

// Registers one benchmark for each distinct implementation of a row function that this processor
// can run. RegisterRowBenchmarks supplies, per row, a callable that turns a feature mask into a
// Form: the function's address and a uniform RowCall around it. RegisterRow walks kLevels with
// that callable, drops repeated addresses and registers the rest, and MeasureRow later times each
// over a whole image. The small adapters hub4, tableRow and lookup serve rows that share a
// signature. Tables the calls read are static and filled before registration returns, because the
// calls happen later.
constexpr std::int32_t kRowWidth = 4096, kRowCount = 1024;
constexpr std::size_t kRowPixels = static_cast<std::size_t>(kRowWidth) * kRowCount;

// One step of the instruction-set ladder: the label used in the benchmark name and the complete
// set of feature bits the step needs.
struct Level {
  const char* name;
  std::uint32_t features;
};
constexpr std::uint32_t kSse2Features = cp::kCpuMmx | cp::kCpuSse | cp::kCpuSse2;
// Order matters: weakest first, each mask containing the one before. RegisterRow keeps the first
// level that yields a given form, so a shared form is named after the weakest level that gets it.
constexpr Level kLevels[] = {
    {"scalar", 0},
    {"sse2", kSse2Features},
    {"ssse3", kSse2Features | cp::kCpuSsse3},
    {"sse41", kSse2Features | cp::kCpuSsse3 | cp::kCpuSse41},
    {"avx2", kSse2Features | cp::kCpuSsse3 | cp::kCpuSse41 | cp::kCpuAvx2},
};

// One row call: source row, destination row, width.
using RowCall = std::function<void(const std::uint8_t*, std::uint8_t*, std::int32_t)>;

// Reseeds on each call, so all forms of one row read the same pixels and their rates differ by
// code rather than data.
std::vector<std::uint8_t> RandomPixels(std::size_t bytes) {
  std::mt19937 rng(4242);
  std::vector<std::uint8_t> v(bytes);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Times one form. Buffers are allocated and filled before the loop, and one iteration covers all
// 1024 rows, so the clock is read twice per image instead of around each short row call.
void MeasureRow(benchmark::State& state, std::size_t srcBpp, std::size_t dstBpp, const RowCall& row) {
  const std::vector<std::uint8_t> src = RandomPixels(srcBpp * kRowPixels);
  std::vector<std::uint8_t> dst(dstBpp * kRowPixels);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::int32_t r = 0; r < kRowCount; ++r) {
      // Rows lie back to back without padding: at 3 bytes a pixel a row takes 12,288 bytes, so row
      // 2 starts at byte 24,576.
      row(src.data() + srcBpp * kRowWidth * static_cast<std::size_t>(r),
          dst.data() + dstBpp * kRowWidth * static_cast<std::size_t>(r), kRowWidth);
    }
    // The output is never read, so these two calls keep the row calls from being optimised away.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
  }
  // Pixels of all iterations over their summed time, in millions; the library's iteration count is
  // final once the loop has ended.
  state.counters["Mpix/s"] = static_cast<double>(kRowPixels) * static_cast<double>(state.iterations()) / total / 1e6;
}

// Registers the distinct forms of one row: `formFor(features)` gives the
// row for a feature mask (as an opaque address, to tell forms apart) and a
// call of it. Levels this processor lacks are skipped.
template <typename FormFor>
void RegisterRow(const std::string& name, std::size_t srcBpp, std::size_t dstBpp, FormFor formFor) {
  const std::uint32_t have = cp::CpuFeatures();
  // Addresses of the forms registered so far for this row.
  std::vector<const void*> seen;
  for (const Level& level : kLevels) {
    // Every bit of the level must be present. The scalar mask is 0, so it passes on any processor
    // and the scalar form is registered first.
    if ((have & level.features) != level.features) continue;
    // Asks with the level's own mask, not with `have`; otherwise a capable processor would be
    // given its best form at each level.
    const auto [address, call] = formFor(level.features);
    bool known = false;
    // Compares with all earlier forms, not just the last one: if avx2 falls back to the ssse3 row
    // while sse41 has its own, avx2 is still recognised as a repeat.
    for (const void* s : seen) known = known || s == address;
    if (known) continue;
    seen.push_back(address);
    // The lambda copies the sizes and the call, since formFor's result and this loop are gone by
    // the time it runs.
    benchmark::RegisterBenchmark(("Row/" + name + "/" + level.name).c_str(),
                                 [=](benchmark::State& st) { MeasureRow(st, srcBpp, dstBpp, call); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

// Turns a function pointer into a plain pointer so that rows of different signatures can share one
// comparison type. The result serves for comparing and is not called.
template <typename Fn>
const void* Address(Fn fn) {
  return reinterpret_cast<const void*>(fn);
}

}  // namespace

// Must run before RunSpecifiedBenchmarks, which is when the calls set up here are executed. Each
// section wraps rows of a different signature into the same RowCall, adding whatever fixed
// arguments that signature needs.
void RegisterRowBenchmarks() {
  using Form = std::pair<const void*, RowCall>;
  constexpr std::int32_t kFactor = 600;  // the BlackFactor bench_kernels' CmykToRgb rows run with
  RegisterRow("Hub.RgbToCmyRgb", 3, 3, [](std::uint32_t f) {
    // The selector returns a function pointer. It serves both as the identity of the form and,
    // copied into the inner lambda, as the call to time.
    const cc::HubRowFn row = cc::RgbToCmyRgbRowFor(f);
    return Form{Address(row), [row](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { row(s, d, w); }};
  });
  RegisterRow("Hub.SwapRgbBgr", 3, 3, [](std::uint32_t f) {
    const cc::HubRowFn row = cc::SwapRgbBgrRowFor(f);
    return Form{Address(row), [row](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { row(s, d, w); }};
  });
  RegisterRow("Cmyk.CmykToRgb", 4, 3, [](std::uint32_t f) {
    const cc::CmykRowFn row = cc::CmykToRgbRowFor(f);
    return Form{Address(row), [row](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { row(s, d, w, kFactor, 1); }};
  });
  RegisterRow("Cmyk.CmykToRgbPacked", 4, 3, [](std::uint32_t f) {
    const cc::CmykRowFn row = cc::CmykToRgbPackedRowFor(f);
    return Form{Address(row), [row](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { row(s, d, w, kFactor, 1); }};
  });
  // Static, so the inner lambda can name it without a capture and it still exists when the
  // benchmark runs.
  static cc::RgbToCmykTable cmykTable;
  // The same 175 that bench_kernels passes to RgbToCmyk. Building the table here keeps its cost
  // out of the timed rows.
  cc::BuildRgbToCmykTable(175, cmykTable);
  RegisterRow("Cmyk.RgbToCmykTable", 3, 4, [](std::uint32_t f) {
    const cc::RgbToCmykTableRowFn row = cc::RgbToCmykTableRowFor(f);
    return Form{Address(row),
                [row](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { row(cmykTable, s, d, w, 1); }};
  });
  // `which` selects the record field in the switch below; it has to agree with the name and source
  // size beside it.
  struct PackedMember {
    const char* name;
    std::size_t srcBpp;
    int which;
  };
  for (const PackedMember& m : {PackedMember{"Packed.CmyToRgb", 3, 0}, PackedMember{"Packed.CmykToRgb", 4, 1},
                                PackedMember{"Packed.YiqToRgb", 3, 2}, PackedMember{"Packed.CmykRunToRgb", 4, 3}}) {
    // A local copy for the lambda to capture, so it needs nothing from the loop's PackedMember.
    const int which = m.which;
    // All branches return Form, as the lambda's deduced return type requires; each inner lambda
    // has its own type and becomes a RowCall inside the pair.
    RegisterRow(m.name, m.srcBpp, 3, [which](std::uint32_t f) {
      const cc::PackedRows& rows = cc::PackedRowsFor(f);
      switch (which) {
        case 0:
          // The init-capture copies the function pointer out of the record, so the stored call
          // doesn't depend on the reference `rows`.
          return Form{Address(rows.cmyToRgb), [r = rows.cmyToRgb](const std::uint8_t* s, std::uint8_t* d,
                                                                   std::int32_t w) { r(s, d, w, 1); }};
        case 1:
          // The one branch whose row also takes the black factor; the other three pass just the
          // width and the final 1.
          return Form{Address(rows.cmykToRgb), [r = rows.cmykToRgb](const std::uint8_t* s, std::uint8_t* d,
                                                                     std::int32_t w) { r(s, d, w, kFactor, 1); }};
        case 2:
          return Form{Address(rows.yiqToRgb), [r = rows.yiqToRgb](const std::uint8_t* s, std::uint8_t* d,
                                                                   std::int32_t w) { r(s, d, w, 1); }};
        default:
          // Catches 3, the remaining value in the list above. A new entry needs its own case, or
          // it would be timed as this row.
          return Form{Address(rows.cmykRunToRgb), [r = rows.cmykRunToRgb](const std::uint8_t* s, std::uint8_t* d,
                                                                           std::int32_t w) { r(s, d, w, 1); }};
      }
    });
  }
  // Rows of the same shape in the records of a family: source and hub order.
  using Hub4 = void (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
  // Covers rows that take source, destination, width and one more integer. `pick` reads the wanted
  // field from a family's record, so each line below needs just a name, two pixel sizes and a
  // field.
  auto hub4 = [](const char* name, std::size_t srcBpp, std::size_t dstBpp, auto pick) {
    RegisterRow(name, srcBpp, dstBpp, [pick](std::uint32_t f) {
      // Converting to Hub4 makes the compiler reject a field with a different signature.
      const Hub4 row = pick(f);
      return Form{Address(row), [row](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { row(s, d, w, 1); }};
    });
  };
  hub4("Hue.RgbToHsv", 3, 3, [](std::uint32_t f) { return cc::HueRowsFor(f).rgbToHsv; });
  hub4("Hue.HsvToRgb", 3, 3, [](std::uint32_t f) { return cc::HueRowsFor(f).hsvToRgb; });
  hub4("Hue.RgbToHls", 3, 3, [](std::uint32_t f) { return cc::HueRowsFor(f).rgbToHls; });
  hub4("Hue.HlsToRgb", 3, 3, [](std::uint32_t f) { return cc::HueRowsFor(f).hlsToRgb; });
  hub4("Yuv.RgbToYuv", 3, 3, [](std::uint32_t f) { return cc::YuvRowsFor(f).rgbToYuv; });
  hub4("Yuv.YuvToRgb", 3, 3, [](std::uint32_t f) { return cc::YuvRowsFor(f).yuvToRgb; });
  hub4("Yuv.RgbToYiq", 3, 3, [](std::uint32_t f) { return cc::YuvRowsFor(f).rgbToYiq; });
  hub4("Yuv.YiqToRgb", 3, 3, [](std::uint32_t f) { return cc::YuvRowsFor(f).yiqToRgb; });
  hub4("Yuv.YiqToRgbPacked", 3, 3, [](std::uint32_t f) { return cc::YuvRowsFor(f).yiqToRgbPacked; });
  hub4("Yuv.RgbToYcbcr", 3, 3, [](std::uint32_t f) { return cc::YuvRowsFor(f).rgbToYcbcr; });
  hub4("Yuv.YcbcrToRgb", 3, 3, [](std::uint32_t f) { return cc::YuvRowsFor(f).ycbcrToRgb; });
  hub4("Ycck.RgbToCmyk", 3, 4, [](std::uint32_t f) { return cc::YcckRowsFor(f).rgbToCmyk; });
  hub4("Ycck.CmykRunToRgb", 4, 3, [](std::uint32_t f) { return cc::YcckRowsFor(f).cmykRunToRgb; });
  hub4("Ycck.CmykRunToRgbPacked", 4, 3, [](std::uint32_t f) { return cc::YcckRowsFor(f).cmykRunToRgbPacked; });
  // Like hub4, for rows that take no fourth argument.
  auto tableRow = [](const char* name, std::size_t srcBpp, std::size_t dstBpp, auto pick) {
    RegisterRow(name, srcBpp, dstBpp, [pick](std::uint32_t f) {
      const cc::YcckTableRowFn row = pick(f);
      return Form{Address(row), [row](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { row(s, d, w); }};
    });
  };
  // Four bytes a pixel on both sides, so source and destination rows are each 16,384 bytes.
  tableRow("Ycck.CmykToYcck", 4, 4, [](std::uint32_t f) { return cc::YcckRowsFor(f).cmykToYcck; });
  tableRow("Ycck.YcckToCmyk", 4, 4, [](std::uint32_t f) { return cc::YcckRowsFor(f).ycckToCmyk; });
  // Colour-table rows over random tables of the sizes bench_kernels uses.
  static const std::vector<std::uint8_t> table33 = RandomPixels(108300), table17 = RandomPixels(250563);
  // For rows that read a colour table, passed as their first argument. The destination is fixed at
  // 3 bytes a pixel; the table is captured as a pointer and its data fetched on each call.
  auto lookup = [](const char* name, std::size_t srcBpp, const std::vector<std::uint8_t>* table, auto pick) {
    RegisterRow(name, srcBpp, 3, [pick, table](std::uint32_t f) {
      const cc::TableRowFn row = pick(f);
      return Form{Address(row), [row, table](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) {
                    row(table->data(), s, d, w, 1);
                  }};
    });
  };
  lookup("Table.RgbToLab", 3, &table33, [](std::uint32_t f) { return cc::TableRowsFor(f).rgbToLab; });
  lookup("Table.LabToRgb", 3, &table33, [](std::uint32_t f) { return cc::TableRowsFor(f).labToRgb; });
  // The one lookup row with a 4-byte source, and the one that uses table17.
  lookup("Table.CmykToRgb", 4, &table17, [](std::uint32_t f) { return cc::TableRowsFor(f).cmykToRgb; });
  // Separate from the decode tables in bench_kernels' main, though built from the same options and
  // the same 45. The row lambda below reads it by name when the benchmark runs.
  static cc::LabDecodeTables decode;
  const LabOptions options{CT_LAB_OPTIONS_SIZE, 0, 0, 100, 128, 255, 128, 255};
  cc::BuildLabDecodeTables(options, 45, decode);
  RegisterRow("Lab.Decode", 3, 3, [](std::uint32_t f) {
    const cc::LabDecodeRowFn row = cc::LabDecodeRowFor(f);
    return Form{Address(row), [row](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { row(decode, s, d, w, 1); }};
  });
}
