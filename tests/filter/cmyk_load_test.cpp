// Loading four-separation files: what the engine is asked and handed, what
// the host receives, and every failure path.
#include <cstring>
#include <numeric>

#include <gtest/gtest.h>

#include "builtin_profiles.h"
#include "ctkit/icc.h"
#include "filter/cmyk_load.h"
#include "filter/ct_fixture.h"
#include "platform/platform.h"

namespace ctkit::test {
namespace {

CtHeader CmykHeader(int width, int height) {
  CtHeader h;
  h.separations = 4;
  h.mask[1] = 15;
  h.pixelsPerLine = CountField(width);
  h.lines = CountField(height);
  return h;
}

// What the recording engine saw.
struct Recorded {
  int creates = 0, runs = 0, releases = 0;
  ColorSpaceId source = -1, destination = -1;
  ConversionParams params{};
  WhitePoint white{};
  CmykOptions options{};
  std::vector<std::vector<std::uint8_t>> sources;
  std::int32_t width = 0, rows = 0, sourceAlignment = -1, destinationAlignment = -1;
  std::int32_t createStatus = 1;
  int failRun = -1;  // the run (from 0) that fails with -13
  bool releasedTheCreatedHandle = false;
};
Recorded* gRecorded = nullptr;
ConversionHandle* const kFakeHandle = reinterpret_cast<ConversionHandle*>(0x4711);

std::int32_t RecordCreate(ConversionHandle** handle, ColorSpaceId source, ColorSpaceId destination,
                          const ConversionParams* params) {
  Recorded& r = *gRecorded;
  ++r.creates;
  r.source = source;
  r.destination = destination;
  r.params = *params;
  if (params->whitePoint != nullptr) r.white = *params->whitePoint;
  if (params->cmykOptions != nullptr) r.options = *params->cmykOptions;
  if (r.createStatus == 1) *handle = kFakeHandle;
  return r.createStatus;
}

// Writes byte 3k + c = k + 10 c into the row, so the delivery can be checked.
std::int32_t RecordRun(const ConversionHandle* handle, const void* source, void* destination,
                       std::int32_t width, std::int32_t rows, std::int32_t sa, std::int32_t da) {
  Recorded& r = *gRecorded;
  if (handle != kFakeHandle) std::abort();
  const auto* s = static_cast<const std::uint8_t*>(source);
  r.sources.emplace_back(s, s + 4 * width);
  r.width = width;
  r.rows = rows;
  r.sourceAlignment = sa;
  r.destinationAlignment = da;
  auto* d = static_cast<std::uint8_t*>(destination);
  for (int k = 0; k < width; ++k) {
    for (int c = 0; c < 3; ++c) d[3 * k + c] = static_cast<std::uint8_t>(k + 10 * c + r.runs);
  }
  return r.runs++ == r.failRun ? -13 : 1;
}

std::int32_t RecordRelease(ConversionHandle* handle) {
  ++gRecorded->releases;
  gRecorded->releasedTheCreatedHandle = handle == kFakeHandle;
  return 1;
}

const filter::CmykEngine kRecordingEngine{RecordCreate, RecordRun, RecordRelease};

class CmykLoadTest : public LeakCheckedTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(builtin::RegisterBuiltinProfiles(), 1);
    // The engine's one-time state and this thread's mark exist from here.
    ConversionHandle* h = nullptr;
    ASSERT_EQ(ConversionCreate(&h, CS_CMYK, CS_BGR, nullptr), 1);
    ASSERT_EQ(ConversionRelease(h), 1);
    LeakCheckedTest::SetUp();
  }
  void TearDown() override {
    filter::SetCmykEngine(nullptr);
    gRecorded = nullptr;
    LeakCheckedTest::TearDown();
  }
  void Record(Recorded& r) {
    gRecorded = &r;
    filter::SetCmykEngine(&kRecordingEngine);
  }
  std::string Write(const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.Path("in.ct");
    WriteBytes(path, bytes);
    return path;
  }
};

