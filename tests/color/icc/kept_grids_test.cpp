// Grid sampling on several threads, and the grids kept across transforms.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "builtin_profiles.h"
#include "color/icc/build.h"
#include "color/icc/eval.h"
#include "color/icc/kept_grids.h"
#include "color/icc/tags.h"
#include "ctkit/icc.h"
#include "icc_fixture.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "support/rendezvous.h"

namespace {

using namespace ctkit::icc;
using icctest::Bytes;
using icctest::LeakCheck;

using icctest::BuiltinBytes;
using icctest::TransformPtr;

TransformPtr FromBlocks(std::uint32_t sf, std::uint32_t df, const Bytes& src, const Bytes& dst,
                        std::int32_t illuminant = 50) {
  std::int32_t status = 0;
  return TransformPtr(IccTransformCreate(sf, df, illuminant, 1, nullptr, nullptr, src.data(), dst.data(),
                                         static_cast<std::uint32_t>(src.size()),
                                         static_cast<std::uint32_t>(dst.size()), &status));
}

std::vector<std::uint16_t> GridOf(const IccLut* lut) {
  std::size_t samples = lut->outputCount;
  for (std::uint32_t k = 0; k < lut->inputCount; ++k) samples *= lut->gridPoints;
  return std::vector<std::uint16_t>(lut->grid, lut->grid + samples);
}
std::vector<std::uint16_t> GridOf(const TransformPtr& t) { return GridOf(t->gridLut); }

// The transform's pipeline sampled again on `threads` threads.
std::vector<std::uint16_t> Resampled(IccTransform* t, std::uint32_t points, unsigned threads) {
  IccLut* const built = t->gridLut;
  t->gridLut = nullptr;
  std::vector<std::uint16_t> grid;
  if (SampleGrid(t, points, threads, Sharing::kAlways)) grid = GridOf(t->gridLut);
  LutRelease(t->gridLut);
  t->gridLut = built;
  return grid;
}

// Each node of a grid of `points` per axis evaluated on its own through the
// pipeline, at inputs floor(k × 65535 / (points − 1)), the last input
// varying fastest.
std::vector<std::uint16_t> NodeByNode(const IccTransform* t, std::uint32_t points) {
  const std::uint32_t inputs = FormatChannels(t->sourceFormat), outputs = FormatChannels(t->destinationFormat);
  std::vector<std::uint16_t> grid;
  std::uint32_t k[4] = {};
  for (;;) {
    Sample in[kMaxChannels] = {}, out[kMaxChannels] = {};
    for (std::uint32_t j = 0; j < inputs; ++j) in[j] = static_cast<Sample>(k[j] * 65535u / (points - 1));
    PipelinePixel(t, in, out);
    grid.insert(grid.end(), out, out + outputs);
    std::uint32_t j = inputs;
    while (j > 0 && ++k[j - 1] == points) k[--j] = 0;
    if (j == 0) return grid;
  }
}

// A copy of a profile with one byte of its first tag of `signature` changed.
Bytes WithTagByteChanged(Bytes profile, std::uint32_t signature) {
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{profile[at]} << 24 | std::uint32_t{profile[at + 1]} << 16 |
           std::uint32_t{profile[at + 2]} << 8 | profile[at + 3];
  };
  for (std::uint32_t k = 0, count = u32(128); k < count; ++k) {
    const std::size_t entry = 132 + 12 * static_cast<std::size_t>(k);
    if (u32(entry) == signature) {
      profile[u32(entry + 4) + u32(entry + 8) / 2] ^= 0x80;
      return profile;
    }
  }
  return {};
}

const Bytes& Cmyk() {
  static const Bytes b = BuiltinBytes(107);
  return b;
}
const Bytes& Rgb() {
  static const Bytes b = BuiltinBytes(105);
  return b;
}

// Lent helpers that make every call on the calling thread, last index
// first, each with a thread number of its own.
struct BackwardHelpers final : ctkit::platform::Helpers {
  int runs = 0;
  int threads() const override { return 3; }
  void Run(std::int32_t count, Job job, void* context) override {
    ++runs;
    for (std::int32_t i = count; i-- > 0;) job(context, i, i % 4);
  }
};

