// The 8-bit row evaluators give exactly the bytes of the per-pixel ones.
#include <algorithm>
#include <cstring>
#include <random>

#include "builtin_profiles.h"
#include "color/icc/eval.h"
#include "color/icc/eval_fast.h"
#include "color/icc/tags.h"
#include "ctkit/host.h"
#include "ctkit/icc.h"
#include "host_diagnostics.h"
#include "icc_fixture.h"
#include "platform/platform.h"

namespace {

using namespace ctkit::icc;
using icctest::Bytes;

using icctest::BuiltinBytes;
using icctest::TransformPtr;

struct Case {
  const char* name;
  std::uint32_t sourceFormat, destinationFormat;
  Bytes source, destination;
  RowEvaluator expectedEvaluator;
};

TEST(FastPaths, IdenticalToThePerPixelEvaluators) {
  const double wide[3][3] = {{0.6097559, 0.2052401, 0.1492240},
                             {0.3111242, 0.6256560, 0.0632197},
                             {0.0194811, 0.0608902, 0.7448387}};
  std::vector<std::uint16_t> gamma(700);
  for (std::size_t k = 0; k < gamma.size(); ++k) gamma[k] = static_cast<std::uint16_t>(65535.0 * (k / 699.0) * (k / 699.0));
  const Bytes wideRgb = icctest::MatrixProfile(wide, gamma);
  const Bytes rgb = BuiltinBytes(105), cmyk = BuiltinBytes(107), cmy = BuiltinBytes(110);
  std::vector<Case> cases = {
      {"cmyk>rgb", PF_CMYK_8, PF_RGB_8, cmyk, rgb, EvaluateGrid},
      {"cmyk>bgr", PF_CMYK_8, PF_BGR_8, cmyk, rgb, EvaluateGrid},
      {"cmyk>cmyk", PF_CMYK_8, PF_CMYK_8, cmyk, cmyk, EvaluateGrid},
      {"rgb>cmyk", PF_RGB_8, PF_CMYK_8, rgb, cmyk, EvaluateGrid},
      {"bgr>cmy", PF_BGR_8, PF_CMY_8, rgb, cmy, EvaluateGrid},
      {"bgr>wide rgb", PF_BGR_8, PF_RGB_8, rgb, wideRgb, EvaluateGrid},
      {"rgb>rgb", PF_RGB_8, PF_RGB_8, rgb, icctest::SimpleRgbProfile(300), EvaluateMatrixRgb},
      {"bgr>bgr", PF_BGR_8, PF_BGR_8, wideRgb, icctest::MatrixProfile(wide, {}), EvaluateMatrixRgb},
  };
  // Real profiles, where installed, add lut8 and lut16 tables of others.
  const std::string gsCmyk = icctest::SystemProfile("default_cmyk.icc");
  const std::string gsRgb = icctest::SystemProfile("srgb.icc");
  if (!gsCmyk.empty() && !gsRgb.empty()) {
    cases.push_back({"gs cmyk>rgb", PF_CMYK_8, PF_RGB_8, icctest::ReadFileBytes(gsCmyk), icctest::ReadFileBytes(gsRgb), EvaluateGrid});
    cases.push_back({"gs rgb>cmyk", PF_RGB_8, PF_CMYK_8, icctest::ReadFileBytes(gsRgb), icctest::ReadFileBytes(gsCmyk), EvaluateGrid});
  }
  // Two matrix profiles of other primaries: sampled into a 33-point grid.
  const std::string gsA98 = icctest::SystemProfile("a98.icc");
  if (!gsRgb.empty() && !gsA98.empty()) {
    cases.push_back({"gs rgb>a98", PF_RGB_8, PF_RGB_8, icctest::ReadFileBytes(gsRgb), icctest::ReadFileBytes(gsA98), EvaluateGrid});
    cases.push_back({"gs bgr>a98", PF_BGR_8, PF_RGB_8, icctest::ReadFileBytes(gsRgb), icctest::ReadFileBytes(gsA98), EvaluateGrid});
  }
  std::mt19937 rng(99);
  const bool avx2 = (ctkit::platform::CpuFeatures() & ctkit::platform::kCpuAvx2) != 0;
  for (const Case& c : cases) {
    const int in = static_cast<int>(FormatChannels(c.sourceFormat));
    const int out = static_cast<int>(FormatChannels(c.destinationFormat));
    // Random pixels plus every pixel made of the extreme and middle values.
    constexpr int kRandom = 1 << 16;
    std::vector<std::uint8_t> src;
    for (int k = 0; k < kRandom * in; ++k) src.push_back(static_cast<std::uint8_t>(rng()));
    const std::uint8_t edges[] = {0, 1, 127, 128, 254, 255};
    int combos = 1;
    for (int k = 0; k < in; ++k) combos *= 6;
    for (int n = 0; n < combos; ++n) {
      for (int k = 0, r = n; k < in; ++k, r /= 6) src.push_back(edges[r % 6]);
    }
    const int pixels = static_cast<int>(src.size()) / in;
    std::vector<std::uint8_t> fast(static_cast<std::size_t>(pixels * out)), scalar(fast.size());
    // The rows are chosen when the transform is built: build one per
    // feature set, the vector rows first, then the plain ones.
    RowEvaluator chosen[2] = {};
    for (const std::uint32_t features : {~0u, 0u}) {
      std::int32_t status = 0;
      const TransformPtr t =
          icctest::CreateWithFeatures(c.sourceFormat, c.destinationFormat, c.source, c.destination, features, &status);
      ASSERT_TRUE(t) << c.name << " " << status;
      ASSERT_EQ(t->evaluate, c.expectedEvaluator) << c.name;
      ASSERT_NE(t->fastRows, nullptr) << c.name;
      chosen[features == 0u] = t->fastRows;
      if (c.expectedEvaluator == EvaluateGrid) {
        EvaluateGridScalar(t.get(), src.data(), scalar.data(), pixels);
      } else {
        EvaluateMatrixRgbScalar(t.get(), src.data(), scalar.data(), pixels);
      }
      std::fill(fast.begin(), fast.end(), std::uint8_t{0xA5});
      ASSERT_EQ(IccTransformRun(t.get(), src.data(), fast.data(), pixels), 1);
      EXPECT_EQ(fast, scalar) << c.name << " features " << features;
      // In place and in buffers that overlap: the bytes of a separate
      // destination, whether the destination starts where the source
      // does, a little before or a little after it.
      for (const std::ptrdiff_t shift : {0, -5, 5}) {
        const std::size_t margin = 5, span = static_cast<std::size_t>(pixels) * static_cast<std::size_t>(std::max(in, out));
        std::vector<std::uint8_t> buffer(span + 2 * margin);
        std::uint8_t* const at = buffer.data() + margin;
        std::memcpy(at, src.data(), src.size());
        ASSERT_EQ(IccTransformRun(t.get(), at, at + shift, pixels), 1) << c.name;
        EXPECT_EQ(0, std::memcmp(at + shift, scalar.data(), scalar.size()))
            << c.name << " features " << features << " destination shifted by " << shift;
      }
      // Short rows too: the per-row tables must not depend on the row.
      for (int width : {1, kFastRowMinimum - 1, kFastRowMinimum, kFastRowMinimum + 1, 40}) {
        std::vector<std::uint8_t> piece(static_cast<std::size_t>(width * out));
        IccTransformRun(t.get(), src.data() + static_cast<std::size_t>(in) * 1000, piece.data(), width);
        EXPECT_EQ(0, std::memcmp(piece.data(), scalar.data() + static_cast<std::size_t>(out) * 1000, piece.size()))
            << c.name << " width " << width;
      }
    }
    // The pinned features decide the rows: with AVX2 the two builds differ.
    if (avx2) {
      EXPECT_NE(chosen[0], chosen[1]) << c.name;
    }
  }
}

// Grids whose interpolated values sit on and around the points where an
// 8-bit result changes (multiples of 256, less one half), where an estimate
// of the result is least reliable; and a grid of random nodes.
enum class Nodes { kNearCrossings, kStraddling, kRandom };

std::uint16_t NodeValue(Nodes kind, std::mt19937& rng, std::uint32_t index) {
  switch (kind) {
    case Nodes::kNearCrossings: {
      const int v = static_cast<int>(rng() % 256) * 256 + static_cast<int>(rng() % 5) - 2;
      return static_cast<std::uint16_t>(std::clamp(v, 0, 65535));
    }
    case Nodes::kStraddling:  // 256k − 1 and 256k in turn: blends cross 256k − 0.5
      return static_cast<std::uint16_t>(std::clamp(static_cast<int>(rng() % 8 + 1) * 256 - static_cast<int>(index % 2), 0, 65535));
    case Nodes::kRandom:
      return static_cast<std::uint16_t>(rng());
  }
  return 0;
}

TEST(FastPaths, GridRowsMatchTheScalarRowAtEveryWidth) {
  std::mt19937 rng(4242);
  for (const std::uint32_t inputs : {3u, 4u}) {
    for (const std::uint32_t outputs : {3u, 4u}) {
      for (const std::uint32_t points : {2u, 9u, 17u}) {
        for (const Nodes kind : {Nodes::kNearCrossings, Nodes::kStraddling, Nodes::kRandom}) {
          LutPtr lut(LutNew());
          ASSERT_TRUE(lut && LutAllocGrid(lut.get(), points, inputs, outputs));
          std::uint32_t nodes = points * points * points * (inputs == 4 ? points : 1) * outputs;
          for (std::uint32_t k = 0; k < nodes; ++k) lut->grid[k] = NodeValue(kind, rng, k);
          // The vector rows load the nodes after the last one along the
          // last axis too (the grid's spare entries): what they hold must
          // not show.
          for (std::uint32_t k = nodes; k < nodes + 4; ++k) lut->grid[k] = 0xFFFF;
          // Either three-channel side in either order.
          for (const int order : {0, 1, 2, 3}) {
            const bool reversedIn = (order & 1) != 0, reversedOut = (order & 2) != 0;
            if ((inputs == 4 && reversedIn) || (outputs == 4 && reversedOut)) continue;
            IccTransform t{};
            t.sourceFormat = inputs == 3 ? (reversedIn ? PF_BGR_8 : PF_RGB_8) : PF_CMYK_8;
            t.destinationFormat = outputs == 3 ? (reversedOut ? PF_BGR_8 : PF_RGB_8) : PF_CMYK_8;
            t.unpack = SelectUnpacker(t.sourceFormat);
            t.pack = SelectPacker(t.destinationFormat);
            t.evaluate = EvaluateGrid;
            t.gridLut = lut.get();
            // Random pixels, then every pixel of edge values.
            std::vector<std::uint8_t> src;
            for (int k = 0; k < 20011 * static_cast<int>(inputs); ++k) src.push_back(static_cast<std::uint8_t>(rng()));
            const std::uint8_t edges[] = {0, 1, 127, 128, 254, 255};
            for (int n = 0, combos = inputs == 4 ? 1296 : 216; n < combos; ++n) {
              for (std::uint32_t k = 0, r = static_cast<std::uint32_t>(n); k < inputs; ++k, r /= 6) src.push_back(edges[r % 6]);
            }
            const auto pixels = static_cast<std::int32_t>(src.size() / inputs);
            std::vector<std::uint8_t> scalar(static_cast<std::size_t>(pixels) * outputs);
            EvaluateGridScalar(&t, src.data(), scalar.data(), pixels);
            for (const std::uint32_t features : {~0u, 0u}) {
              ctkit::platform::ForceCpuFeatures(features);
              const RowEvaluator rows = SelectFastRows(&t);
              ctkit::platform::ForceCpuFeatures(~0u);
              ASSERT_NE(rows, nullptr);
              // Each width in a buffer of exactly its size, so a store past
              // the row's end shows under the address sanitizer.
              for (const std::int32_t width : {1, 2, 3, 4, 5, 7, 8, 9, 1001, pixels}) {
                for (const std::int32_t first : {0, pixels - width}) {
                  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * outputs, 0xA5);
                  ASSERT_EQ(rows(&t, src.data() + static_cast<std::size_t>(first) * inputs, out.data(), width), 1);
                  ASSERT_EQ(0, std::memcmp(out.data(), scalar.data() + static_cast<std::size_t>(first) * outputs, out.size()))
                      << inputs << "x" << outputs << " points " << points << " nodes " << static_cast<int>(kind)
                      << " order " << order << " features " << features << " width " << width << " at " << first;
                }
              }
            }
          }
        }
      }
    }
  }
}

