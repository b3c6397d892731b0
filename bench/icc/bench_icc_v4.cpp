// IccTransformRun through version-4 profiles against lcms2's cmsDoTransform
// over the same 16 M random pixels: colord's parametric-curve RGB profiles
// and the version-4 CMYK profile of Debian's libgs-common package; and the
// creation of a transform into a version-4 destination, whose black points
// both engines find from the profiles' tables, against lcms2's.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include "ctkit/icc.h"

namespace {

// Comes to 16,777,216, which fits the 32-bit pixel counts both engines take, so a whole image goes
// through in one call. At four bytes a pixel each buffer is 64 MiB.
constexpr std::size_t kPixels = 16u << 20;

// One conversion, described once for each engine: the PF_ codes go to IccTransformCreate, the
// TYPE_ codes to lcms2. Both must name the same layout, or the two timings no longer compare. The
// initialisers are positional and the codes are plain integers, so swapped entries would still
// compile.
struct Pair {
  const char* source;
  const char* destination;
  std::uint32_t sourceFormat, destinationFormat;
  cmsUInt32Number lcmsSource, lcmsDestination;
};


const Pair kRgbToRgb{"colord/sRGB.icc", "colord/AdobeRGB1998.icc", PF_RGB_8, PF_RGB_8, TYPE_RGB_8, TYPE_RGB_8};
// The same profile at both ends, so source and destination share one colour space.
const Pair kRgbSame{"colord/sRGB.icc", "colord/sRGB.icc", PF_RGB_8, PF_RGB_8, TYPE_RGB_8, TYPE_RGB_8};
const Pair kCmykToRgb{"ghostscript/ps_cmyk.icc", "colord/sRGB.icc", PF_CMYK_8, PF_RGB_8, TYPE_CMYK_8, TYPE_RGB_8};
const Pair kRgbToCmyk{"colord/sRGB.icc", "ghostscript/ps_cmyk.icc", PF_RGB_8, PF_CMYK_8, TYPE_RGB_8, TYPE_CMYK_8};
// Used only by the two creation benchmarks; no pixels are run through this pair.
const Pair kV2CmykToV4Rgb{"ghostscript/default_cmyk.icc", "colord/sRGB.icc", PF_CMYK_8, PF_RGB_8, TYPE_CMYK_8,
                          TYPE_RGB_8};

std::string PathOf(const char* name) { return std::string("/usr/share/color/icc/") + name; }

// Built on the first call and then shared, so both engines read identical bytes. The run functions
// call it before their timed loops, which keeps the generation out of the results. RGB sources
// read only the first 48 MiB.
const std::vector<std::uint8_t>& RandomPixels() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(kPixels * 4);
    std::uint32_t x = 2026;
    for (auto& b : p) {
      x = x * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat quickly: with an odd
      // multiplier and an odd increment, the lowest bit simply alternates.
      b = static_cast<std::uint8_t>(x >> 24);
    }
    return p;
  }();
  return pixels;
}

void RunOurs(benchmark::State& state, const Pair& pair) {
  std::int32_t status = 0;
  const std::string source = PathOf(pair.source), destination = PathOf(pair.destination);
  IccTransform* t = IccTransformCreate(pair.sourceFormat, pair.destinationFormat, 50, 1, source.c_str(),
                                       destination.c_str(), nullptr, nullptr, 0, 0, &status);
  if (t == nullptr) {
    state.SkipWithError("profiles missing or refused");
    return;
  }
  const std::vector<std::uint8_t>& in = RandomPixels();
  // Sized for the wider output, CMYK; an RGB destination fills three quarters of it.
  std::vector<std::uint8_t> out(kPixels * 4);
  for (auto _ : state) {
    IccTransformRun(t, in.data(), out.data(), static_cast<std::int32_t>(kPixels));
    // Makes the compiler treat the output as read, so the writes of each pass count as used.
    benchmark::ClobberMemory();
  }
  // Items are pixels, here and in RunLcms, so the reported rates compare directly even between
  // pairs with different channel counts.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
  IccTransformRelease(t);
}

void RunLcms(benchmark::State& state, const Pair& pair) {
  cmsHPROFILE source = cmsOpenProfileFromFile(PathOf(pair.source).c_str(), "r");
  cmsHPROFILE destination = cmsOpenProfileFromFile(PathOf(pair.destination).c_str(), "r");
  cmsHTRANSFORM t = source != nullptr && destination != nullptr
                        ? cmsCreateTransform(source, pair.lcmsSource, destination, pair.lcmsDestination,
                                             INTENT_PERCEPTUAL, 0)
                        : nullptr;
  // An lcms2 transform does not need its profiles once created. Closing them before the null test
  // also frees the one that opened when the other failed.
  if (source != nullptr) cmsCloseProfile(source);
  if (destination != nullptr) cmsCloseProfile(destination);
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

// Times creation and release together. Nothing here empties the kept grids between iterations, so
// builds after the first may reuse one.
void CreateOurs(benchmark::State& state, const Pair& pair) {
  const std::string source = PathOf(pair.source), destination = PathOf(pair.destination);
  for (auto _ : state) {
    std::int32_t status = 0;
    IccTransform* t = IccTransformCreate(pair.sourceFormat, pair.destinationFormat, 50, 1, source.c_str(),
                                         destination.c_str(), nullptr, nullptr, 0, 0, &status);
    if (t == nullptr) {
      state.SkipWithError("profiles missing or refused");
      return;
    }
    IccTransformRelease(t);
  }
}

// Opening and closing the profiles stays inside the loop because our side is also given paths, not
// open profiles, on every iteration.
void CreateLcms(benchmark::State& state, const Pair& pair) {
  for (auto _ : state) {
    cmsHPROFILE source = cmsOpenProfileFromFile(PathOf(pair.source).c_str(), "r");
    cmsHPROFILE destination = cmsOpenProfileFromFile(PathOf(pair.destination).c_str(), "r");
    cmsHTRANSFORM t = source != nullptr && destination != nullptr
                          ? cmsCreateTransform(source, pair.lcmsSource, destination, pair.lcmsDestination,
                                               INTENT_PERCEPTUAL, 0)
                          : nullptr;
    if (source != nullptr) cmsCloseProfile(source);
    if (destination != nullptr) cmsCloseProfile(destination);
    if (t == nullptr) {
      state.SkipWithError("profiles missing");
      return;
    }
    cmsDeleteTransform(t);
  }
}

// Ours and lcms2's of one pair one after the other, so that both see the
// same state of a shared machine.
BENCHMARK_CAPTURE(RunOurs, V4RgbToRgb, kRgbToRgb)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunLcms, V4RgbToRgb, kRgbToRgb)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunOurs, V4RgbSameProfile, kRgbSame)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunLcms, V4RgbSameProfile, kRgbSame)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunOurs, V4CmykToRgb, kCmykToRgb)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunLcms, V4CmykToRgb, kCmykToRgb)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunOurs, V4RgbToCmyk, kRgbToCmyk)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(RunLcms, V4RgbToCmyk, kRgbToCmyk)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(CreateOurs, V2CmykToV4Rgb, kV2CmykToV4Rgb)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(CreateLcms, V2CmykToV4Rgb, kV2CmykToV4Rgb)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
