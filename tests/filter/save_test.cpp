/*
 * Saves bitmaps through fltSave and checks the file bytes, the returned status and the calls made
 * around the save. Pixels or a short literal supplies the bitmap, Save returns the status with the
 * counts of pre-save and post-save calls, and ReadBytes or Load gets the file back for comparison.
 * The tests of refusals and failures also look for a single post-save call, for no file left
 * behind, or for no memory block still live.
 */
#include <cstring>
#include <numeric>

#include <gtest/gtest.h>

#include "filter/ct_fixture.h"
#include "host_diagnostics.h"

namespace ctkit::test {
namespace {

// Values count up from 3 and wrap from 255 to 0, so a large bitmap repeats every 256 bytes.
std::vector<std::uint8_t> Pixels(int width, int height, int bytesPerPixel) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(width * height * bytesPerPixel));
  std::iota(p.begin(), p.end(), std::uint8_t{3});
  return p;
}

using SaveTest = LeakCheckedTest;

TEST_F(SaveTest, HeaderBytes) {
  const std::string path = dir_.Path("h.ct");
  ASSERT_EQ(Save(path, 640, 480, 24, Pixels(640, 480, 3)).status, 1);
  const std::vector<std::uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 2048u + 640u * 480u * 3u);
  CtHeaderFields fields;
  fields.name = path;  // cut to 80 bytes
  fields.units = 0;
  fields.separations = 3;
  // A fraction and a power of ten: .26666666E+01 stands for 2.6666666.
  fields.heightUnits = "+.26666666E+01";
  fields.widthUnits = "+.34133333E+01";
  fields.lines = "+00000000480";
  fields.pixelsPerLine = "+00000000640";
  const std::vector<std::uint8_t> expected = CtHeaderBytes(fields);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 2048), expected);
}

TEST_F(SaveTest, LongNamesAreCutToEightyBytes) {
  // The file name alone has 123 characters, so the path exceeds 80 whatever the directory is. The
  // mark must still begin at byte 80, right after the cut name.
  const std::string path = dir_.Path(std::string(120, 'n') + ".ct");
  ASSERT_EQ(Save(path, 1, 1, 24, Pixels(1, 1, 3)).status, 1);
  const std::vector<std::uint8_t> b = ReadBytes(path);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 80), path.substr(0, 80));
  EXPECT_EQ(b[80], 'C');
}

TEST_F(SaveTest, OnePixelFileAndSeparationOrder) {
  const std::string path = dir_.Path("one.ct");
  ASSERT_EQ(Save(path, 1, 1, 24, {10, 20, 30}).status, 1);  // B, G, R
  const std::vector<std::uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 2051u);
  EXPECT_EQ(b[2048], 30);  // R
  EXPECT_EQ(b[2049], 20);  // G
  EXPECT_EQ(b[2050], 10);  // B
}

TEST_F(SaveTest, BottomUpBitmapsAreWrittenTopLineFirst) {
  const std::string path = dir_.Path("up.ct");
  // Row 0 of a bottom-up bitmap is the bottom line of the image.
  ASSERT_EQ(Save(path, 1, 2, 24, {1, 1, 1, 2, 2, 2}, /*rowOrder=*/0).status, 1);
  const std::vector<std::uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 2048u + 6u);
  EXPECT_EQ(b[2048], 2);
  // A line of one pixel takes three bytes, so the second line starts at 2048 + 3 = 2051.
  EXPECT_EQ(b[2051], 1);
}

TEST_F(SaveTest, RoundTripsThroughInfoAndLoad) {
  for (int width : {1, 5, 8}) {
    const std::string path = dir_.Path("rt.ct");
    const std::vector<std::uint8_t> pixels = Pixels(width, 3, 3);
    ASSERT_EQ(Save(path, width, 3, 24, pixels).status, 1);
    const LoadResult r = Load(path);
    ASSERT_EQ(r.status, 1);
    ASSERT_EQ(r.rows.size(), 3u);
    for (int line = 0; line < 3; ++line) {
      const auto begin = pixels.begin() + line * width * 3;
      EXPECT_EQ(r.rows[line].bytes, std::vector<std::uint8_t>(begin, begin + width * 3)) << width;
    }
  }
}

TEST_F(SaveTest, PreSaveRefusalIsReturnedAndNoFileIsMade) {
  const std::string path = dir_.Path("refused.ct");
  // A pre-save result below 1 comes back unchanged as the status, and the post-save call is still
  // made.
  for (std::int32_t refusal : {0, -5}) {
    const SaveResult r = Save(path, 2, 2, 24, Pixels(2, 2, 3), 1, refusal);
    EXPECT_EQ(r.status, refusal);
    EXPECT_EQ(r.preSaveCalls, 1);
    EXPECT_EQ(r.postSaveCalls, 1);
    EXPECT_FALSE(Exists(path));
  }
  // Any result of 1 or more means ready.
  EXPECT_EQ(Save(path, 2, 2, 24, Pixels(2, 2, 3), 1, 7).status, 1);
}

TEST_F(SaveTest, AnEightBitBitmapGivesMinusSixteenAndNoFile) {
  const std::string path = dir_.Path("grey.ct");
  const SaveResult r = Save(path, 4, 2, 8, Pixels(4, 2, 1));
  EXPECT_EQ(r.status, -16);
  EXPECT_EQ(r.postSaveCalls, 1);
  EXPECT_FALSE(Exists(path));
}

TEST_F(SaveTest, AFileThatCannotBeCreatedGivesMinusFourteen) {
  const SaveResult r = Save(dir_.Path("no/such/dir.ct"), 2, 2, 24, Pixels(2, 2, 3));
  EXPECT_EQ(r.status, -14);
  EXPECT_EQ(r.postSaveCalls, 1);
}

TEST_F(SaveTest, EveryAllocationFailureGivesMinusOneAfterThePostSave) {
  const std::string path = dir_.Path("nomem.ct");
  Save(path, 3, 2, 24, Pixels(3, 2, 3));  // the thread's settings exist from here on
  // The baseline is taken again here, or the settings kept by the first Save would count as a leak
  // below.
  blocks_ = HostDiagLiveBlocks();
  int failures = 0;
  for (int n = 1; n < 10; ++n) {
    HostDiagFailAllocation(n);
    const SaveResult r = Save(path, 3, 2, 24, Pixels(3, 2, 3));
    HostDiagFailAllocation(0);
    if (r.status == 1) break;
    ++failures;
    EXPECT_EQ(r.status, -1) << n;
    EXPECT_EQ(r.postSaveCalls, 1);
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
  }
  // The loop ends at the first save that succeeds, so this counts the allocations of one save: n =
  // 1, 2 and 3 fail, and n = 4 goes through.
  EXPECT_EQ(failures, 3);
}

TEST_F(SaveTest, MissingRecordsAreRefused) {
  EXPECT_EQ(fltSave(nullptr), -13);
  FltSaveRecord record{};
  EXPECT_EQ(fltSave(&record), -13);
}

}  // namespace
}  // namespace ctkit::test