// The matrix rows' products are built once with the transform; without
// memory for them the transform still works through the per-pixel rows.
TEST(FastPaths, MatrixRowTablesComeAndGoWithTheTransform) {
  const Bytes rgb = BuiltinBytes(105), other = icctest::SimpleRgbProfile(300);
  std::mt19937 rng(5);
  std::vector<std::uint8_t> src(3 * 1000);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> expected(src.size()), out(src.size());
  bool built = false, withoutTables = false;
  for (int n = 1; !built && n < 400; ++n) {
    icctest::LeakCheck leaks;
    std::int32_t status = 0;
    HostDiagFailAllocation(n);
    TransformPtr t(IccTransformCreate(PF_RGB_8, PF_RGB_8, 50, 1, nullptr, nullptr, rgb.data(), other.data(),
                                      static_cast<std::uint32_t>(rgb.size()), static_cast<std::uint32_t>(other.size()),
                                      &status));
    HostDiagFailAllocation(0);
    if (!t) continue;
    ASSERT_EQ(t->evaluate, EvaluateMatrixRgb);
    EvaluateMatrixRgbScalar(t.get(), src.data(), expected.data(), 1000);
    ASSERT_EQ(IccTransformRun(t.get(), src.data(), out.data(), 1000), 1);
    EXPECT_EQ(out, expected) << "failing allocation " << n;
    // Failing the tables' allocation leaves a transform without fast rows.
    if (t->fastRows == nullptr) {
      withoutTables = true;
      EXPECT_EQ(t->fastTables, nullptr);
    } else {
      built = true;
      EXPECT_NE(t->fastTables, nullptr);
    }
  }
  EXPECT_TRUE(built);
  EXPECT_TRUE(withoutTables);
}