TEST(GridSampling, EveryThreadCountGivesTheOneThreadGrid) {
  LeakCheck leaks;
  const double wide[3][3] = {{0.6097559, 0.2052401, 0.1492240},
                             {0.3111242, 0.6256560, 0.0632197},
                             {0.0194811, 0.0608902, 0.7448387}};
  struct Case {
    const char* name;
    std::uint32_t sourceFormat, destinationFormat;
    Bytes source, destination;
  };
  const Case cases[] = {
      {"cmyk>rgb", PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb()},
      {"cmyk>cmyk", PF_CMYK_8, PF_CMYK_8, Cmyk(), Cmyk()},
      {"rgb>cmyk", PF_RGB_8, PF_CMYK_8, Rgb(), Cmyk()},
      {"rgb>wide rgb", PF_RGB_8, PF_RGB_8, Rgb(), icctest::MatrixProfile(wide, {})},
  };
  for (const Case& c : cases) {
    TransformPtr t = FromBlocks(c.sourceFormat, c.destinationFormat, c.source, c.destination);
    ASSERT_TRUE(t) << c.name;
    ASSERT_NE(t->gridLut, nullptr) << c.name;
    const std::uint32_t points = t->gridLut->gridPoints;
    const std::vector<std::uint16_t> one = Resampled(t.get(), points, 1);
    ASSERT_FALSE(one.empty()) << c.name;
    EXPECT_EQ(GridOf(t), one) << c.name << ": the transform's own grid";
    EXPECT_EQ(one, NodeByNode(t.get(), points)) << c.name;
    // Thread counts that share the nodes out unevenly, and more threads
    // than runs of nodes; 17 points leave a part run at the end.
    for (const unsigned threads : {2u, 3u, 7u, 64u}) {
      EXPECT_EQ(Resampled(t.get(), points, threads), one) << c.name << " threads " << threads;
    }
    const std::vector<std::uint16_t> odd = Resampled(t.get(), 17, 1);
    EXPECT_EQ(Resampled(t.get(), 17, 5), odd) << c.name << " 17 points";
    // Helpers the caller lends take the runs of nodes instead of threads of
    // the sampling's own, in whatever order they take them.
    BackwardHelpers lent;
    {
      const ctkit::platform::LendHelpers lend(&lent);
      EXPECT_EQ(Resampled(t.get(), points, 3), one) << c.name << " lent helpers";
      EXPECT_EQ(Resampled(t.get(), 17, 3), odd) << c.name << " lent helpers, 17 points";
      // A sampling that is to stay on the calling thread leaves them alone.
      const int before = lent.runs;
      EXPECT_EQ(Resampled(t.get(), points, 1), one) << c.name;
      EXPECT_EQ(lent.runs, before) << c.name;
    }
    EXPECT_EQ(lent.runs, 2) << c.name;
  }
}

class KeptGridsTest : public ::testing::Test {
 protected:
  void SetUp() override { EmptyKeptGrids(); }
  void TearDown() override { EmptyKeptGrids(); }
};

TEST_F(KeptGridsTest, ASecondBuildTakesTheKeptGridAndHoldsItsOwnBlocks) {
  LeakCheck leaks;
  const KeptGridCounts before = KeptGrids();
  EXPECT_EQ(before.grids, 0u);
  EXPECT_EQ(before.bytes, 0u);
  std::vector<std::uint16_t> first;
  {
    TransformPtr t = FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb());
    ASSERT_TRUE(t);
    first = GridOf(t);
  }
  const KeptGridCounts kept = KeptGrids();
  EXPECT_EQ(kept.grids, 1u);
  EXPECT_EQ(kept.misses, before.misses + 1);
  // The key's profiles, the grid and the stages it was sampled from.
  EXPECT_GT(kept.bytes, Cmyk().size() + Rgb().size() + first.size() * 2);
  EXPECT_LE(kept.bytes, kMaxKeptBytes);
  TransformPtr again = FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb());
  ASSERT_TRUE(again);
  EXPECT_EQ(KeptGrids().hits, kept.hits + 1);
  EXPECT_EQ(GridOf(again), first);
  // Emptied, the kept grids go; a transform built from one keeps its copy.
  EmptyKeptGrids();
  EXPECT_EQ(KeptGrids().grids, 0u);
  EXPECT_EQ(GridOf(again), first);
  EXPECT_EQ(GridOf(again), Resampled(again.get(), 16, 1));
}

