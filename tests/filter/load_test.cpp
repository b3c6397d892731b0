#include <filesystem>
#include <numeric>

#include <gtest/gtest.h>

#include "filter/ct_fixture.h"
#include "host_diagnostics.h"

namespace ctkit::test {
namespace {

// Distinct bytes for every run of every line.
std::vector<std::uint8_t> Runs(int separations, int width, int height) {
  std::vector<std::uint8_t> runs(static_cast<std::size_t>(separations * width * height));
  std::iota(runs.begin(), runs.end(), std::uint8_t{1});
  return runs;
}

// The B, G, R row the filter must deliver for line `line` of Runs(3, ...).
std::vector<std::uint8_t> ExpectedBgr(const std::vector<std::uint8_t>& runs, int width, int line) {
  std::vector<std::uint8_t> row;
  const std::size_t base = static_cast<std::size_t>(3 * width * line);
  for (int k = 0; k < width; ++k) {
    row.push_back(runs[base + 2 * width + k]);
    row.push_back(runs[base + width + k]);
    row.push_back(runs[base + k]);
  }
  return row;
}

class LoadTest : public LeakCheckedTest {
 protected:
  std::string Write(const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.Path("in.ct");
    WriteBytes(path, bytes);
    return path;
  }
};

TEST_F(LoadTest, RgbLinesArriveAsBgrRowsTopFirst) {
  for (int width : {1, 4, 7}) {
    const std::vector<std::uint8_t> runs = Runs(3, width, 3);
    const LoadResult r = Load(Write(CtFileBytes(CtHeaderFor(3, width, 3), 3, width, 3, runs, false)));
    ASSERT_EQ(r.status, 1);
    ASSERT_EQ(r.rows.size(), 3u);
    for (int line = 0; line < 3; ++line) {
      EXPECT_EQ(r.rows[line].bytes, ExpectedBgr(runs, width, line)) << width << " " << line;
      EXPECT_EQ(r.rows[line].index, line);
      EXPECT_EQ(r.rows[line].count, 1);
    }
    EXPECT_EQ(r.rows[0].flags, 3 | 4);
    EXPECT_EQ(r.rows[1].flags, 3);
    EXPECT_EQ(r.rows[2].flags, 3 | 8);
    EXPECT_EQ(r.bitmap.width, width);
    EXPECT_EQ(r.bitmap.height, 3);
    EXPECT_EQ(r.bitmap.bitsPerPixel, 24);
    EXPECT_EQ(r.bitmap.rowOrder, 1);
    EXPECT_EQ(r.bitmap.colorOrder, 1);
  }
}

TEST_F(LoadTest, PaddedAndUnpaddedFilesLoadTheSameImage) {
  for (int separations : {1, 3}) {
    for (int width : {1, 5, 6}) {
      const std::vector<std::uint8_t> runs = Runs(separations, width, 4);
      const CtHeaderFields h = CtHeaderFor(separations, width, 4);
      const LoadResult plain = Load(Write(CtFileBytes(h, separations, width, 4, runs, false)));
      const LoadResult padded = Load(Write(CtFileBytes(h, separations, width, 4, runs, true)));
      ASSERT_EQ(plain.status, 1);
      ASSERT_EQ(padded.status, 1);
      ASSERT_EQ(plain.rows.size(), 4u);
      for (int line = 0; line < 4; ++line) {
        EXPECT_EQ(plain.rows[line].bytes, padded.rows[line].bytes) << separations << " " << width;
      }
    }
  }
}

TEST_F(LoadTest, GreyRowsArriveAsTheyAreInAGreyBitmap) {
  const std::vector<std::uint8_t> runs = Runs(1, 3, 2);
  const LoadResult r = Load(Write(CtFileBytes(CtHeaderFor(1, 3, 2), 1, 3, 2, runs, false)));
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1].bytes, (std::vector<std::uint8_t>{4, 5, 6}));
  EXPECT_EQ(r.bitmap.bitsPerPixel, 8);
  EXPECT_TRUE(r.bitmap.flags & HOST_BITMAP_GRAY);
}

