/*
 * Exercises the host services a filter module calls: memory, bitmaps, file handles, start-up
 * queries and the row sinks that collect decoded rows. The allocation, first-use and query-default
 * hooks act on state that outlives a test, so tests compare with a starting value or put the
 * setting back. Bitmap tests set a record's size and flags before initialising it. Row sink tests
 * go through SinkFixture, whose record carries nextRow and status from one row to the next; once
 * status is bad, later rows are turned away whichever callback brings them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctkit/filter.h"
#include "ctkit/host.h"
#include "host_diagnostics.h"

namespace {

TEST(Memory, LiveBlocksAndFailingTheNthAllocation) {
  const int64_t start = HostDiagLiveBlocks();
  void* a = HostAlloc(16);
  void* b = HostAllocZeroed(32, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(b)[31], 0);
  EXPECT_EQ(HostDiagLiveBlocks(), start + 2);

  // The count starts at this call and covers both allocators: the plain HostAlloc is number 1, the
  // zeroed one number 2 and fails, and number 3 succeeds again because the failure strikes once.
  HostDiagFailAllocation(2);
  void* first = HostAlloc(8);
  void* second = HostAllocZeroed(8, 1);
  void* third = HostAlloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  for (void* p : {a, b, first, third}) HostFree(p);
  HostFree(nullptr);
  // The refused allocation never counted as live and freeing null must not lower the count, so the
  // four frees above bring it back exactly to the start.
  EXPECT_EQ(HostDiagLiveBlocks(), start);
}

TEST(Memory, CancellingTheFailure) {
  HostDiagFailAllocation(1);
  // Zero disarms the pending failure; otherwise the next allocation would be number 1 and return
  // null.
  HostDiagFailAllocation(0);
  void* p = HostAlloc(1);
  EXPECT_NE(p, nullptr);
  HostFree(p);
}

TEST(Bitmap, StorageOnlyWhenAsked) {
  HostBitmap streamed{};
  streamed.size = sizeof(HostBitmap);
  ASSERT_EQ(HostInitBitmap(&streamed, streamed.size, 5, 3, 24), 1);
  EXPECT_EQ(streamed.pixels, nullptr);
  EXPECT_EQ(streamed.bytesPerLine, 16);  // 15 bytes padded to 4
  EXPECT_TRUE(streamed.flags & HOST_BITMAP_READY);

  HostBitmap stored{};
  stored.size = sizeof(HostBitmap);
  stored.flags = HOST_BITMAP_WANT_STORAGE;
  ASSERT_EQ(HostInitBitmap(&stored, stored.size, 3, 2, 8), 1);
  ASSERT_NE(stored.pixels, nullptr);
  // Three 8-bit pixels take 3 bytes, padded to 4.
  EXPECT_EQ(stored.bytesPerLine, 4);
  HostBitmapRow(&stored, 1)[2] = 77;
  unsigned char row[4] = {};
  EXPECT_EQ(HostGetBitmapRow(&stored, row, 1, 4), 1);
  EXPECT_EQ(row[2], 77);
  // The height is 2, so index 2 is one past the last row.
  EXPECT_EQ(HostGetBitmapRow(&stored, row, 2, 4), 0);
  HostReleaseBitmap(&stored);
  EXPECT_EQ(stored.pixels, nullptr);
}

TEST(Bitmap, RefusesImpossibleGeometry) {
  HostBitmap b{};
  b.size = sizeof(HostBitmap);
  EXPECT_EQ(HostInitBitmap(&b, b.size, -1, 1, 24), 0);
  EXPECT_EQ(HostInitBitmap(&b, b.size, 1, 1, 7), 0);
  EXPECT_EQ(HostInitBitmap(&b, 4, 1, 1, 24), 0);
  EXPECT_EQ(HostInitBitmap(&b, b.size, INT32_MAX, 1, 24), 0);  // bytes per line overflow
  b.flags = HOST_BITMAP_WANT_STORAGE;
  // Here one row still fits: 536870911 pixels take 1610612736 bytes with padding, below INT32_MAX.
  // It is the storage for INT32_MAX such rows, about 3.5e18 bytes, that cannot be had.
  EXPECT_EQ(HostInitBitmap(&b, b.size, INT32_MAX / 4, INT32_MAX, 24), 0);
}

// Fills the row with its index plus one, so the bytes show which row was asked for, and counts its
// calls through the user pointer.
int32_t NumberedRows(const HostBitmap*, void* buffer, int32_t row, int32_t count, void* user) {
  ++*static_cast<int*>(user);
  std::memset(buffer, row + 1, static_cast<size_t>(count));
  return 1;
}

TEST(Bitmap, RowsOfAStreamingHostComeFromItsSource) {
  HostBitmap b{};
  b.size = sizeof(HostBitmap);
  int calls = 0;
  b.rowSource = NumberedRows;
  b.rowSourceUser = &calls;
  ASSERT_EQ(HostInitBitmap(&b, b.size, 2, 4, 24), 1);
  unsigned char row[8] = {};
  // Two 24-bit pixels take 6 bytes, padded to 8, which is also the size of the local array.
  // Without the cut from 100 to 8 the source would write past it.
  EXPECT_EQ(HostGetBitmapRow(&b, row, 3, 100), 1);  // cut to the bytes per line
  EXPECT_EQ(row[7], 4);
  EXPECT_EQ(calls, 1);
}

TEST(Bitmap, GreyPreparation) {
  HostBitmap b{};
  b.size = sizeof(HostBitmap);
  EXPECT_EQ(HostPrepareGrayBitmap(&b), 1);
  EXPECT_TRUE(b.flags & HOST_BITMAP_GRAY);
  EXPECT_EQ(b.paletteEntries, 256u);
}

// Gives each test its own directory. TearDown removes just the file "a", and rmdir needs an empty
// directory, so a test that creates a file of another name must delete it itself.
class FileServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/ctkit-host-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    unlink(path("a").c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FileServices, CreateWriteSeekReadWithTheModulesFlags) {
  const std::string name = path("a");
  HostFileHandle out = HostFileOpen(name.c_str(), 0x8302, 0x0080, 0);
  ASSERT_GE(out, 0);
  EXPECT_EQ(HostFileWrite(out, "abcdef", 6, 0), 6);
  EXPECT_EQ(HostFileSeek(out, 2, HOST_SEEK_SET, 0), 2);
  char two[2];
  EXPECT_EQ(HostFileRead(out, two, 2, 0), 2);  // read and write
  EXPECT_EQ(std::memcmp(two, "cd", 2), 0);
  EXPECT_EQ(HostFileClose(out, 0), 0);

  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // The file must be readable by its owner too, or the read-only open below would fail.
  EXPECT_TRUE(st.st_mode & S_IRUSR);
  EXPECT_TRUE(st.st_mode & S_IWUSR);

  HostFileHandle in = HostFileOpen(name.c_str(), 0x8000, 0x0100, 0);
  ASSERT_GE(in, 0);
  EXPECT_EQ(HostFileSeek(in, 0, HOST_SEEK_END, 0), 6);
  EXPECT_EQ(HostFileSeek(in, -2, HOST_SEEK_CUR, 0), 4);
  char rest[8];
  // With 2 bytes left, a request for 8 gives a short count; at the end of the file the result is
  // 0, which keeps it apart from the -1 of an error.
  EXPECT_EQ(HostFileRead(in, rest, 8, 0), 2);
  EXPECT_EQ(HostFileRead(in, rest, 8, 0), 0);
  EXPECT_EQ(HostFileWrite(in, "x", 1, 0), -1);  // opened read-only
  EXPECT_EQ(HostFileClose(in, 0), 0);

  // Truncation on the next save.
  out = HostFileOpen(name.c_str(), 0x8302, 0x0080, 0);
  ASSERT_GE(out, 0);
  // Seeking to the end returns the length: 0 shows that reopening dropped the six bytes.
  EXPECT_EQ(HostFileSeek(out, 0, HOST_SEEK_END, 0), 0);
  HostFileClose(out, 0);
}

TEST_F(FileServices, FailuresGiveNegativeResults) {
  EXPECT_LT(HostFileOpen(path("missing").c_str(), 0x8000, 0x0100, 0), 0);
  EXPECT_LT(HostFileOpen(nullptr, 0x8000, 0x0100, 0), 0);
  EXPECT_LT(HostFileOpen((dir_ + "/no/such/dir").c_str(), 0x8302, 0x0080, 0), 0);
  char b;
  EXPECT_EQ(HostFileRead(-1, &b, 1, 0), -1);
  EXPECT_EQ(HostFileSeek(-1, 0, 0, 0), -1);
  EXPECT_EQ(HostFileClose(-1, 0), -1);
}

TEST(StartUp, QueriesAreCountedAndSettable) {
  const int64_t before = HostDiagFirstUseCount();
  HostFirstUse();
  EXPECT_EQ(HostDiagFirstUseCount(), before + 1);
  HostDiagSetQueryDefault(42);
  EXPECT_EQ(HostQueryDefault(), 42);
  // Puts back 0 so that 42 does not leak into tests run later in the same process.
  HostDiagSetQueryDefault(0);
}

// ---- Row sinks ------------------------------------------------------------

struct SinkFixture {
  // Pre-filled with 0xEE, so a byte the sink never wrote can be recognised.
  unsigned char buffer[3][8];
  HostRowSink sink{};
  HostBitmap bitmap{};
  // sink.base points into this object's own buffer, so a copy of the fixture would still write to
  // the original. The bitmap gets only the fields set here; its width is derived so that a load
  // row has rowBytes bytes when that is a multiple of 3 (6 gives 2 pixels).
  SinkFixture(int32_t rowBytes, int32_t options) {
    std::memset(buffer, 0xEE, sizeof buffer);
    sink.base = &buffer[0][0];
    sink.stride = sizeof buffer[0];
    sink.rowBytes = rowBytes;
    sink.rowCount = 3;
    sink.options = options;
    bitmap.size = sizeof(HostBitmap);
    bitmap.width = rowBytes / 3;
    bitmap.bitsPerPixel = 24;
  }
  int32_t Load(const unsigned char* row, int32_t index, int32_t count = 1) {
    return HostRowSinkLoadRow(&sink, &bitmap, row, FLT_ROW_ALWAYS, index, count, 0);
  }
};

TEST(RowSink, LoadRowsLandInOrderSwappedWithinTheStride) {
  SinkFixture f(6, HOST_ROW_SINK_SWAP_24);
  const unsigned char rows[3][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}};
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(f.Load(rows[i], i), 1);
  EXPECT_EQ(f.sink.status, 0);
  EXPECT_EQ(f.sink.nextRow, 3);
  // The first and third byte of each pixel change places, 1 2 3 becoming 3 2 1, and the 2 bytes
  // between row end and stride stay untouched.
  const unsigned char want[3][8] = {{3, 2, 1, 6, 5, 4, 0xEE, 0xEE},
                                    {9, 8, 7, 12, 11, 10, 0xEE, 0xEE},
                                    {15, 14, 13, 18, 17, 16, 0xEE, 0xEE}};
  EXPECT_EQ(std::memcmp(f.buffer, want, sizeof want), 0);
}

TEST(RowSink, SeparationRowsAreCopiedAsTheyCome) {
  // Five bytes are not whole 24-bit pixels, which is fine as long as no swap is asked for.
  SinkFixture f(5, 0);
  const unsigned char rows[2][5] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
  EXPECT_EQ(HostRowSinkSeparationRow(&f.sink, const_cast<unsigned char*>(rows[0]), 0), 1);
  EXPECT_EQ(HostRowSinkSeparationRow(&f.sink, const_cast<unsigned char*>(rows[1]), 1), 1);
  EXPECT_EQ(f.sink.nextRow, 2);
  EXPECT_EQ(std::memcmp(f.buffer[0], rows[0], 5), 0);
  EXPECT_EQ(std::memcmp(f.buffer[1], rows[1], 5), 0);
  EXPECT_EQ(f.buffer[0][5], 0xEE);
  EXPECT_EQ(f.buffer[2][0], 0xEE);
}

// Each case: rows delivered in turn (index; -100 for a null row pointer at
// the next index) after which the sink is bad, with the rows stored before.
TEST(RowSink, RowsOutOfOrderOrRangeOrAnUnusableRecordAreRefused) {
  struct Case {
    const char* name;
    std::vector<int32_t> indices;
    int32_t rowBytes;
    int32_t options;
    intptr_t stride;  // 0: the fixture's
    // Rows accepted before the bad one, hence also the expected nextRow. For the repeated row, 0
    // and 1 are stored and nextRow is 2, so a second 1 is refused and the value stays 2.
    int32_t stored;
  };
  const Case cases[] = {
      {"skipped row", {0, 2}, 6, 0, 0, 1},
      {"repeated row", {0, 1, 1}, 6, 0, 0, 2},
      {"first row not 0", {1}, 6, 0, 0, 0},
      {"negative row", {-1}, 6, 0, 0, 0},
      {"beyond the buffer", {0, 1, 2, 3}, 6, 0, 0, 3},
      {"null row", {0, -100}, 6, 0, 0, 1},
      {"stride below the row", {0}, 6, 0, 4, 0},
      {"swap of a partial pixel", {0}, 5, HOST_ROW_SINK_SWAP_24, 0, 0},
      {"negative row bytes", {0}, -3, 0, 0, 0},
  };
  const unsigned char row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case& c : cases) {
    for (bool separations : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (separations ? " (separations)" : " (fltLoad)"));
      SinkFixture f(c.rowBytes, c.options);
      if (c.stride != 0) f.sink.stride = c.stride;
      int32_t last = -1;
      for (int32_t index : c.indices) {
        const unsigned char* pointer = index == -100 ? nullptr : row;
        // Uses the index the sink expects, so the null pointer is the one thing wrong. The pointer
        // has to be chosen first, since this overwrites the marker.
        if (index == -100) index = f.sink.nextRow;
        last = separations
                   ? HostRowSinkSeparationRow(&f.sink, const_cast<unsigned char*>(pointer), index)
                   : f.Load(pointer, index);
      }
      EXPECT_EQ(f.sink.status, HOST_ROW_SINK_BAD);
      EXPECT_EQ(f.sink.nextRow, c.stored);
      EXPECT_EQ(last, separations ? 0 : 1);  // fltLoad cannot be stopped; the other load can
      // Once bad, a row that would have fitted is not stored either.
      separations ? HostRowSinkSeparationRow(&f.sink, const_cast<unsigned char*>(row), c.stored)
                  : f.Load(row, c.stored);
      // Except when the buffer is full, the row just offered had the expected index, so it is the
      // bad status that keeps it out.
      EXPECT_EQ(f.sink.nextRow, c.stored);
      // With three rows stored there is no further row in the buffer to inspect.
      if (c.stored < 3) {
        EXPECT_EQ(f.buffer[c.stored][0], 0xEE);
      }
    }
  }
}

TEST(RowSink, LoadRowsNarrowerThanTheSinkOrInBatchesAreRefused) {
  const unsigned char row[8] = {};
  {
    SinkFixture f(6, 0);
    // Copying 6 bytes from such a row would read beyond its end.
    f.bitmap.width = 1;  // 3 bytes a row, the sink wants 6
    f.Load(row, 0);
    EXPECT_EQ(f.sink.status, HOST_ROW_SINK_BAD);
    EXPECT_EQ(f.buffer[0][0], 0xEE);
  }
  {
    SinkFixture f(6, 0);
    f.Load(row, 0, 2);
    EXPECT_EQ(f.sink.status, HOST_ROW_SINK_BAD);
  }
  {
    SinkFixture f(6, 0);
    EXPECT_EQ(HostRowSinkLoadRow(&f.sink, nullptr, row, FLT_ROW_ALWAYS, 0, 1, 0), 1);
    EXPECT_EQ(f.sink.status, HOST_ROW_SINK_BAD);
    EXPECT_EQ(f.sink.nextRow, 0);
  }
}

TEST(RowSink, NullRecordIsRefused) {
  unsigned char row[3] = {};
  HostBitmap bitmap{};
  bitmap.width = 1;
  bitmap.bitsPerPixel = 24;
  // Without a record there is nowhere to note the bad status, so the load callback returns 0 here,
  // not the 1 it gives for other refused rows.
  EXPECT_EQ(HostRowSinkLoadRow(nullptr, &bitmap, row, FLT_ROW_ALWAYS, 0, 1, 0), 0);
  EXPECT_EQ(HostRowSinkSeparationRow(nullptr, row, 0), 0);
}

}  // namespace
