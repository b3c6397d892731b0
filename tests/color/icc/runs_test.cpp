// Rows with runs of equal pixels: every row evaluator reuses the result of
// the pixel before an equal one, and gives exactly the bytes of evaluating
// each pixel on its own.
#include <cstring>
#include <random>

#include "builtin_profiles.h"
#include "color/icc/eval.h"
#include "color/icc/eval_fast.h"
#include "ctkit/icc.h"
#include "icc_fixture.h"
#include "platform/platform.h"

namespace {

using namespace ctkit::icc;
using icctest::Bytes;

using icctest::BuiltinBytes;
using icctest::TransformPtr;

// Runs of 1 to 40 equal pixels. The next run's pixel is all zeros (paper
// white), all 255, random, or the last one with a single byte changed, so a
// comparison that misses any byte of a pixel shows.
Bytes RunsOfPixels(std::mt19937& rng, std::size_t pixels, std::uint32_t size) {
  Bytes row;
  Bytes pixel(size, 0);
  while (row.size() < pixels * size) {
    switch (rng() % 4) {
      case 0: std::fill(pixel.begin(), pixel.end(), std::uint8_t{0}); break;
      case 1: std::fill(pixel.begin(), pixel.end(), std::uint8_t{255}); break;
      case 2: for (auto& b : pixel) b = static_cast<std::uint8_t>(rng()); break;
      default: pixel[rng() % size] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
    }
    const std::size_t length = 1 + rng() % 40;
    for (std::size_t k = 0; k < length; ++k) row.insert(row.end(), pixel.begin(), pixel.end());
  }
  row.resize(pixels * size);
  return row;
}

// One pixel per call: nothing to reuse.
Bytes EachOnItsOwn(RowEvaluator evaluate, const IccTransform* t, const Bytes& src, std::size_t pixels) {
  const std::uint32_t in = PixelSize(t->sourceFormat), out = PixelSize(t->destinationFormat);
  Bytes dst(pixels * out);
  for (std::size_t n = 0; n < pixels; ++n) evaluate(t, src.data() + n * in, dst.data() + n * out, 1);
  return dst;
}

struct Case {
  const char* name;
  std::uint32_t sourceFormat, destinationFormat;
  Bytes source, destination;
};

TEST(Runs, EveryRowGivesThePerPixelBytes) {
  const double wide[3][3] = {{0.6097559, 0.2052401, 0.1492240},
                             {0.3111242, 0.6256560, 0.0632197},
                             {0.0194811, 0.0608902, 0.7448387}};
  const Bytes rgb = BuiltinBytes(105), cmyk = BuiltinBytes(107), cmy = BuiltinBytes(110);
  const Bytes wideRgb = icctest::MatrixProfile(wide, {});
  const Case cases[] = {
      {"cmyk>rgb", PF_CMYK_8, PF_RGB_8, cmyk, rgb},
      {"cmyk>cmyk", PF_CMYK_8, PF_CMYK_8, cmyk, cmyk},
      {"rgb>cmyk", PF_RGB_8, PF_CMYK_8, rgb, cmyk},
      {"bgr>cmy", PF_BGR_8, PF_CMY_8, rgb, cmy},
      {"bgr>wide rgb", PF_BGR_8, PF_RGB_8, rgb, wideRgb},
      {"rgb>rgb, one matrix", PF_RGB_8, PF_RGB_8, rgb, icctest::SimpleRgbProfile(300)},
      {"rgb16>cmyk", PF_RGB_16, PF_CMYK_8, rgb, cmyk},
      {"cmyk16>bgr", PF_CMYK_16, PF_BGR_8, cmyk, rgb},
  };
  std::mt19937 rng(25);
  // Widths around the shortest fast row and the two-pixel step of the
  // three-input rows, and a long one.
  const std::size_t widths[] = {1, 2, 3, 15, 16, 17, 18, 19, 4099};
  for (const Case& c : cases) {
    const std::uint32_t in = PixelSize(c.sourceFormat), out = PixelSize(c.destinationFormat);
    const std::size_t total = 6000;
    const Bytes src = RunsOfPixels(rng, total, in);
    for (const std::uint32_t features : {~0u, 0u}) {
      std::int32_t status = 0;
      const TransformPtr t =
          icctest::CreateWithFeatures(c.sourceFormat, c.destinationFormat, c.source, c.destination, features, &status);
      ASSERT_TRUE(t) << c.name << " " << status;
      const RowEvaluator scalar = t->evaluate == EvaluateGrid ? EvaluateGridScalar : EvaluateMatrixRgbScalar;
      const Bytes expected = EachOnItsOwn(scalar, t.get(), src, total);
      // The unsampled pipeline reuses results as well (a sampled transform
      // keeps its stages; the one-record shortcut has none).
      const bool stages = t->evaluate == EvaluateGrid;
      const Bytes expectedPipeline = stages ? EachOnItsOwn(EvaluatePipeline, t.get(), src, total) : Bytes{};
      for (const std::size_t width : widths) {
        // Rows from the start and from the end of the pixels, each in a
        // buffer of exactly its size: a row may begin inside a run.
        for (const std::size_t first : {std::size_t{0}, total - width, total / 2 + 7}) {
          if (first + width > total) continue;
          const Bytes row(src.begin() + static_cast<std::ptrdiff_t>(first * in),
                          src.begin() + static_cast<std::ptrdiff_t>((first + width) * in));
          const auto count = static_cast<std::int32_t>(width);
          const auto at = static_cast<std::ptrdiff_t>(first * out);
          const Bytes want(expected.begin() + at, expected.begin() + at + static_cast<std::ptrdiff_t>(width * out));
          Bytes got(width * out, 0xA5);
          ASSERT_EQ(IccTransformRun(t.get(), row.data(), got.data(), count), 1);
          EXPECT_EQ(got, want) << c.name << " features " << features << " width " << width << " at " << first;
          std::fill(got.begin(), got.end(), std::uint8_t{0xA5});
          scalar(t.get(), row.data(), got.data(), count);
          EXPECT_EQ(got, want) << c.name << " scalar, width " << width << " at " << first;
          if (!stages) continue;
          std::fill(got.begin(), got.end(), std::uint8_t{0xA5});
          EvaluatePipeline(t.get(), row.data(), got.data(), count);
          EXPECT_EQ(0, std::memcmp(got.data(), expectedPipeline.data() + at, got.size()))
              << c.name << " pipeline, width " << width << " at " << first;
        }
      }
    }
  }
}

}  // namespace