TEST_F(LoadTest, RowCountsAtTheEdges) {
  const LoadResult none = Load(Write(CtFileBytes(CtHeaderFor(3, 4, 0), 3, 4, 0, {}, false)));
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.rows.empty());
  const LoadResult one = Load(Write(CtFileBytes(CtHeaderFor(3, 2, 1), 3, 2, 1, Runs(3, 2, 1), false)));
  ASSERT_EQ(one.status, 1);
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.rows[0].flags, 15);
}

TEST_F(LoadTest, AShortFileDeliversZerosOrThePreviousLine) {
  // Header promises 3 lines of 2 grey pixels; the data holds 3 bytes.
  std::vector<std::uint8_t> bytes = CtHeaderBytes(CtHeaderFor(1, 2, 3));
  bytes.insert(bytes.end(), {10, 20, 30});
  const LoadResult r = Load(Write(bytes));
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(r.rows.size(), 3u);
  // The data size differs from 3 × 2, so lines are read as padded runs of 3.
  EXPECT_EQ(r.rows[0].bytes, (std::vector<std::uint8_t>{10, 20}));
  EXPECT_EQ(r.rows[1].bytes, (std::vector<std::uint8_t>{10, 20}));
  EXPECT_EQ(r.rows[2].bytes, (std::vector<std::uint8_t>{10, 20}));
}

// Headers whose one line is larger than all the file's pixel data are
// refused before any buffer or bitmap is set up: a 2 KB file cannot ask for
// gigabytes. With no line at all nothing is read and nothing large is made,
// but a row the host's bitmap cannot hold is refused all the same (-1).
TEST_F(LoadTest, ALineLargerThanThePixelDataIsMalformed) {
  struct Case {
    int separations;
    std::int64_t width;
    std::int64_t lines;
    std::size_t dataBytes;
    std::int32_t status;
  } cases[] = {
      {4, 2147483647, 1, 0, -7},
      {3, 2147483647, 1, 0, -7},
      {1, 2147483647, 2, 1000, -7},
      {3, 2, 2, 0, -7},
      {3, 2, 2, 5, -7},          // one byte short of a line
      {3, 2, 2, 6, 1},           // one line of two: the second reads short
      {3, 2, 0, 0, 1},            // no line: nothing to hold
      {3, 2147483647, 0, 0, -1},  // nor a row the host's bitmap could hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.separations);
    CtHeaderFields header = CtHeaderFor(c.separations, 1, 1);
    header.pixelsPerLine = CtCount(c.width);
    header.lines = CtCount(c.lines);
    std::vector<std::uint8_t> bytes = CtHeaderBytes(header);
    bytes.resize(bytes.size() + c.dataBytes, 9);
    const std::int64_t allocations = HostDiagAllocationCount();
    const LoadResult r = Load(Write(bytes));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.rows.size(), c.status == 1 ? static_cast<std::size_t>(c.lines) : 0u);
    if (c.status != 1) {
      EXPECT_EQ(HostDiagAllocationCount(), allocations);  // refused before any buffer
      EXPECT_EQ(r.bitmap.width, 0);                       // nor was the bitmap set up
    }
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
  }
}

// A file that holds its lines but whose row the host's bitmap cannot keep
// in 32 bits (bytes per line padded to 32-bit words) is refused before the
// bitmap or any buffer is set up; fltInfo still describes it. The pixel
// data is a hole in a sparse file, so the gigabytes cost no disk.
TEST_F(LoadTest, RowsWiderThanTheHostBitmapsSizesAreRefused) {
  struct Case {
    int separations;
    std::int64_t width;
  } cases[] = {
      {3, 715827882},   // 2,147,483,648 bytes per line: the first RGB width past 2^31 - 1
      {3, 715827883},
      {4, 715827883},   // CMYK lines arrive as B, G, R rows too
      {1, 2147483645},  // 2,147,483,648 bytes per grey line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.separations);
    CtHeaderFields header = CtHeaderFor(c.separations, 1, 1);
    header.pixelsPerLine = CtCount(c.width);
    header.lines = CtCount(1);
    const std::string path = Write(CtHeaderBytes(header));
    std::filesystem::resize_file(path, 2048 + static_cast<std::uintmax_t>(c.width) * c.separations);

    const HostFileHandle file = HostFileOpen(path.c_str(), HOST_O_BINARY, HOST_S_IREAD, 0);
    FltFileInfo info{};
    FltInfoRequest request{0, file, &info};
    EXPECT_EQ(fltInfo(&request), 1);
    EXPECT_EQ(info.width, c.width);
    HostFileClose(file, 0);

    const std::int64_t allocations = HostDiagAllocationCount();
    const LoadResult r = Load(path, HOST_BITMAP_WANT_STORAGE);
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(HostDiagAllocationCount(), allocations);
    EXPECT_EQ(r.bitmap.width, 0);
    EXPECT_EQ(r.bitmap.pixels, nullptr);
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
  }
}