// Every kind of build is kept whole: table and matrix stages, the
// one-record pair, a grey side, compensated black points.
TEST_F(KeptGridsTest, AKeptBuildMakesNothingAndGivesAFreshBuildsBytes) {
  LeakCheck leaks;
  const double wide[3][3] = {{0.6097559, 0.2052401, 0.1492240},
                             {0.3111242, 0.6256560, 0.0632197},
                             {0.0194811, 0.0608902, 0.7448387}};
  std::vector<std::uint16_t> ramp(300);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<std::uint16_t>(65535.0 * std::pow(k / 299.0, 2.2));
  const Bytes wideRgb = icctest::MatrixProfile(wide, ramp);
  const Bytes gray = icctest::GrayProfile(ramp, iccgen::Sig("XYZ "));
  struct Case {
    const char* name;
    std::uint32_t sourceFormat, destinationFormat;
    const Bytes &source, &destination;
    std::int32_t intent;
  };
  const Case cases[] = {
      {"cmyk>rgb", PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb(), kHeaderIntent},
      {"rgb>cmyk", PF_RGB_8, PF_CMYK_8, Rgb(), Cmyk(), kHeaderIntent},
      {"rgb>wide rgb", PF_RGB_8, PF_RGB_8, Rgb(), wideRgb, kHeaderIntent},
      {"rgb>rgb, one record", PF_RGB_8, PF_BGR_8, Rgb(), Rgb(), kHeaderIntent},
      {"gray as b,g,r>rgb", PF_BGR_8, PF_RGB_8, gray, Rgb(), kHeaderIntent},
      {"cmyk>gray as b,g,r", PF_CMYK_8, PF_BGR_8, Cmyk(), gray, kHeaderIntent},
      {"cmyk>rgb compensated", PF_CMYK_8, PF_RGB_8, Cmyk(), wideRgb,
       ICC_INTENT_RELATIVE | ICC_INTENT_BLACK_POINT_COMPENSATION},
  };
  for (const Case& c : cases) {
    icctest::ExpectKeptBuildLikeFresh(c.name, [&] {
      std::int32_t status = 0;
      const auto ss = static_cast<std::uint32_t>(c.source.size()), ds = static_cast<std::uint32_t>(c.destination.size());
      return TransformPtr(c.intent == kHeaderIntent
                              ? IccTransformCreate(c.sourceFormat, c.destinationFormat, 50, 1, nullptr, nullptr,
                                                   c.source.data(), c.destination.data(), ss, ds, &status)
                              : IccTransformCreateIntent(c.sourceFormat, c.destinationFormat, 50, c.intent, 1, nullptr,
                                                         nullptr, c.source.data(), c.destination.data(), ss, ds,
                                                         &status));
    });
  }
}

// A memory failure while a kept build is copied out refuses that build
// alone and loses nothing.
TEST_F(KeptGridsTest, EveryFailedAllocationOfAKeptBuildReleasesEverything) {
  ASSERT_TRUE(FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb()));
  int failures = 0;
  bool built = false;
  for (int n = 1; !built && n < 100; ++n) {
    LeakCheck leaks;
    const KeptGridCounts before = KeptGrids();
    std::int32_t status = 0;
    HostDiagFailAllocation(n);
    TransformPtr t(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 1, nullptr, nullptr, Cmyk().data(), Rgb().data(),
                                      static_cast<std::uint32_t>(Cmyk().size()),
                                      static_cast<std::uint32_t>(Rgb().size()), &status));
    HostDiagFailAllocation(0);
    built = t != nullptr;
    if (!built) {
      ++failures;
      EXPECT_TRUE(status == -3 || status == -787) << n << ": " << status;
    } else {
      EXPECT_EQ(GridOf(t), Resampled(t.get(), 16, 1));
    }
    // Nothing is kept twice, and the kept build stays.
    EXPECT_EQ(KeptGrids().grids, 1u) << n;
    EXPECT_EQ(KeptGrids().misses, before.misses) << n;
  }
  EXPECT_TRUE(built);
  EXPECT_GE(failures, 4);
}

