// IccTransformRun against lcms2's cmsDoTransform on the same profiles
// (perceptual) and the same pixels, and transform creation against
// cmsCreateTransform. Profiles come from Debian's libgs-common package.
//
// Every iteration converts one band of rows with both engines, each timed on
// its own, and alternates which goes first: the machine's drift falls on
// both alike, so the ratio is steadier than that of two benchmarks run one
// after the other. Rows are 4000 pixels, one call per row, the way the
// loader hands rows to a transform.
//
// Three images: random pixels (every grid cell equally likely, no two
// neighbours alike), a smooth photographic one (slow gradients and soft
// shapes with a little noise, so neighbours are close but seldom equal) and
// a page of printed matter (paper white, flat tints, synthetic gradients and
// a photograph in one corner: long runs of equal pixels).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include "color/icc/build.h"
#include "color/icc/kept_grids.h"
#include "color/icc/tags.h"
#include "ctkit/icc.h"

namespace {

constexpr std::int32_t kWidth = 4000;
constexpr std::int32_t kHeight = 1024;  // 4 M pixels, 16 MiB of CMYK
constexpr std::int32_t kBand = 64;      // rows per timed pair of calls
const std::string kDir = "/usr/share/color/icc/ghostscript/";

struct Pair {
  const char* source;
  const char* destination;
  std::uint32_t sourceFormat, destinationFormat;
  cmsUInt32Number lcmsSource, lcmsDestination;
  int sourceChannels, destinationChannels;
};

const Pair kCmykToRgb{"default_cmyk.icc", "srgb.icc", PF_CMYK_8, PF_RGB_8, TYPE_CMYK_8, TYPE_RGB_8, 4, 3};
const Pair kRgbToRgbShortcut{"srgb.icc", "srgb.icc", PF_RGB_8, PF_RGB_8, TYPE_RGB_8, TYPE_RGB_8, 3, 3};
const Pair kRgbToRgbPrimaries{"srgb.icc", "a98.icc", PF_RGB_8, PF_RGB_8, TYPE_RGB_8, TYPE_RGB_8, 3, 3};
const Pair kRgbToCmyk{"srgb.icc", "default_cmyk.icc", PF_RGB_8, PF_CMYK_8, TYPE_RGB_8, TYPE_CMYK_8, 3, 4};

enum class Image { kRandom, kSmooth, kPrinted };
const std::vector<std::uint8_t>& Pixels(Image image);

// Four channels per pixel; three-channel pairs read the first three bytes
// of every four-byte group as their pixels (a denser packing of the same
// kind of content).
std::vector<std::uint8_t> MakeRandom() {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 4);
  std::mt19937 random(2026);
  for (auto& b : p) b = static_cast<std::uint8_t>(random());
  return p;
}

// Each channel: a slow diagonal gradient, two soft blobs and a low ripple,
// different per channel, plus noise of about ±1.5 levels. Neighbouring
// pixels differ by a level or two, as in a scanned photograph.
std::vector<std::uint8_t> MakeSmooth() {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 4);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 1.5);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      const double u = static_cast<double>(x) / kWidth, v = static_cast<double>(y) / kHeight;
      for (int c = 0; c < 4; ++c) {
        const double k = c + 1.0;
        double value = 40.0 + 120.0 * (0.5 * u + 0.5 * v * (c % 2 == 0 ? 1.0 : -1.0) + (c % 2 == 0 ? 0.0 : 0.5));
        const double d1 = (u - 0.3 * k / 2.0) * (u - 0.3 * k / 2.0) + (v - 0.4) * (v - 0.4);
        const double d2 = (u - 0.7) * (u - 0.7) + (v - 0.2 * k) * (v - 0.2 * k);
        value += 70.0 * std::exp(-d1 * 12.0) - 50.0 * std::exp(-d2 * 20.0);
        value += 12.0 * std::sin(6.0 * u * k + 3.0 * v) * std::cos(4.0 * v + c);
        value += noise(random);
        p[(static_cast<std::size_t>(y) * kWidth + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
    }
  }
  return p;
}

// A page: paper white (all channels 0) with flat tint boxes, a band of
// horizontal ramps (one level every 16 pixels or so) across the bottom and
// the smooth image's photograph in the top right quarter. About two thirds
// of the pixels equal their left neighbour.
std::vector<std::uint8_t> MakePrinted() {
  const std::vector<std::uint8_t>& photo = Pixels(Image::kSmooth);
  std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
  struct Box {
    std::int32_t x0, y0, x1, y1;
    std::uint8_t tint[4];
  };
  const Box boxes[] = {{100, 80, 1100, 300, {200, 30, 0, 0}},   {1300, 60, 2200, 420, {0, 180, 220, 0}},
                       {150, 380, 900, 640, {0, 0, 0, 160}},    {1000, 460, 2300, 660, {90, 90, 90, 20}},
                       {2450, 660, 3900, 690, {255, 255, 0, 40}}};
  const std::int32_t photoX = kWidth * 6 / 10, photoY = kHeight * 5 / 8, rampY = kHeight * 11 / 16;
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* px = &p[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      const std::uint8_t* from = &photo[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      if (x >= photoX && y < photoY) {
        std::copy(from, from + 4, px);
      } else if (y >= rampY) {
        const std::int32_t band = (y - rampY) / 40;
        for (int c = 0; c < 4; ++c) {
          const std::int32_t along = ((band + c) % 2 == 0) ? x : kWidth - 1 - x;
          px[c] = ((band >> c) & 1) != 0 ? static_cast<std::uint8_t>(along * 255 / (kWidth - 1)) : 0;
        }
      } else {
        for (const Box& b : boxes) {
          if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) std::copy(b.tint, b.tint + 4, px);
        }
      }
    }
  }
  return p;
}

