#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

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

  HostDiagFailAllocation(2);
  void* first = HostAlloc(8);
  void* second = HostAllocZeroed(8, 1);
  void* third = HostAlloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  for (void* p : {a, b, first, third}) HostFree(p);
  HostFree(nullptr);
  EXPECT_EQ(HostDiagLiveBlocks(), start);
}

TEST(Memory, CancellingTheFailure) {
  HostDiagFailAllocation(1);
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
  EXPECT_EQ(stored.bytesPerLine, 4);
  HostBitmapRow(&stored, 1)[2] = 77;
  unsigned char row[4] = {};
  EXPECT_EQ(HostGetBitmapRow(&stored, row, 1, 4), 1);
  EXPECT_EQ(row[2], 77);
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
  EXPECT_EQ(HostInitBitmap(&b, b.size, INT32_MAX / 4, INT32_MAX, 24), 0);
}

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

class FileServices : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_TRUE(st.st_mode & S_IRUSR);
  EXPECT_TRUE(st.st_mode & S_IWUSR);

  HostFileHandle in = HostFileOpen(name.c_str(), 0x8000, 0x0100, 0);
  ASSERT_GE(in, 0);
  EXPECT_EQ(HostFileSeek(in, 0, HOST_SEEK_END, 0), 6);
  EXPECT_EQ(HostFileSeek(in, -2, HOST_SEEK_CUR, 0), 4);
  char rest[8];
  EXPECT_EQ(HostFileRead(in, rest, 8, 0), 2);
  EXPECT_EQ(HostFileRead(in, rest, 8, 0), 0);
  EXPECT_EQ(HostFileWrite(in, "x", 1, 0), -1);  // opened read-only
  EXPECT_EQ(HostFileClose(in, 0), 0);

  // Truncation on the next save.
  out = HostFileOpen(name.c_str(), 0x8302, 0x0080, 0);
  ASSERT_GE(out, 0);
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
  HostDiagSetQueryDefault(0);
}

}  // namespace