TEST(FastPaths, DeclineWhatTheyDoNotHandle) {
  IccTransform t{};
  t.sourceFormat = PF_RGB_8;
  t.destinationFormat = PF_RGB_8;
  EXPECT_EQ(SelectFastRows(nullptr), nullptr);
  EXPECT_EQ(SelectFastRows(&t), nullptr);  // no evaluator
  t.evaluate = EvaluateGrid;
  EXPECT_EQ(SelectFastRows(&t), nullptr);  // no grid
  t.evaluate = EvaluateMatrixRgb;
  EXPECT_EQ(SelectFastRows(&t), nullptr);  // no combined stage
  // 16-bit samples stay with the per-pixel evaluators.
  std::int32_t status = 0;
  const Bytes rgb = BuiltinBytes(105), cmyk = BuiltinBytes(107);
  TransformPtr wide(IccTransformCreate(PF_RGB_16, PF_CMYK_8, 50, 1, nullptr, nullptr, rgb.data(), cmyk.data(),
                                       static_cast<std::uint32_t>(rgb.size()), static_cast<std::uint32_t>(cmyk.size()),
                                       &status));
  ASSERT_TRUE(wide) << status;
  EXPECT_EQ(wide->evaluate, EvaluateGrid);
  EXPECT_EQ(wide->fastRows, nullptr);
}

}  // namespace