// Whatever differs from the kept grid's build makes a grid of its own,
// equal to the grid of a build with nothing kept.
TEST_F(KeptGridsTest, EveryPartOfTheKeyCounts) {
  LeakCheck leaks;
  const Bytes changedTable = WithTagByteChanged(Cmyk(), iccgen::Sig("A2B0"));
  ASSERT_FALSE(changedTable.empty());
  enum class Grid { kSame, kOther, kEither };  // against the plain build's
  struct Case {
    const char* name;
    std::function<TransformPtr()> create;
    Grid grid;
  };
  const Case cases[] = {
      {"another white", [&] { return FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb(), 65); }, Grid::kEither},
      {"white from x and y",
       [&] {
         std::int32_t status = 0;
         return TransformPtr(IccTransformCreateXy(PF_CMYK_8, PF_RGB_8, 0.3457, 0.3586, 1, nullptr, nullptr,
                                                  Cmyk().data(), Rgb().data(),
                                                  static_cast<std::uint32_t>(Cmyk().size()),
                                                  static_cast<std::uint32_t>(Rgb().size()), &status));
       },
       Grid::kEither},
      {"an intent asked for",
       [&] {
         std::int32_t status = 0;
         return TransformPtr(IccTransformCreateIntent(PF_CMYK_8, PF_RGB_8, 50, 0, 1, nullptr, nullptr, Cmyk().data(),
                                                      Rgb().data(), static_cast<std::uint32_t>(Cmyk().size()),
                                                      static_cast<std::uint32_t>(Rgb().size()), &status));
       },
       Grid::kEither},
      {"the other channel order", [&] { return FromBlocks(PF_CMYK_8, PF_BGR_8, Cmyk(), Rgb()); }, Grid::kSame},
      {"one byte of the table", [&] { return FromBlocks(PF_CMYK_8, PF_RGB_8, changedTable, Rgb()); }, Grid::kOther},
  };
  TransformPtr plain = FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb());
  ASSERT_TRUE(plain);
  const std::vector<std::uint16_t> plainGrid = GridOf(plain);
  for (const Case& c : cases) {
    const KeptGridCounts before = KeptGrids();
    TransformPtr t = c.create();
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(KeptGrids().misses, before.misses + 1) << c.name;
    if (c.grid != Grid::kEither) {
      EXPECT_EQ(GridOf(t) == plainGrid, c.grid == Grid::kSame) << c.name;
    }
    EXPECT_EQ(GridOf(t), Resampled(t.get(), 16, 1)) << c.name;
  }
  // The plain build again finds its own grid.
  const KeptGridCounts before = KeptGrids();
  TransformPtr again = FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb());
  EXPECT_EQ(KeptGrids().hits, before.hits + 1);
  EXPECT_EQ(GridOf(again), plainGrid);
}