TEST_F(LoadTest, BitmapSetUpByTheHostIsKept) {
  const LoadResult r =
      Load(Write(CtFileBytes(CtHeaderFor(3, 2, 1), 3, 2, 1, Runs(3, 2, 1), false)), HOST_BITMAP_READY);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.bitmap.width, 0);  // HostInitBitmap was not called
  EXPECT_EQ(r.bitmap.rowOrder, 1);
  EXPECT_EQ(r.bitmap.colorOrder, 1);
}

TEST_F(LoadTest, MalformedFiles) {
  struct Case {
    const char* what;
    void (*change)(CtHeaderFields&);
    std::int32_t status;
  } cases[] = {
      {"no separations", [](CtHeaderFields& h) { h.separations = 0; }, -7},
      {"negative separations", [](CtHeaderFields& h) { h.separations = 0xFF; }, -7},
      {"mask high byte", [](CtHeaderFields& h) { h.mask[0] = 2; }, -7},
      {"mask zero", [](CtHeaderFields& h) { h.mask[1] = 0; }, -7},
      {"two separations", [](CtHeaderFields& h) { h.separations = 2; }, -9},
      {"lines not a number", [](CtHeaderFields& h) { h.lines = "+xxxxxxxxxxx"; }, -7},
      {"pixels negative", [](CtHeaderFields& h) { h.pixelsPerLine = "+-0000000003"; }, -7},
      {"pixels above 32 bits", [](CtHeaderFields& h) { h.pixelsPerLine = "+09999999999"; }, -7},
      // Loading does not check the mark, the units or the count signs.
      {"mark", [](CtHeaderFields& h) { h.mark = "XX"; }, 1},
      {"count sign", [](CtHeaderFields& h) { h.lines[0] = '?'; }, 1},
  };
  for (const auto& c : cases) {
    CtHeaderFields h = CtHeaderFor(3, 2, 1);
    c.change(h);
    EXPECT_EQ(Load(Write(CtFileBytes(h, 3, 2, 1, Runs(3, 2, 1), false))).status, c.status) << c.what;
  }
  const std::vector<std::uint8_t> header = CtHeaderBytes(CtHeaderFor(3, 2, 1));
  for (std::size_t length : {0u, 1025u, 1026u, 1027u, 1060u, 1069u, 1075u}) {
    const std::vector<std::uint8_t> cut(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(Load(Write(cut)).status, -7) << length;
  }
  EXPECT_EQ(Load(dir_.Path("missing.ct")).status, -10);
}

TEST_F(LoadTest, EveryAllocationFailureGivesMinusOneAndFreesEverything) {
  const std::string path = Write(CtFileBytes(CtHeaderFor(3, 3, 2), 3, 3, 2, Runs(3, 3, 2), false));
  Load(path);  // the thread's settings record exists from here on
  blocks_ = HostDiagLiveBlocks();
  int failures = 0;
  for (int n = 1; n < 20; ++n) {
    HostDiagFailAllocation(n);
    const LoadResult r = Load(path);
    HostDiagFailAllocation(0);
    if (r.status == 1) break;
    ++failures;
    EXPECT_EQ(r.status, -1) << n;
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_) << n;
  }
  EXPECT_EQ(failures, 7);  // source, row, four separation buffers, read block
}

TEST_F(LoadTest, MissingRecordsAreRefused) {
  EXPECT_EQ(fltLoad(nullptr), -13);
  FltLoadRecord record{};
  record.fileName = "x";
  EXPECT_EQ(fltLoad(&record), -13);
}

}  // namespace
}  // namespace ctkit::test
