// IccTransformRun against lcms2's cmsDoTransform over the same 16 M random
// pixels and profiles (perceptual), and transform creation against
// cmsCreateTransform. Profiles come from Debian's libgs-common package.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include "ctkit/icc.h"

namespace {

constexpr std::size_t kPixels = 16u << 20;
const std::string kDir = "/usr/share/color/icc/ghostscript/";

struct Pair {
  const char* source;
  const char* destination;
  std::uint32_t sourceFormat, destinationFormat;
  cmsUInt32Number lcmsSource, lcmsDestination;
  int sourceChannels, destinationChannels;
};

const Pair kCmykToRgb{"default_cmyk.icc", "srgb.icc", PF_CMYK_8, PF_RGB_8,
                      TYPE_CMYK_8, TYPE_RGB_8, 4, 3};
const Pair kRgbToRgbShortcut{"srgb.icc", "srgb.icc", PF_RGB_8, PF_RGB_8,
                             TYPE_RGB_8, TYPE_RGB_8, 3, 3};
const Pair kRgbToRgbPrimaries{"srgb.icc", "a98.icc", PF_RGB_8, PF_RGB_8,
                              TYPE_RGB_8, TYPE_RGB_8, 3, 3};
const Pair kRgbToCmyk{"srgb.icc", "default_cmyk.icc", PF_RGB_8, PF_CMYK_8,
                      TYPE_RGB_8, TYPE_CMYK_8, 3, 4};

const std::vector<std::uint8_t>& RandomPixels() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(kPixels * 4);
    std::mt19937 random(2026);
    for (auto& b : p) b = static_cast<std::uint8_t>(random());
    return p;
  }();
  return pixels;
}

IccTransform* CreateOurs(const Pair& pair) {
  std::int32_t status = 0;
  const std::string source = kDir + pair.source;
  const std::string destination = kDir + pair.destination;
  return IccTransformCreate(pair.sourceFormat, pair.destinationFormat, 50, 1, source.c_str(),
                            destination.c_str(), nullptr, nullptr, 0, 0, &status);
}

cmsHTRANSFORM CreateLcms(const Pair& pair) {
  cmsHPROFILE source = cmsOpenProfileFromFile((kDir + pair.source).c_str(), "r");
  cmsHPROFILE destination = cmsOpenProfileFromFile((kDir + pair.destination).c_str(), "r");
  if (source == nullptr || destination == nullptr) return nullptr;
  cmsHTRANSFORM t = cmsCreateTransform(source, pair.lcmsSource, destination, pair.lcmsDestination,
                                       INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(source);
  cmsCloseProfile(destination);
  return t;
}

void RunOurs(benchmark::State& state, const Pair& pair) {
  IccTransform* t = CreateOurs(pair);
  if (t == nullptr) {
    state.SkipWithError("profiles missing or refused");
    return;
  }
  const std::vector<std::uint8_t>& in = RandomPixels();
  std::vector<std::uint8_t> out(kPixels * 4);
  for (auto _ : state) {
    IccTransformRun(t, in.data(), out.data(), static_cast<std::int32_t>(kPixels));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
  IccTransformRelease(t);
}

void RunLcms(benchmark::State& state, const Pair& pair) {
  cmsHTRANSFORM t = CreateLcms(pair);
  if (t == nullptr) {
    state.SkipWithError("profiles missing");
    return;
  }
  const std::vector<std::uint8_t>& in = RandomPixels();
  std::vector<std::uint8_t> out(kPixels * 4);
  for (auto _ : state) {
    cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(kPixels));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
  cmsDeleteTransform(t);
}

void CreateOursCmykToRgb(benchmark::State& state) {
  for (auto _ : state) IccTransformRelease(CreateOurs(kCmykToRgb));
}
void CreateLcmsCmykToRgb(benchmark::State& state) {
  for (auto _ : state) {
    // lcms2 samples lazily unless told otherwise; the default flags build
    // its optimised pipeline at creation, which is what is timed here.
    cmsDeleteTransform(CreateLcms(kCmykToRgb));
  }
}

BENCHMARK_CAPTURE(RunOurs, CmykToRgb, kCmykToRgb)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunLcms, CmykToRgb, kCmykToRgb)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunOurs, RgbToRgbSameMatrix, kRgbToRgbShortcut)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunLcms, RgbToRgbSameMatrix, kRgbToRgbShortcut)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunOurs, RgbToRgbOtherPrimaries, kRgbToRgbPrimaries)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunLcms, RgbToRgbOtherPrimaries, kRgbToRgbPrimaries)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunOurs, RgbToCmyk, kRgbToCmyk)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunLcms, RgbToCmyk, kRgbToCmyk)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(CreateOursCmykToRgb)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(CreateLcmsCmykToRgb)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