// Compensated black points change the grid, so a compensated build never
// takes the grid of the same profiles and intent without them.
TEST_F(KeptGridsTest, CompensatedBlackPointsKeepAGridOfTheirOwn) {
  ICC_REQUIRE_PROFILE(path, "default_cmyk.icc");
  const Bytes cmyk = icctest::ReadFileBytes(path);
  ASSERT_FALSE(cmyk.empty());
  LeakCheck leaks;
  auto create = [&](std::int32_t intent) {
    std::int32_t status = 0;
    return TransformPtr(IccTransformCreateIntent(PF_CMYK_8, PF_RGB_8, 50, intent, 1, nullptr, nullptr, cmyk.data(),
                                                 Rgb().data(), static_cast<std::uint32_t>(cmyk.size()),
                                                 static_cast<std::uint32_t>(Rgb().size()), &status));
  };
  constexpr std::int32_t kCompensated = ICC_INTENT_RELATIVE | ICC_INTENT_BLACK_POINT_COMPENSATION;
  EmptyKeptGrids();
  TransformPtr alone = create(kCompensated);
  ASSERT_TRUE(alone);
  const std::vector<std::uint16_t> compensated = GridOf(alone);
  alone.reset();
  EmptyKeptGrids();
  TransformPtr plain = create(ICC_INTENT_RELATIVE);
  ASSERT_TRUE(plain);
  ASSERT_NE(GridOf(plain), compensated) << "these profiles' black points differ";
  const KeptGridCounts before = KeptGrids();
  TransformPtr t = create(kCompensated);
  ASSERT_TRUE(t);
  EXPECT_EQ(KeptGrids().misses, before.misses + 1);
  EXPECT_EQ(GridOf(t), compensated);
}

// The key is the profile's bytes, wherever they come from.
TEST_F(KeptGridsTest, AFileProfileFindsTheGridOfTheSameBytesInMemory) {
  LeakCheck leaks;
  char dir[512];
  ctkit::platform::TemporaryPath(dir, sizeof dir);
  const std::string path = std::string(dir) + "ctkit-kept-grid-cmyk.icc";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(Cmyk().data(), 1, Cmyk().size(), f);
  std::fclose(f);
  TransformPtr memory = FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb());
  const KeptGridCounts before = KeptGrids();
  std::int32_t status = 0;
  TransformPtr file(IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 1, path.c_str(), nullptr, nullptr, Rgb().data(), 0,
                                       static_cast<std::uint32_t>(Rgb().size()), &status));
  std::remove(path.c_str());
  ASSERT_TRUE(memory && file) << status;
  EXPECT_EQ(KeptGrids().hits, before.hits + 1);
  EXPECT_EQ(GridOf(file), GridOf(memory));
}

TEST_F(KeptGridsTest, BoundedInCountAndBytes) {
  LeakCheck leaks;
  auto create = [&](int k) {
    std::int32_t status = 0;
    return TransformPtr(IccTransformCreateXy(PF_CMYK_8, PF_RGB_8, 0.30 + 0.002 * k, 0.33, 1, nullptr, nullptr,
                                             Cmyk().data(), Rgb().data(), static_cast<std::uint32_t>(Cmyk().size()),
                                             static_cast<std::uint32_t>(Rgb().size()), &status));
  };
  const int builds = static_cast<int>(kMaxKeptGrids) + 4;
  std::size_t each = 0;  // every build here keeps the same amount
  for (int k = 0; k < builds; ++k) {
    ASSERT_TRUE(create(k)) << k;
    const KeptGridCounts kept = KeptGrids();
    if (k == 0) each = kept.bytes;
    EXPECT_LE(kept.grids, kMaxKeptGrids);
    EXPECT_LE(kept.bytes, kMaxKeptBytes);
  }
  ASSERT_GT(each, 16u * 16 * 16 * 16 * 3 * 2);
  EXPECT_EQ(KeptGrids().grids, std::min<std::size_t>(kMaxKeptGrids, kMaxKeptBytes / each));
  EXPECT_EQ(KeptGrids().bytes, KeptGrids().grids * each);
  // The least recently used went first: the last build is kept, the first
  // is sampled again.
  KeptGridCounts before = KeptGrids();
  ASSERT_TRUE(create(builds - 1));
  EXPECT_EQ(KeptGrids().hits, before.hits + 1);
  before = KeptGrids();
  ASSERT_TRUE(create(0));
  EXPECT_EQ(KeptGrids().misses, before.misses + 1);
}