TEST_F(CmykLoadTest, OneLineIsOneRunAndOneRowWithFlags15) {
  Recorded r;
  Record(r);
  const int w = 3;
  // C, M, Y, K runs of the one line.
  const std::vector<std::uint8_t> runs = {0, 1, 2, 100, 101, 102, 200, 201, 202, 250, 251, 255};
  const LoadResult loaded = Load(Write(CtFile(CmykHeader(w, 1), 4, w, 1, runs, false)));
  ASSERT_EQ(loaded.status, 1);
  EXPECT_EQ(r.creates, 1);
  EXPECT_EQ(r.source, CS_CMYK);
  EXPECT_EQ(r.destination, CS_BGR);
  EXPECT_EQ(r.params.size, 820);
  EXPECT_EQ(r.params.activeMethod, 2);
  EXPECT_EQ(r.params.enabledMethods, 2);
  EXPECT_EQ(r.params.tableConfirm, 8);
  EXPECT_EQ(r.params.sourceProfileMemory, nullptr);
  EXPECT_EQ(r.params.destinationProfileMemory, nullptr);
  EXPECT_EQ(r.params.yuvLayout, nullptr);
  EXPECT_EQ(r.params.labOptions, nullptr);
  EXPECT_EQ(r.params.sourceProfileName[0], '\0');
  EXPECT_EQ(r.params.tableFileName[0], '\0');
  EXPECT_EQ(r.white.code, 50);
  EXPECT_EQ(r.white.reserved, 0);
  EXPECT_EQ(r.white.x, 0.0);
  EXPECT_EQ(r.white.y, 0.0);
  EXPECT_EQ(r.options.size, 12);
  EXPECT_EQ(r.options.BlackRatio, 250);
  EXPECT_EQ(r.options.reserved, 1);

  ASSERT_EQ(r.runs, 1);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.rows, 1);
  EXPECT_EQ(r.sourceAlignment, 0);
  EXPECT_EQ(r.destinationAlignment, 0);
  // Each ink in its own place: 255 minus the stored C, M, Y, K.
  EXPECT_EQ(r.sources[0], (std::vector<std::uint8_t>{255, 155, 55, 5, 254, 154, 54, 4, 253, 153, 53, 0}));
  ASSERT_EQ(loaded.rows.size(), 1u);
  EXPECT_EQ(loaded.rows[0].flags, 15);
  EXPECT_EQ(loaded.rows[0].bytes, (std::vector<std::uint8_t>{0, 10, 20, 1, 11, 21, 2, 12, 22}));
  EXPECT_EQ(loaded.bitmap.bitsPerPixel, 24);
  EXPECT_EQ(r.releases, 1);
  EXPECT_TRUE(r.releasedTheCreatedHandle);
}

TEST_F(CmykLoadTest, NoInkReachesTheEngineAsZeros) {
  Recorded r;
  Record(r);
  const int w = 5, h = 3;
  for (bool pad : {false, true}) {
    r = Recorded{};
    const std::vector<std::uint8_t> runs(4 * w * h, 255);
    const LoadResult loaded = Load(Write(CtFile(CmykHeader(w, h), 4, w, h, runs, pad)));
    ASSERT_EQ(loaded.status, 1);
    ASSERT_EQ(r.runs, h);
    for (const auto& source : r.sources) EXPECT_EQ(source, std::vector<std::uint8_t>(4 * w, 0));
    ASSERT_EQ(loaded.rows.size(), 3u);
    EXPECT_EQ(loaded.rows[0].flags, 7);
    EXPECT_EQ(loaded.rows[1].flags, 3);
    EXPECT_EQ(loaded.rows[2].flags, 11);
    EXPECT_EQ(loaded.rows[2].bytes[0], 2);  // the third run's bytes
    EXPECT_EQ(r.releases, 1);
  }
}

TEST_F(CmykLoadTest, EngineFailuresArePassedOnUnchanged) {
  Recorded r;
  Record(r);
  const std::string path = Write(CtFile(CmykHeader(2, 3), 4, 2, 3, std::vector<std::uint8_t>(24, 9), false));
  for (std::int32_t status : {-786, 1814, 0}) {
    r = Recorded{};
    r.createStatus = status;
    const LoadResult loaded = Load(path);
    EXPECT_EQ(loaded.status, status);
    EXPECT_TRUE(loaded.rows.empty());
    EXPECT_EQ(r.runs, 0);
    EXPECT_EQ(r.releases, 0);
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
  }
  // A run that fails on the second line: one row delivered, then the end.
  r = Recorded{};
  r.failRun = 1;
  const LoadResult loaded = Load(path);
  EXPECT_EQ(loaded.status, -13);
  EXPECT_EQ(loaded.rows.size(), 1u);
  EXPECT_EQ(r.releases, 1);
}