const std::vector<std::uint8_t>& Pixels(Image image) {
  static const std::vector<std::uint8_t> random = MakeRandom();
  static const std::vector<std::uint8_t> smooth = MakeSmooth();
  if (image == Image::kPrinted) {
    static const std::vector<std::uint8_t> printed = MakePrinted();
    return printed;
  }
  return image == Image::kRandom ? random : smooth;
}

IccTransform* CreateOurs(const Pair& pair) {
  std::int32_t status = 0;
  const std::string source = kDir + pair.source;
  const std::string destination = kDir + pair.destination;
  return IccTransformCreate(pair.sourceFormat, pair.destinationFormat, 50, 1, source.c_str(), destination.c_str(),
                            nullptr, nullptr, 0, 0, &status);
}

cmsHTRANSFORM CreateLcms(const Pair& pair) {
  cmsHPROFILE source = cmsOpenProfileFromFile((kDir + pair.source).c_str(), "r");
  cmsHPROFILE destination = cmsOpenProfileFromFile((kDir + pair.destination).c_str(), "r");
  cmsHTRANSFORM t = nullptr;
  if (source != nullptr && destination != nullptr) {
    t = cmsCreateTransform(source, pair.lcmsSource, destination, pair.lcmsDestination, INTENT_PERCEPTUAL, 0);
  }
  if (source != nullptr) cmsCloseProfile(source);
  if (destination != nullptr) cmsCloseProfile(destination);
  return t;
}

// Both engines on every band; counters give each one's pixel rate and
// `ratio`, ours over lcms2's (above 1: ours is faster).
void Paired(benchmark::State& state, const Pair& pair, Image image) {
  IccTransform* ours = CreateOurs(pair);
  cmsHTRANSFORM theirs = CreateLcms(pair);
  if (ours == nullptr || theirs == nullptr) {
    if (ours != nullptr) IccTransformRelease(ours);
    if (theirs != nullptr) cmsDeleteTransform(theirs);
    state.SkipWithError("profiles missing or refused");
    return;
  }
  // The source image re-packed to the pair's channel count.
  const std::vector<std::uint8_t>& four = Pixels(image);
  const std::size_t pixels = static_cast<std::size_t>(kWidth) * kHeight;
  std::vector<std::uint8_t> in(pixels * static_cast<std::size_t>(pair.sourceChannels));
  for (std::size_t n = 0; n < pixels; ++n) {
    for (int c = 0; c < pair.sourceChannels; ++c) in[n * pair.sourceChannels + c] = four[n * 4 + c];
  }
  const std::size_t inRow = static_cast<std::size_t>(kWidth) * pair.sourceChannels;
  // The share of pixels equal to their left neighbour in the row.
  std::size_t equal = 0;
  for (std::size_t n = 0; n < pixels; ++n) {
    const std::size_t at = n * pair.sourceChannels;
    if (n % kWidth != 0 && std::equal(&in[at], &in[at] + pair.sourceChannels, &in[at - pair.sourceChannels])) ++equal;
  }
  const std::size_t outRow = static_cast<std::size_t>(kWidth) * pair.destinationChannels;
  std::vector<std::uint8_t> outOurs(outRow * kBand), outTheirs(outRow * kBand);
  double oursSeconds = 0.0, theirSeconds = 0.0;
  bool oursFirst = true;
  std::int32_t band = 0;
  for (auto _ : state) {
    const std::uint8_t* source = in.data() + inRow * static_cast<std::size_t>(band) * kBand;
    for (int call = 0; call < 2; ++call) {
      const bool runOurs = (call == 0) == oursFirst;
      const auto start = std::chrono::steady_clock::now();
      for (std::int32_t r = 0; r < kBand; ++r) {
        if (runOurs) {
          IccTransformRun(ours, source + inRow * r, outOurs.data() + outRow * r, kWidth);
        } else {
          cmsDoTransform(theirs, source + inRow * r, outTheirs.data() + outRow * r, kWidth);
        }
      }
      benchmark::DoNotOptimize(runOurs ? outOurs.data() : outTheirs.data());
      benchmark::ClobberMemory();
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      (runOurs ? oursSeconds : theirSeconds) += spent.count();
    }
    oursFirst = !oursFirst;
    band = (band + 1) % (kHeight / kBand);
  }
  const double done = static_cast<double>(state.iterations()) * kBand * kWidth;
  state.counters["ours_Mpx/s"] = done / oursSeconds / 1e6;
  state.counters["lcms2_Mpx/s"] = done / theirSeconds / 1e6;
  state.counters["ratio"] = theirSeconds / oursSeconds;
  state.counters["equal_left"] = static_cast<double>(equal) / static_cast<double>(pixels);
  IccTransformRelease(ours);
  cmsDeleteTransform(theirs);
}