// Builds made once, however many, never push out a build that was taken
// again; among themselves the least recently made go first.
TEST_F(KeptGridsTest, BuildsMadeOnceDoNotPushOutABuildTakenAgain) {
  LeakCheck leaks;
  auto once = [&](int k) {
    std::int32_t status = 0;
    return TransformPtr(IccTransformCreateXy(PF_CMYK_8, PF_RGB_8, 0.30 + 0.002 * k, 0.33, 1, nullptr, nullptr,
                                             Cmyk().data(), Rgb().data(), static_cast<std::uint32_t>(Cmyk().size()),
                                             static_cast<std::uint32_t>(Rgb().size()), &status));
  };
  ASSERT_TRUE(FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb()));
  ASSERT_TRUE(FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb()));
  const int builds = static_cast<int>(kMaxKeptGrids) * 2;
  for (int k = 0; k < builds; ++k) ASSERT_TRUE(once(k)) << k;
  KeptGridCounts before = KeptGrids();
  ASSERT_TRUE(FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb()));
  EXPECT_EQ(KeptGrids().hits, before.hits + 1);
  before = KeptGrids();
  ASSERT_TRUE(once(builds - 1));
  EXPECT_EQ(KeptGrids().hits, before.hits + 1) << "the last made";
  before = KeptGrids();
  ASSERT_TRUE(once(0));
  EXPECT_EQ(KeptGrids().misses, before.misses + 1) << "the first made";
}

// A large table is read once, whatever profile it meets; a build from the
// kept read gives the bytes of a build that kept nothing. Small tables are
// read each time.
TEST_F(KeptGridsTest, ALargeTableIsReadOnceForEveryPartner) {
  LeakCheck leaks;
  const double wide[3][3] = {{0.6097559, 0.2052401, 0.1492240},
                             {0.3111242, 0.6256560, 0.0632197},
                             {0.0194811, 0.0608902, 0.7448387}};
  const Bytes wideRgb = icctest::MatrixProfile(wide, {});
  ASSERT_TRUE(FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb()));
  KeptGridCounts tables = KeptTables();
  EXPECT_EQ(tables.grids, 1u) << "the A2B0 table";
  TransformPtr t = FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), wideRgb);
  ASSERT_TRUE(t);
  EXPECT_EQ(KeptTables().hits, tables.hits + 1);
  EmptyKeptGrids();
  TransformPtr alone = FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), wideRgb);
  ASSERT_TRUE(alone);
  EXPECT_EQ(GridOf(t), GridOf(alone));
  EXPECT_EQ(NodeByNode(t.get(), 16), GridOf(alone));
  // The Lab profile's tables are a few hundred bytes.
  const Bytes lab = BuiltinBytes(ICC_PROFILE_LAB);
  tables = KeptTables();
  for (int k = 0; k < 2; ++k) ASSERT_TRUE(FromBlocks(PF_LAB_8, PF_RGB_8, lab, Rgb(), k == 0 ? 50 : 65));
  EXPECT_EQ(KeptTables().grids, tables.grids);
  EXPECT_EQ(KeptTables().hits, tables.hits);
}

// Threads building the same transforms at once all get the grid sampled
// on one thread.
TEST_F(KeptGridsTest, BuildsOnManyThreadsAtOnce) {
  LeakCheck leaks;
  std::vector<std::uint16_t> expected[2];
  for (int k = 0; k < 2; ++k) {
    TransformPtr t = FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb(), k == 0 ? 50 : 65);
    ASSERT_TRUE(t);
    expected[k] = Resampled(t.get(), 16, 1);
  }
  EmptyKeptGrids();
  constexpr int kThreads = 8;
  ctkit::test::Rendezvous start(kThreads);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      start.ArriveAndWait();
      for (int round = 0; round < 4; ++round) {
        const int k = (n + round) % 2;
        TransformPtr t = FromBlocks(PF_CMYK_8, PF_RGB_8, Cmyk(), Rgb(), k == 0 ? 50 : 65);
        if (!t || GridOf(t) != expected[k]) ++wrong[n];
        if (n == 0 && round == 1) EmptyKeptGrids();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int n = 0; n < kThreads; ++n) EXPECT_EQ(wrong[n], 0) << "thread " << n;
  EXPECT_LE(KeptGrids().grids, 2u);
}

}  // namespace