// B, G, R of the built-in profiles for C, M, Y, K pixels.
std::vector<std::uint8_t> Reference(const std::vector<std::uint8_t>& cmyk, int pixels) {
  std::int32_t status = 0;
  IccTransform* t = IccTransformCreate(PF_CMYK_8, PF_BGR_8, 50, 0, nullptr, nullptr, nullptr,
                                       nullptr, 0, 0, &status);
  EXPECT_EQ(status, 1);
  std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(pixels));
  IccTransformRun(t, cmyk.data(), out.data(), pixels);
  IccTransformRelease(t);
  return out;
}

TEST_F(CmykLoadTest, LinesConvertThroughTheBuiltInProfiles) {
  const int w = 7, h = 3;
  std::vector<std::uint8_t> runs(4 * w * h);
  std::iota(runs.begin(), runs.end(), std::uint8_t{3});
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<std::uint8_t>(runs[i] * 37);
  for (bool pad : {false, true}) {
    const LoadResult loaded = Load(Write(CtFile(CmykHeader(w, h), 4, w, h, runs, pad)));
    ASSERT_EQ(loaded.status, 1);
    ASSERT_EQ(loaded.rows.size(), static_cast<std::size_t>(h));
    for (int line = 0; line < h; ++line) {
      std::vector<std::uint8_t> cmyk;
      const std::uint8_t* at = runs.data() + 4 * w * line;
      for (int k = 0; k < w; ++k) {
        for (int s = 0; s < 4; ++s) cmyk.push_back(static_cast<std::uint8_t>(255 - at[s * w + k]));
      }
      EXPECT_EQ(loaded.rows[line].bytes, Reference(cmyk, w)) << line << " " << pad;
    }
  }
}

TEST_F(CmykLoadTest, EachInkKeepsItsOwnColour) {
  // One pixel per line: full cyan, full yellow (stored as the complement).
  const std::vector<std::uint8_t> runs = {0, 255, 255, 255, 255, 255, 0, 255};
  const LoadResult loaded = Load(Write(CtFile(CmykHeader(1, 2), 4, 1, 2, runs, false)));
  ASSERT_EQ(loaded.status, 1);
  ASSERT_EQ(loaded.rows.size(), 2u);
  const auto& cyan = loaded.rows[0].bytes;    // B, G, R
  const auto& yellow = loaded.rows[1].bytes;
  EXPECT_GT(cyan[0], cyan[2] + 60);
  EXPECT_GT(yellow[2], yellow[0] + 60);
  EXPECT_GT(yellow[1], cyan[2]);
}

TEST_F(CmykLoadTest, WithoutProfileResourcesNoRowAndTheSystemNumber) {
  platform::ClearResources();
  const LoadResult loaded = Load(Write(CtFile(CmykHeader(2, 2), 4, 2, 2, std::vector<std::uint8_t>(16, 1), false)));
  EXPECT_EQ(loaded.status, 1813);
  EXPECT_TRUE(loaded.rows.empty());
  // Only the RGB profile: the CMYK one's identifier is not found.
  ASSERT_EQ(IccRegisterBuiltinProfile(105, builtin::kBuiltinProfiles[0].data, builtin::kBuiltinProfiles[0].size), 1);
  const LoadResult half = Load(dir_.Path("in.ct"));
  EXPECT_EQ(half.status, 1814);
  EXPECT_TRUE(half.rows.empty());
  ASSERT_EQ(builtin::RegisterBuiltinProfiles(), 1);
}

TEST_F(CmykLoadTest, EveryAllocationFailureFreesEverything) {
  const std::string path = Write(CtFile(CmykHeader(3, 2), 4, 3, 2, std::vector<std::uint8_t>(24, 77), false));
  int failures = 0;
  for (int n = 1; n < 400; ++n) {
    HostDiagFailAllocation(n);
    const LoadResult r = Load(path);
    HostDiagFailAllocation(0);
    if (r.status == 1) {
      EXPECT_EQ(r.rows.size(), 2u);
      break;
    }
    ++failures;
    EXPECT_TRUE(r.status == -1 || r.status == -3 || r.status == -787 || r.status == -788)
        << n << ": " << r.status;
    EXPECT_TRUE(r.rows.empty()) << n;
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_) << n;
  }
  EXPECT_GT(failures, 9);  // six buffers, two records, the conversion, the read block
}

}  // namespace
}  // namespace ctkit::test