enum class Grids { kSampled, kKept };

// Creation, paired the same way; `ratio` is lcms2's time over ours. With
// Grids::kSampled the kept grids are emptied before each of our builds (not
// timed), so every build samples its grid; with Grids::kKept every build
// after the first finds it kept.
void PairedCreate(benchmark::State& state, const Pair& pair, Grids grids) {
  double oursSeconds = 0.0, theirSeconds = 0.0;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int call = 0; call < 2; ++call) {
      const bool runOurs = (call == 0) == oursFirst;
      if (runOurs && grids == Grids::kSampled) ctkit::icc::EmptyKeptGrids();
      const auto start = std::chrono::steady_clock::now();
      if (runOurs) {
        IccTransform* t = CreateOurs(pair);
        if (t == nullptr) state.SkipWithError("profiles missing or refused");
        IccTransformRelease(t);
      } else {
        // The default flags build lcms2's optimised pipeline at creation,
        // which is what is timed here.
        cmsHTRANSFORM t = CreateLcms(pair);
        if (t == nullptr) state.SkipWithError("profiles missing");
        cmsDeleteTransform(t);
      }
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      (runOurs ? oursSeconds : theirSeconds) += spent.count();
    }
    oursFirst = !oursFirst;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = oursSeconds / n * 1e3;
  state.counters["lcms2_ms"] = theirSeconds / n * 1e3;
  state.counters["ratio"] = theirSeconds / oursSeconds;
}

#define PAIRED(name, pair)                                                                                     \
  BENCHMARK_CAPTURE(Paired, name##_random, pair, Image::kRandom)->Unit(benchmark::kMillisecond)->MinTime(2);   \
  BENCHMARK_CAPTURE(Paired, name##_smooth, pair, Image::kSmooth)->Unit(benchmark::kMillisecond)->MinTime(2);   \
  BENCHMARK_CAPTURE(Paired, name##_printed, pair, Image::kPrinted)->Unit(benchmark::kMillisecond)->MinTime(2)

PAIRED(CmykToRgb, kCmykToRgb);
PAIRED(RgbToRgbSameMatrix, kRgbToRgbShortcut);
PAIRED(RgbToRgbOtherPrimaries, kRgbToRgbPrimaries);
PAIRED(RgbToCmyk, kRgbToCmyk);
#define PAIRED_CREATE(name, pair)                                                                  \
  BENCHMARK_CAPTURE(PairedCreate, name##_sampled, pair, Grids::kSampled)                           \
      ->Unit(benchmark::kMillisecond)                                                              \
      ->MinTime(2);                                                                                \
  BENCHMARK_CAPTURE(PairedCreate, name##_kept, pair, Grids::kKept)->Unit(benchmark::kMillisecond)->MinTime(2)

// Sampling a built transform's grid again on a given number of threads,
// the part of a fresh build that the threads share.
void SampleGridOn(benchmark::State& state, const Pair& pair) {
  IccTransform* t = CreateOurs(pair);
  if (t == nullptr || t->gridLut == nullptr) {
    IccTransformRelease(t);
    state.SkipWithError("profiles missing, or no grid");
    return;
  }
  const std::uint32_t points = t->gridLut->gridPoints;
  const auto threads = static_cast<unsigned>(state.range(0));
  ctkit::icc::IccLut* const built = t->gridLut;
  for (auto _ : state) {
    t->gridLut = nullptr;
    if (!ctkit::icc::SampleGrid(t, points, threads, ctkit::icc::Sharing::kAlways)) state.SkipWithError("no grid");
    ctkit::icc::LutRelease(t->gridLut);
  }
  t->gridLut = built;
  IccTransformRelease(t);
}
BENCHMARK_CAPTURE(SampleGridOn, CmykToRgb, kCmykToRgb)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SampleGridOn, RgbToRgbOtherPrimaries, kRgbToRgbPrimaries)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

PAIRED_CREATE(CmykToRgb, kCmykToRgb);
PAIRED_CREATE(RgbToRgbOtherPrimaries, kRgbToRgbPrimaries);
PAIRED_CREATE(RgbToRgbSameMatrix, kRgbToRgbShortcut);

}  // namespace

BENCHMARK_MAIN();
