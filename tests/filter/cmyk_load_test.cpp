// Loading four-separation files: what the engine is asked and handed, what
// the host receives, and every failure path.
#include <atomic>
#include <climits>
#include <chrono>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "builtin_profiles.h"
#include "color/icc/kept_grids.h"
#include "color/icc/profile_resources.h"
#include "ctkit/icc.h"
#include "ctkit/load_threads.h"
#include "filter/cmyk_load.h"
#include "filter/ct_fixture.h"
#include "filter/failing_new.h"
#include "filter/line_workers.h"
#include "host_diagnostics.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "runtime/resources.h"
#include "support/rendezvous.h"

namespace ctkit::test {
namespace {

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
    ASSERT_NO_FATAL_FAILURE(PrepareCmykLoads());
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
  const LoadResult loaded = Load(Write(CtFileBytes(CtHeaderFor(4, w, 1), 4, w, 1, runs, false)));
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
    const LoadResult loaded = Load(Write(CtFileBytes(CtHeaderFor(4, w, h), 4, w, h, runs, pad)));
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
  const std::string path = Write(CtFileBytes(CtHeaderFor(4, 2, 3), 4, 2, 3, std::vector<std::uint8_t>(24, 9), false));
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
    const LoadResult loaded = Load(Write(CtFileBytes(CtHeaderFor(4, w, h), 4, w, h, runs, pad)));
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

// A small image loads on the calling thread a batch of lines at a time; the
// rows are those of each line converted on its own, across batch ends and in
// files cut short inside a batch (a run cut short keeps the line before's
// bytes of that separation, zeros before the first line).
TEST_F(CmykLoadTest, SmallImagesDeliverEachLineAsConvertedAlone) {
  const int w = 1000, h = 50;  // several batches, too few pixels for workers
  std::vector<std::uint8_t> runs(4 * w * h);
  std::mt19937 random(11);
  for (auto& b : runs) b = static_cast<std::uint8_t>(random());
  for (std::size_t keep : {runs.size(), std::size_t{4 * w * 20 + 2 * w + 333}, std::size_t{4 * w * 33}}) {
    SCOPED_TRACE(keep);
    std::vector<std::uint8_t> file = CtFileBytes(CtHeaderFor(4, w, h), 4, w, h, runs, false);
    file.resize(file.size() - runs.size() + keep);
    const LoadResult loaded = Load(Write(file));
    ASSERT_EQ(loaded.status, 1);
    ASSERT_EQ(loaded.rows.size(), static_cast<std::size_t>(h));
    std::vector<std::uint8_t> separation[4];
    for (auto& run : separation) run.assign(w, 0);
    for (int line = 0; line < h; ++line) {
      for (int s = 0; s < 4; ++s) {
        const std::size_t start = (4 * static_cast<std::size_t>(line) + s) * w;
        for (std::size_t k = 0; k < static_cast<std::size_t>(w) && start + k < keep; ++k) {
          separation[s][k] = runs[start + k];
        }
      }
      std::vector<std::uint8_t> cmyk;
      for (int k = 0; k < w; ++k) {
        for (int s = 0; s < 4; ++s) cmyk.push_back(static_cast<std::uint8_t>(255 - separation[s][k]));
      }
      ASSERT_EQ(loaded.rows[line].bytes, Reference(cmyk, w)) << line;
      EXPECT_EQ(loaded.rows[line].index, line);
    }
  }
  EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
}

TEST_F(CmykLoadTest, EachInkKeepsItsOwnColour) {
  // One pixel per line: full cyan, full yellow (stored as the complement).
  const std::vector<std::uint8_t> runs = {0, 255, 255, 255, 255, 255, 0, 255};
  const LoadResult loaded = Load(Write(CtFileBytes(CtHeaderFor(4, 1, 2), 4, 1, 2, runs, false)));
  ASSERT_EQ(loaded.status, 1);
  ASSERT_EQ(loaded.rows.size(), 2u);
  const auto& cyan = loaded.rows[0].bytes;    // B, G, R
  const auto& yellow = loaded.rows[1].bytes;
  EXPECT_GT(cyan[0], cyan[2] + 60);
  EXPECT_GT(yellow[2], yellow[0] + 60);
  EXPECT_GT(yellow[1], cyan[2]);
}

TEST_F(CmykLoadTest, WithoutProfileResourcesNoRowAndTheSystemNumber) {
  runtime::ClearResources();
  icc::SetLibraryProfileFallback(false);
  const LoadResult loaded = Load(Write(CtFileBytes(CtHeaderFor(4, 2, 2), 4, 2, 2, std::vector<std::uint8_t>(16, 1), false)));
  EXPECT_EQ(loaded.status, 1813);
  EXPECT_TRUE(loaded.rows.empty());
  // Only the RGB profile: the CMYK one's identifier is not found.
  ASSERT_EQ(IccRegisterBuiltinProfile(105, builtin::kBuiltinProfiles[0].data, builtin::kBuiltinProfiles[0].size), 1);
  const LoadResult half = Load(dir_.Path("in.ct"));
  EXPECT_EQ(half.status, 1814);
  EXPECT_TRUE(half.rows.empty());
  icc::SetLibraryProfileFallback(true);
  ASSERT_EQ(builtin::RegisterBuiltinProfiles(), 1);
}

// A host that registers no profiles gets the ones built into the library,
// the same bytes a registering host gets; one it registers itself wins.
// Only where executables carry no resources: on Windows the profiles come
// from the host's executable and nothing else stands in for them.
#if !defined(_WIN32)
TEST_F(CmykLoadTest, WithoutRegisteredProfilesTheBuiltInOnesServe) {
  std::vector<std::uint8_t> runs(4 * 5 * 3);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string path = Write(CtFileBytes(CtHeaderFor(4, 5, 3), 4, 5, 3, runs, false));
  const LoadResult registered = Load(path);
  ASSERT_EQ(registered.status, 1);
  runtime::ClearResources();
  const LoadResult fallback = Load(path);
  ASSERT_EQ(fallback.status, 1);
  ASSERT_EQ(fallback.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(fallback.rows[i].bytes, registered.rows[i].bytes);
  // The built-in RGB profile registered as the CMYK one cannot serve for CMYK.
  ASSERT_EQ(IccRegisterBuiltinProfile(107, builtin::kBuiltinProfiles[0].data, builtin::kBuiltinProfiles[0].size), 1);
  EXPECT_NE(Load(path).status, 1);
  ASSERT_EQ(builtin::RegisterBuiltinProfiles(), 1);
}
#endif

TEST_F(CmykLoadTest, EveryAllocationFailureFreesEverything) {
  const std::string path = Write(CtFileBytes(CtHeaderFor(4, 3, 2), 4, 3, 2, std::vector<std::uint8_t>(24, 77), false));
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

// ---- Large images: batches of lines converted on several threads ------------

// The module's engine, recording which threads ran lines and failing the
// line whose number its first two pixels carry when asked to.
struct ThreadRecord {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  int failLine = -1;
  // Whether the loading thread, on its first line, waits until a worker has
  // run one: on a busy machine the workers may otherwise get no processor
  // before the loading thread has converted every line itself.
  bool awaitWorker = false;
  std::thread::id loader = std::this_thread::get_id();
  std::atomic<bool> workerRan{false};
  // Whether the conversion was created with helpers lent to its creation.
  bool createdWithHelpers = false;
  // Threads another load holds, given back on the loading thread's first line.
  std::optional<filter::LentThreads>* giveBack = nullptr;
  // Once fewer than this many threads are free (the load took some), the
  // loading thread waits until a worker has run a line.
  int awaitWorkerBelowFree = -1;
};
ThreadRecord* gThreads = nullptr;

// Whether fltLoad has processors to spare for workers here, by the module's
// own measure; without them it loads line by line on the calling thread.
bool ModuleStartsWorkers() { return filter::SpareThreads(1) > 0; }

std::int32_t ThreadRecordingRun(const ConversionHandle* handle, const void* source, void* destination,
                                std::int32_t width, std::int32_t rows, std::int32_t sa, std::int32_t da) {
  const bool onLoader = std::this_thread::get_id() == gThreads->loader;
  {
    std::lock_guard lock(gThreads->mutex);
    gThreads->threads.insert(std::this_thread::get_id());
  }
  if (onLoader && gThreads->giveBack != nullptr) {
    gThreads->giveBack->reset();
    gThreads->giveBack = nullptr;
  }
  if (!onLoader) {
    gThreads->workerRan.store(true);
  } else if (gThreads->awaitWorker || filter::LentThreads::Free() < gThreads->awaitWorkerBelowFree) {
    // Other read lines are there for the workers to take meanwhile.
    WaitUntil([] { return gThreads->workerRan.load(); });
  }
  const auto* s = static_cast<const std::uint8_t*>(source);
  const int line = (255 - s[0]) + 256 * (255 - s[4]);
  if (line == gThreads->failLine) return -13;
  return ConversionRun(handle, source, destination, width, rows, sa, da);
}

std::int32_t ThreadRecordingCreate(ConversionHandle** handle, ColorSpaceId source, ColorSpaceId destination,
                                   const ConversionParams* params) {
  gThreads->createdWithHelpers = ctkit::platform::LentHelpers() != nullptr;
  return ConversionCreate(handle, source, destination, params);
}

const filter::CmykEngine kThreadRecordingEngine{ThreadRecordingCreate, ThreadRecordingRun, ConversionRelease, true};
// The module's engine without the promise that runs may share a handle, so
// loads go line by line: the reference of the batches.
const filter::CmykEngine kLineByLineEngine{ConversionCreate, ConversionRun, ConversionRelease, false};

constexpr int kBigWidth = 1000, kBigLines = 300;  // several batches of lines

// Random runs, with each line's number in the C bytes of its first two pixels.
std::vector<std::uint8_t> BigRuns() {
  std::vector<std::uint8_t> runs(4 * kBigWidth * kBigLines);
  std::mt19937 random(7);
  for (auto& b : runs) b = static_cast<std::uint8_t>(random());
  for (int line = 0; line < kBigLines; ++line) {
    runs[4 * kBigWidth * line] = static_cast<std::uint8_t>(line & 255);
    runs[4 * kBigWidth * line + 1] = static_cast<std::uint8_t>(line >> 8);
  }
  return runs;
}

// Loads `path` through the thread-recording engine.
LoadResult LoadRecordingThreads(const std::string& path, ThreadRecord& threads) {
  gThreads = &threads;
  filter::SetCmykEngine(&kThreadRecordingEngine);
  LoadResult loaded = Load(path);
  filter::SetCmykEngine(nullptr);
  gThreads = nullptr;
  return loaded;
}

LoadResult LoadLineByLine(const std::string& path) {
  filter::SetCmykEngine(&kLineByLineEngine);
  LoadResult result = Load(path);
  filter::SetCmykEngine(nullptr);
  return result;
}

void ExpectSameRows(const LoadResult& got, const LoadResult& want, std::size_t count) {
  ASSERT_EQ(got.rows.size(), count);
  ASSERT_LE(count, want.rows.size());
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(got.rows[i].bytes, want.rows[i].bytes) << i;
    EXPECT_EQ(got.rows[i].flags, want.rows[i].flags) << i;
    EXPECT_EQ(got.rows[i].index, want.rows[i].index) << i;
  }
}

TEST_F(CmykLoadTest, BatchesDeliverWhatLineByLineGives) {
  const std::vector<std::uint8_t> runs = BigRuns();
  struct Case {
    bool pad;
    std::size_t keep;  // bytes of pixel data kept; the rest cut off
  } cases[] = {
      {false, runs.size()},
      {true, runs.size() + 4 * kBigLines},
      {false, runs.size() / 2 + 1234},  // ends inside a run of a later batch
      {true, 4 * (kBigWidth + 1) * 140 + 2 * (kBigWidth + 1) + 17},
      {false, 4 * kBigWidth},  // only the first line
      {false, 4 * kBigWidth * 57 + 5},  // ends just inside a piece of lines read at once
  };
  // Each file loaded twice: with the conversion's grid sampled during the
  // load (on the workers, the first lines read meanwhile), and with the
  // build the first load kept.
  auto check = [&](const Case& c, bool sampled) {
    SCOPED_TRACE(c.keep);
    SCOPED_TRACE(sampled ? "grid sampled during the load" : "build kept");
    std::vector<std::uint8_t> file = CtFileBytes(CtHeaderFor(4, kBigWidth, kBigLines), 4, kBigWidth, kBigLines, runs, c.pad);
    file.resize(file.size() - (4 * kBigWidth * kBigLines + (c.pad ? 4 * kBigLines : 0)) + c.keep);
    const std::string path = Write(file);
    ThreadRecord threads;
    threads.awaitWorker = ModuleStartsWorkers();
    if (sampled) icc::EmptyKeptGrids();
    const LoadResult batches = LoadRecordingThreads(path, threads);
    const LoadResult lines = LoadLineByLine(path);
    ASSERT_EQ(lines.status, 1);
    EXPECT_EQ(batches.status, 1);
    ExpectSameRows(batches, lines, kBigLines);
    if (ModuleStartsWorkers()) {
      EXPECT_GT(threads.threads.size(), 1u);
      EXPECT_TRUE(threads.createdWithHelpers);
    } else {
      // No processor to spare: the calling thread converts every line.
      EXPECT_EQ(threads.threads, std::set<std::thread::id>{threads.loader});
    }
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
  };
  for (const Case& c : cases) {
    check(c, true);
    check(c, false);
  }
}

// Loads on the calling thread alone, whether the host caps the threads at
// 0 or other loads hold every thread the process may lend, deliver what
// loads with threads deliver.
TEST_F(CmykLoadTest, WithoutThreadsToSpareLinesLoadOnTheCallingThread) {
  const std::string path = Write(CtFileBytes(CtHeaderFor(4, kBigWidth, kBigLines), 4, kBigWidth, kBigLines, BigRuns(), false));
  const LoadResult reference = Load(path);
  ASSERT_EQ(reference.status, 1);
  auto loadAlone = [&](const char* why) {
    SCOPED_TRACE(why);
    ThreadRecord threads;
    const LoadResult loaded = LoadRecordingThreads(path, threads);
    EXPECT_EQ(loaded.status, 1);
    ExpectSameRows(loaded, reference, kBigLines);
    EXPECT_EQ(threads.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  };
  ASSERT_EQ(fltSetLoadThreads(0), 1);
  loadAlone("capped at 0");
  EXPECT_EQ(fltSetLoadThreads(-1), -13);
  loadAlone("a negative cap leaves 0");
  ASSERT_EQ(fltSetLoadThreads(7), 1);
  {
    const filter::LentThreads elsewhere(INT_MAX);
    loadAlone("every thread lent to another load");
  }
  if (ModuleStartsWorkers()) {
    ThreadRecord threads;
    threads.awaitWorker = true;
    const LoadResult loaded = LoadRecordingThreads(path, threads);
    ExpectSameRows(loaded, reference, kBigLines);
    EXPECT_GT(threads.threads.size(), 1u);  // given back, the threads serve again
  }
  EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
}

// A load that began while another held every thread the process may lend
// takes them once they are given back, and delivers what a load line by
// line delivers; at its end it gives back all it took.
TEST_F(CmykLoadTest, ThreadsGivenBackJoinALoadUnderWay) {
  if (!ModuleStartsWorkers()) GTEST_SKIP() << "no processor to spare";
  const std::string path = Write(CtFileBytes(CtHeaderFor(4, kBigWidth, kBigLines), 4, kBigWidth, kBigLines, BigRuns(), false));
  const LoadResult reference = LoadLineByLine(path);
  ASSERT_EQ(reference.status, 1);
  const int free = filter::LentThreads::Free();
  std::optional<filter::LentThreads> elsewhere(std::in_place, INT_MAX);
  ASSERT_EQ(filter::LentThreads::Free(), 0);
  ThreadRecord threads;
  threads.giveBack = &elsewhere;
  threads.awaitWorkerBelowFree = free;
  const LoadResult loaded = LoadRecordingThreads(path, threads);
  EXPECT_EQ(loaded.status, 1);
  ExpectSameRows(loaded, reference, kBigLines);
  EXPECT_GT(threads.threads.size(), 1u);
  EXPECT_EQ(filter::LentThreads::Free(), free);
  EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
}

TEST_F(CmykLoadTest, ABatchStopsAtItsFailingLine) {
  const std::string path = Write(CtFileBytes(CtHeaderFor(4, kBigWidth, kBigLines), 4, kBigWidth, kBigLines, BigRuns(), false));
  const LoadResult lines = LoadLineByLine(path);
  for (int failLine : {0, 1, 140, kBigLines - 1}) {
    SCOPED_TRACE(failLine);
    ThreadRecord threads;
    threads.failLine = failLine;
    const LoadResult loaded = LoadRecordingThreads(path, threads);
    EXPECT_EQ(loaded.status, -13);
    ExpectSameRows(loaded, lines, static_cast<std::size_t>(failLine));
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
  }
}

// A host that takes its time over each row: the rows still arrive in order,
// on the loading thread, with the bytes line-by-line loading gives, while
// later lines convert on the workers during the callbacks (reading,
// converting and delivering overlap) but never more than a few batches
// ahead of the row being delivered.
//
// The overlap is shown by a rendezvous rather than by a callback that is
// slow enough: until the first overlap is seen, a worker holds any line but
// the first until a callback runs, the first callback waits until a worker
// converts during it, and the loading thread, should it take a later line
// itself while a worker has line 0, first lets line 0 finish, so it
// converts at most one line before the first callback. Every wait is
// bounded and needs only the first line, which nobody holds back.
struct SlowHost {
  std::thread::id loader = std::this_thread::get_id();
  std::vector<LoadedRow> rows;
  bool onLoader = true;
  std::atomic<int> delivering{-1};  // the row whose callback runs, or -1
  std::atomic<int> convertedDuringCallbacks{0};
  std::atomic<int> furthestAhead{0};  // most lines converted past the row in hand
  std::atomic<bool> firstLineDone{false};
  std::atomic<bool> workerRan{false};
  bool Overlapped() const { return convertedDuringCallbacks.load() > 0; }
};
SlowHost* gSlowHost = nullptr;

std::int32_t OverlapRecordingRun(const ConversionHandle* handle, const void* source, void* destination,
                                 std::int32_t width, std::int32_t rows, std::int32_t sa, std::int32_t da) {
  SlowHost& host = *gSlowHost;
  const auto* s = static_cast<const std::uint8_t*>(source);
  const int line = (255 - s[0]) + 256 * (255 - s[4]);
  const bool onLoader = std::this_thread::get_id() == host.loader;
  if (!onLoader) host.workerRan.store(true);
  if (line > 0 && !host.Overlapped()) {
    if (onLoader) {
      WaitUntil([&] { return host.firstLineDone.load(); });
    } else {
      WaitUntil([&] { return host.delivering.load() >= 0 || host.Overlapped(); });
    }
  }
  if (const int row = host.delivering.load(); row >= 0) {
    ++gSlowHost->convertedDuringCallbacks;
    int seen = gSlowHost->furthestAhead.load();
    while (line - row > seen && !gSlowHost->furthestAhead.compare_exchange_weak(seen, line - row)) {
    }
  }
  const std::int32_t status = ConversionRun(handle, source, destination, width, rows, sa, da);
  if (line == 0) host.firstLineDone.store(true);
  return status;
}

const filter::CmykEngine kOverlapRecordingEngine{ConversionCreate, OverlapRecordingRun, ConversionRelease, true};

TEST_F(CmykLoadTest, ASlowHostGetsRowsInOrderWhileLaterLinesConvert) {
  const std::string path = Write(CtFileBytes(CtHeaderFor(4, kBigWidth, kBigLines), 4, kBigWidth, kBigLines, BigRuns(), false));
  const LoadResult lines = LoadLineByLine(path);
  SlowHost host;
  gSlowHost = &host;
  filter::SetCmykEngine(&kOverlapRecordingEngine);
  HostBitmap bitmap{};
  bitmap.size = sizeof(HostBitmap);
  FltLoadRecord record{};
  record.fileName = path.c_str();
  record.bitmap = &bitmap;
  record.hostContext = &host;
  record.rowCallback = [](void* context, HostBitmap*, const std::uint8_t* row, std::int32_t flags, std::int32_t index,
                          std::int32_t, std::intptr_t) -> std::int32_t {
    auto& h = *static_cast<SlowHost*>(context);
    h.delivering.store(index);
    h.onLoader = h.onLoader && std::this_thread::get_id() == h.loader;
    h.rows.push_back({std::vector<std::uint8_t>(row, row + 3 * kBigWidth), flags, index, 1});
    if (index == 0 && ModuleStartsWorkers()) WaitUntil([&] { return h.Overlapped(); });
    h.delivering.store(-1);
    return 0;
  };
  const std::int32_t status = fltLoad(&record);
  filter::SetCmykEngine(nullptr);
  gSlowHost = nullptr;
  ASSERT_EQ(status, 1);
  EXPECT_TRUE(host.onLoader);
  ExpectSameRows(LoadResult{status, bitmap, host.rows}, lines, kBigLines);
  if (ModuleStartsWorkers()) {
    EXPECT_GT(host.convertedDuringCallbacks.load(), 0);
    EXPECT_LT(host.furthestAhead.load(), kBigLines / 2);
  } else {
    // No processor to spare: line by line, nothing converts during a callback.
    EXPECT_FALSE(host.workerRan.load());
    EXPECT_EQ(host.convertedDuringCallbacks.load(), 0);
  }
  EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
}

// A host that reads past the 3 × width bytes of a row (up to the 5 × width
// bytes of the line-by-line row buffer) sees zeros there in batches too.
TEST_F(CmykLoadTest, BatchRowsHaveTheRoomOfALineBuffer) {
  const std::string path = Write(CtFileBytes(CtHeaderFor(4, kBigWidth, kBigLines), 4, kBigWidth, kBigLines, BigRuns(), false));
  struct Tail {
    int rows = 0;
    bool zero = true;
  } tail;
  HostBitmap bitmap{};
  bitmap.size = sizeof(HostBitmap);
  FltLoadRecord record{};
  record.fileName = path.c_str();
  record.bitmap = &bitmap;
  record.hostContext = &tail;
  record.rowCallback = [](void* context, HostBitmap*, const std::uint8_t* row, std::int32_t, std::int32_t,
                          std::int32_t, std::intptr_t) -> std::int32_t {
    auto& t = *static_cast<Tail*>(context);
    ++t.rows;
    for (int i = 3 * kBigWidth; i < 5 * kBigWidth; ++i) t.zero = t.zero && row[i] == 0;
    return 0;
  };
  ASSERT_EQ(fltLoad(&record), 1);
  EXPECT_EQ(tail.rows, kBigLines);
  EXPECT_TRUE(tail.zero);
}

// Every allocation of a load in batches, failed in turn: a failure before the
// conversion exists ends the load with nothing delivered; the batches' own
// buffers falling short send the load line by line, with the same rows.
TEST_F(CmykLoadTest, EveryAllocationFailureOfABatchLoadFreesEverything) {
  const std::string path = Write(CtFileBytes(CtHeaderFor(4, kBigWidth, kBigLines), 4, kBigWidth, kBigLines, BigRuns(), false));
  const LoadResult lines = LoadLineByLine(path);
  const std::int64_t before = HostDiagAllocationCount();
  ASSERT_EQ(Load(path).status, 1);
  const std::int64_t allocations = HostDiagAllocationCount() - before;
  int fellBack = 0;
  for (std::int64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    HostDiagFailAllocation(n);
    const LoadResult r = Load(path);
    HostDiagFailAllocation(0);
    if (r.status == 1) {
      ++fellBack;
      ExpectSameRows(r, lines, kBigLines);
    } else {
      EXPECT_TRUE(r.status == -1 || r.status == -3 || r.status == -787 || r.status == -788) << r.status;
      EXPECT_TRUE(r.rows.empty());
    }
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
  }
  EXPECT_GE(fellBack, 4);  // the four buffers of the batches
}

// operator new failing on the loading thread at each of its allocations in
// turn: no exception leaves fltLoad; the load either delivers every row (the
// workers it could not have leave the lines to the caller) or fails before
// delivering any, and frees everything either way.
TEST_F(CmykLoadTest, AFailingOperatorNewNeverEscapesFltLoad) {
  const std::string path = Write(CtFileBytes(CtHeaderFor(4, kBigWidth, kBigLines), 4, kBigWidth, kBigLines, BigRuns(), false));
  const LoadResult lines = LoadLineByLine(path);
  int delivered = 0;
  for (int n = 1; n < 256; ++n) {
    SCOPED_TRACE(n);
    const long before = NewCount();
    FailNewAfter(n);
    const LoadResult r = Load(path);
    const bool failed = NewCount() - before >= n;
    FailNewAfter(0);
    if (r.status == 1) {
      ++delivered;
      ExpectSameRows(r, lines, kBigLines);
    } else {
      EXPECT_EQ(r.status, -1);
      EXPECT_TRUE(r.rows.empty());
    }
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
    if (!failed) break;
  }
  EXPECT_GE(delivered, 1);
}

}  // namespace
}  // namespace ctkit::test
