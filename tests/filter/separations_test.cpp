// Separations read and written as they are: the rows delivered for every
// kind, padded or not; the files written, their headers and their rows
// through fltLoad; and the failures.
#include <algorithm>
#include <cstring>
#include <numeric>

#include <gtest/gtest.h>

#include "builtin_profiles.h"
#include "ctkit/color.h"
#include "ctkit/separations.h"
#include "filter/ct_fixture.h"
#include "host_diagnostics.h"

namespace ctkit::test {
namespace {

using test_support::CtFileOf;
using test_support::CtPixels;
using test_support::CtPixelsOf;

// Distinct bytes for every run of every line.
std::vector<std::uint8_t> Runs(int separations, int width, int height) {
  // Values count up from 1 in file order: by line, then separation, then pixel. They stay distinct
  // only up to 256 bytes; the largest set used here is 4 × 6 × 3 = 72, so a byte taken from a
  // wrong place shows up in a comparison.
  std::vector<std::uint8_t> runs(static_cast<std::size_t>(separations * width * height));
  std::iota(runs.begin(), runs.end(), std::uint8_t{1});
  return runs;
}

// The interleaved row of `line` in runs laid out as CtFileBytes lays them.
std::vector<std::uint8_t> ExpectedRow(const std::vector<std::uint8_t>& runs, int separations, int width,
                                      int line) {
  std::vector<std::uint8_t> row;
  const std::size_t base = static_cast<std::size_t>(separations * width * line);
  for (int k = 0; k < width; ++k) {
    for (int c = 0; c < separations; ++c) {
      const std::uint8_t stored = runs[base + static_cast<std::size_t>(c * width + k)];
      // CMYK rows are delivered as the complement of the stored bytes, so a stored 1 arrives as
      // 254. Grey and RGB pass unchanged.
      row.push_back(separations == 4 ? static_cast<std::uint8_t>(255 - stored) : stored);
    }
  }
  return row;
}

// The result of one load and also the context its callback writes to. After LoadSeparations has
// returned, use only the status, the rows and the sizes and resolutions in the record; the
// record's path and context pointers are meant for the call itself.
struct Loaded {
  std::int32_t status = 0;
  FltSeparationLoadRecord record{};
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<std::int32_t> indexes;
  std::int32_t stopAt = -1;  // the row whose callback returns 0
};

// The row length comes from the record, so fltLoadSeparations must have filled in width and
// separations before it delivers the first row. The bytes are copied, which leaves the kept rows
// independent of the loader's buffer. The row is stored before the stop is decided, so stopping at
// row 1 still leaves two rows.
int32_t KeepRow(void* context, uint8_t* row, int32_t index) {
  auto& loaded = *static_cast<Loaded*>(context);
  const auto bytes = static_cast<std::size_t>(loaded.record.width) * static_cast<std::size_t>(loaded.record.separations);
  loaded.rows.emplace_back(row, row + bytes);
  loaded.indexes.push_back(index);
  return index == loaded.stopAt ? 0 : 1;
}

// The default stopAt of -1 matches no row index, so such a load runs to its end. Without a
// callback the record is only filled from the header.
Loaded LoadSeparations(const std::string& path, std::int32_t flags = 0, std::int32_t stopAt = -1,
                       bool withCallback = true) {
  Loaded loaded;
  loaded.stopAt = stopAt;
  loaded.record.fileName = path.c_str();
  loaded.record.rowCallback = withCallback ? KeepRow : nullptr;
  loaded.record.context = &loaded;
  loaded.record.flags = flags;
  loaded.status = fltLoadSeparations(&loaded.record);
  return loaded;
}

// Rows served to fltSaveSeparations from interleaved pixels.
struct Source {
  // Not owned: the pixels must outlive every save that uses this source.
  const CtPixels* pixels = nullptr;
  std::int32_t failAt = -1;  // the row whose callback returns -5
  std::int32_t asked = 0;
};

// The request is counted before the failure is decided, so the refused row is included in asked.
// The row length comes from the pixels and not from the save record; a record whose sizes were
// changed afterwards has to be refused before a row is requested, as the copy would not fit it.
int32_t ServeRow(void* context, uint8_t* row, int32_t index) {
  auto& source = *static_cast<Source*>(context);
  ++source.asked;
  if (index == source.failAt) return -5;
  const auto bytes = static_cast<std::size_t>(source.pixels->width * source.pixels->channels);
  std::memcpy(row, source.pixels->data.data() + static_cast<std::size_t>(index) * bytes, bytes);
  return 1;
}

// The record holds bare pointers to the path's characters and to the source, which in turn points
// to the pixels. All three must outlive the record, so pass named objects and not temporaries.
// Flags and headerName stay zero for the caller to set; with no headerName the path goes into the
// header's name field.
FltSeparationSaveRecord SaveRecord(const std::string& path, const CtPixels& pixels, Source& source,
                                   std::int32_t xResolution, std::int32_t yResolution) {
  source.pixels = &pixels;
  FltSeparationSaveRecord record{};
  record.fileName = path.c_str();
  record.width = pixels.width;
  record.height = pixels.height;
  record.separations = pixels.channels;
  record.xResolution = xResolution;
  record.yResolution = yResolution;
  record.rowCallback = ServeRow;
  record.context = &source;
  return record;
}

CtPixels Pattern(int channels, int width, int height) {
  CtPixels pixels{width, height, channels, {}};
  pixels.data.resize(static_cast<std::size_t>(width * height * channels));
  // As 37 is odd, the values modulo 256 repeat only after 256 bytes, and neighbours always differ:
  // 11, 48, 85, 122 and so on. Swapped separations or shifted rows therefore change the data.
  for (std::size_t i = 0; i < pixels.data.size(); ++i) pixels.data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return pixels;
}

// The pixels as the file stores them: CMYK complemented.
CtPixels Stored(CtPixels pixels) {
  // The parameter is a copy, so the caller's pixels keep their values. Complementing twice
  // restores a byte: 11 becomes 244, then 11 again.
  if (pixels.channels == 4) {
    for (std::uint8_t& byte : pixels.data) byte = static_cast<std::uint8_t>(255 - byte);
  }
  return pixels;
}

// The status goes out separately so that a test can assert it before it relies on the info. The
// handle remains the caller's during fltInfo and is closed here afterwards.
FltFileInfo Describe(const std::string& path, std::int32_t& status) {
  FltFileInfo info{};
  const HostFileHandle file = HostFileOpen(path.c_str(), HOST_O_BINARY, HOST_S_IREAD, 0);
  FltInfoRequest request{0, file, &info};
  status = fltInfo(&request);
  HostFileClose(file, 0);
  return info;
}

class SeparationsTest : public LeakCheckedTest {
 protected:
  void SetUp() override {
    // The engine's one-time state and this thread's mark exist before the
    // leak count starts, as CMYK files load through it.
    ASSERT_EQ(builtin::RegisterBuiltinProfiles(), 1);
    // The conversion is made only for the state it leaves behind, and is released at once so that
    // no handle stays open.
    ConversionHandle* h = nullptr;
    ASSERT_EQ(ConversionCreate(&h, CS_CMYK, CS_BGR, nullptr), 1);
    ASSERT_EQ(ConversionRelease(h), 1);
    // Must come last: whatever is allocated above then belongs to the baseline and is not taken
    // for a leak.
    LeakCheckedTest::SetUp();
  }
  // Each call overwrites the same file, so finish with one path before writing the next input.
  std::string Write(const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.Path("in.ct");
    WriteBytes(path, bytes);
    return path;
  }
};

TEST_F(SeparationsTest, EveryKindArrivesInterleavedPaddedOrNot) {
  for (int separations : {1, 3, 4}) {
    for (int width : {1, 5, 6}) {
      for (bool pad : {false, true}) {
        // The header is the same with and without padding, so the loader has to tell the layouts
        // apart by the data. For 3 separations, width 5 and 3 lines that is 45 bytes plain and 54
        // with a pad byte after each of the 9 runs.
        const std::vector<std::uint8_t> runs = Runs(separations, width, 3);
        const Loaded r =
            LoadSeparations(Write(CtFileBytes(CtHeaderFor(separations, width, 3), separations, width, 3, runs, pad)));
        ASSERT_EQ(r.status, 1) << separations << " " << width << " " << pad;
        EXPECT_EQ(r.record.width, width);
        EXPECT_EQ(r.record.height, 3);
        EXPECT_EQ(r.record.separations, separations);
        // One inch by one inch.
        EXPECT_EQ(r.record.xResolution, width);
        EXPECT_EQ(r.record.yResolution, 3);
        ASSERT_EQ(r.rows.size(), 3u);
        for (int line = 0; line < 3; ++line) {
          EXPECT_EQ(r.rows[line], ExpectedRow(runs, separations, width, line)) << separations << " " << width;
          EXPECT_EQ(r.indexes[line], line);
        }
      }
    }
  }
}

TEST_F(SeparationsTest, WrittenFilesHoldTheRowsUnpaddedAtTheirResolution) {
  struct Case {
    int channels, width, height;
    std::int32_t x, y;
  };
  // The header stores a physical size and no resolution, so fltInfo has to recover the whole
  // number from decimal text. Seven pixels at 300 per inch are 0.02333... inches, which no finite
  // number of digits holds exactly. The pair 0, 0 means that no resolution is given.
  const Case cases[] = {{1, 7, 3, 300, 150}, {3, 4, 2, 72, 72}, {4, 5, 3, 2400, 1200}, {4, 1, 1, 1, 1},
                        {3, 640, 2, 0, 0}};
  for (const Case& c : cases) {
    const std::string path = dir_.Path("out.ct");
    const CtPixels pixels = Pattern(c.channels, c.width, c.height);
    Source source;
    const FltSeparationSaveRecord record = SaveRecord(path, pixels, source, c.x, c.y);
    ASSERT_EQ(fltSaveSeparations(&record), 1) << c.channels;
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    // Without the pad flag odd widths get no extra byte either: the first case has 7 × 3 × 1 = 21
    // bytes of data.
    ASSERT_EQ(bytes.size(), 2048u + static_cast<std::size_t>(c.width * c.height * c.channels));
    const CtPixels written = CtPixelsOf(bytes);
    EXPECT_EQ(written.channels, c.channels);
    EXPECT_EQ(written.data, Stored(pixels).data) << c.channels;
    // One mask bit per separation: 1 gives 1, 3 gives 7 and 4 gives 15.
    EXPECT_EQ(bytes[1027], (1 << c.channels) - 1);
    // This comparison needs a path that fits into the 80 bytes of the name field.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(path.size())), path);

    std::int32_t status = 0;
    const FltFileInfo info = Describe(path, status);
    ASSERT_EQ(status, 1);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    if (c.x != 0) {
      EXPECT_EQ(bytes[1024], 1);  // inches
      EXPECT_EQ(info.xResolution, c.x);
      EXPECT_EQ(info.yResolution, c.y);
    } else {  // fltSave's physical size
      // Two fields of 14 characters, height before width. The text is the same as for fltSave's
      // 640 × 480 bitmap although this image has only 2 lines, so the size does not follow from
      // the pixel counts.
      EXPECT_EQ(std::string(bytes.begin() + 1028, bytes.begin() + 1056), "+.26666666E+01+.34133333E+01");
    }

    // The rows must equal the original pixels and not Stored(pixels), because loading undoes the
    // complement made when a CMYK file was written.
    const Loaded back = LoadSeparations(path);
    ASSERT_EQ(back.status, 1);
    ASSERT_EQ(back.rows.size(), static_cast<std::size_t>(c.height));
    for (int y = 0; y < c.height; ++y) {
      const auto line = static_cast<std::size_t>(c.width * c.channels);
      EXPECT_EQ(back.rows[y], std::vector<std::uint8_t>(pixels.data.begin() + static_cast<std::ptrdiff_t>(y * line),
                                                        pixels.data.begin() + static_cast<std::ptrdiff_t>((y + 1) * line)));
    }
  }
}

// With the pad flag an odd width gets a zero byte after each separation's
// run; even widths, and every width without the flag, none. Every form reads
// back the same rows through fltLoadSeparations and fltLoad.
TEST_F(SeparationsTest, OddWidthsArePaddedWhenAsked) {
  for (int channels : {1, 3, 4}) {
    for (int width : {1, 4, 5, 64, 65}) {
      const CtPixels pixels = Pattern(channels, width, 3);
      const std::string plain = dir_.Path("plain.ct");
      // The reference is built by the test helpers and not by fltSaveSeparations, so an error in
      // the writer cannot hide in both files.
      WriteBytes(plain, CtFileOf(Stored(pixels)));
      const LoadResult want = Load(plain);
      ASSERT_EQ(want.status, 1);
      for (std::int32_t flags : {0, static_cast<std::int32_t>(FLT_SEPARATIONS_PAD_ODD_WIDTHS)}) {
        SCOPED_TRACE(testing::Message() << channels << " separations, width " << width << ", flags " << flags);
        const std::string path = dir_.Path("out.ct");
        Source source;
        FltSeparationSaveRecord record = SaveRecord(path, pixels, source, 72, 72);
        record.flags = flags;
        ASSERT_EQ(fltSaveSeparations(&record), 1);
        const bool padded = flags != 0 && width % 2 == 1;
        const std::vector<std::uint8_t> bytes = ReadBytes(path);
        const std::vector<std::uint8_t> expected = ReadBytes(plain);
        const auto w = static_cast<std::size_t>(width);
        // For width 5 and 3 separations a run takes 6 bytes when padded, and 3 lines have 9 runs:
        // 2048 + 54 = 2102 bytes, against 2093 without pads.
        const std::size_t run = w + (padded ? 1 : 0);
        const std::size_t runs = static_cast<std::size_t>(channels) * 3;
        ASSERT_EQ(bytes.size(), 2048 + runs * run);
        for (std::size_t r = 0; r < runs; ++r) {
          // Run r starts at a multiple of the padded length here but of the bare width in the
          // reference. With width 5, run 4 is at 2072 in the one and at 2068 in the other.
          const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(2048 + r * run);
          const auto from = expected.begin() + static_cast<std::ptrdiff_t>(2048 + r * w);
          EXPECT_TRUE(std::equal(from, from + static_cast<std::ptrdiff_t>(w), at)) << "run " << r;
          if (padded) {
            EXPECT_EQ(at[static_cast<std::ptrdiff_t>(w)], 0) << "run " << r;
          }
        }

        const Loaded back = LoadSeparations(path);
        ASSERT_EQ(back.status, 1);
        ASSERT_EQ(back.rows.size(), 3u);
        const auto line = w * static_cast<std::size_t>(channels);
        for (std::size_t y = 0; y < 3; ++y) {
          EXPECT_TRUE(std::equal(back.rows[y].begin(), back.rows[y].end(),
                                 pixels.data.begin() + static_cast<std::ptrdiff_t>(y * line)));
        }
        const LoadResult got = Load(path);
        ASSERT_EQ(got.status, 1);
        ASSERT_EQ(got.rows.size(), 3u);
        for (std::size_t y = 0; y < 3; ++y) EXPECT_EQ(got.rows[y].bytes, want.rows[y].bytes);
      }
    }
  }
}

// Grey and CMYK files written here load through fltLoad exactly as the same
// pixels in a file built independently: grey as stored, CMYK through the
// built-in profiles; the header's name field comes from headerName.
TEST_F(SeparationsTest, WrittenGreyAndCmykLoadThroughFltLoad) {
  for (int channels : {1, 4}) {
    const CtPixels pixels = Pattern(channels, 9, 4);
    const std::string path = dir_.Path("written.ct");
    Source source;
    FltSeparationSaveRecord record = SaveRecord(path, pixels, source, 200, 200);
    // A given headerName replaces the path in the name field.
    record.headerName = "name";
    ASSERT_EQ(fltSaveSeparations(&record), 1);
    // The zero after the four letters also ends the C string that the next check reads.
    EXPECT_EQ(ReadBytes(path)[4], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ReadBytes(path).data())), "name");
    const std::string reference = dir_.Path("reference.ct");
    WriteBytes(reference, CtFileOf(Stored(pixels)));

    const LoadResult got = Load(path);
    const LoadResult want = Load(reference);
    ASSERT_EQ(got.status, 1) << channels;
    ASSERT_EQ(want.status, 1);
    // Grey stays at 8 bits per pixel, while CMYK is converted and arrives as 24-bit rows.
    EXPECT_EQ(got.bitmap.bitsPerPixel, channels == 1 ? 8 : 24);
    ASSERT_EQ(got.rows.size(), 4u);
    for (std::size_t y = 0; y < 4; ++y) EXPECT_EQ(got.rows[y].bytes, want.rows[y].bytes) << channels;
    if (channels == 1) {
      // At width 9 the second grey row is bytes 9 to 17 of the pixels.
      EXPECT_EQ(got.rows[1].bytes, std::vector<std::uint8_t>(pixels.data.begin() + 9, pixels.data.begin() + 18));
    }
  }
}

TEST_F(SeparationsTest, NoLinesMeansNoRowsAndAHeaderOnlyFile) {
  const Loaded r = LoadSeparations(Write(CtFileBytes(CtHeaderFor(4, 5, 0), 4, 5, 0, {})));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.rows.empty());
  // The header is described even though no row follows.
  EXPECT_EQ(r.record.separations, 4);

  const std::string path = dir_.Path("empty.ct");
  const CtPixels pixels{5, 0, 3, {}};
  Source source;
  const FltSeparationSaveRecord record = SaveRecord(path, pixels, source, 0, 0);
  EXPECT_EQ(fltSaveSeparations(&record), 1);
  // With a height of 0 the callback is not called at all, and the file ends after the 2048 header
  // bytes.
  EXPECT_EQ(source.asked, 0);
  EXPECT_EQ(ReadBytes(path).size(), 2048u);
}

TEST_F(SeparationsTest, WithoutACallbackOnlyTheHeaderIsDescribed) {
  const Loaded r = LoadSeparations(Write(CtFileBytes(CtHeaderFor(3, 4, 2), 3, 4, 2, Runs(3, 4, 2))), 0, -1, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.record.width, 4);
  EXPECT_EQ(r.record.height, 2);
  EXPECT_EQ(r.record.separations, 3);
  // CtHeaderFor describes one inch, so 4 pixels give a resolution of 4.
  EXPECT_EQ(r.record.xResolution, 4);
}

TEST_F(SeparationsTest, DataEndingInsideALineIsShortUnlessFilled) {
  // Two whole lines of an unpadded four-line grey file and three bytes of
  // the third: read unpadded (the padded layout's pad bytes would differ).
  std::vector<std::uint8_t> file = CtFileBytes(CtHeaderFor(1, 5, 4), 1, 5, 4, Runs(1, 5, 4));
  // The data now ends after 13 bytes, with values 1 to 13. In a padded layout the bytes at offsets
  // 5 and 11 would be pads, but they hold 6 and 12.
  file.resize(2048 + 5 + 5 + 3);
  const std::string path = Write(file);
  const Loaded cut = LoadSeparations(path);
  EXPECT_EQ(cut.status, -7);
  // The two whole rows are delivered before the shortage is reported, and the partial third is
  // held back. Rows already received therefore do not mean that the load succeeded.
  EXPECT_EQ(cut.rows.size(), 2u);

  const Loaded filled = LoadSeparations(path, FLT_SEPARATIONS_FILL_MISSING);
  EXPECT_EQ(filled.status, 1);
  ASSERT_EQ(filled.rows.size(), 4u);
  EXPECT_EQ(filled.rows[1], (std::vector<std::uint8_t>{6, 7, 8, 9, 10}));
  // Filling keeps the three pixels that exist and sets only the missing ones to zero; the fourth
  // line is zero throughout.
  EXPECT_EQ(filled.rows[2], (std::vector<std::uint8_t>{11, 12, 13, 0, 0}));
  EXPECT_EQ(filled.rows[3], std::vector<std::uint8_t>(5, 0));

  // A missing pad byte after the last run loses no pixel.
  std::vector<std::uint8_t> padded = CtFileBytes(CtHeaderFor(3, 2, 1), 3, 2, 1, Runs(3, 2, 1), true);
  // Three runs of two pixels and a pad take nine bytes; the eight that remain still hold every
  // pixel.
  padded.pop_back();
  const Loaded lastPad = LoadSeparations(Write(padded));
  EXPECT_EQ(lastPad.status, 1);
  ASSERT_EQ(lastPad.rows.size(), 1u);
}

TEST_F(SeparationsTest, LoadFailuresGiveTheirStatus) {
  CtHeaderFields two = CtHeaderFor(3, 2, 2);
  two.separations = 2;
  CtHeaderFields badMask = CtHeaderFor(3, 2, 2);
  badMask.mask[0] = 1;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int32_t status;
  };
  // In the third case the header asks for 4 × 1000 = 4000 bytes per line where the file has 40.
  // The last case ends at byte 1060, inside the 2048-byte header.
  const Case cases[] = {
      {"two separations", CtFileBytes(two, 3, 2, 2, Runs(3, 2, 2)), -9},
      {"mask", CtFileBytes(badMask, 3, 2, 2, Runs(3, 2, 2)), -7},
      {"line larger than the data", CtFileBytes(CtHeaderFor(4, 1000, 1), 4, 10, 1, Runs(4, 10, 1)), -7},
      {"header cut short", std::vector<std::uint8_t>(1060, 0), -7},
  };
  for (const Case& c : cases) {
    const Loaded r = LoadSeparations(Write(c.bytes));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_TRUE(r.rows.empty()) << c.what;
  }
  EXPECT_EQ(LoadSeparations(dir_.Path("missing.ct")).status, -10);
  EXPECT_EQ(fltLoadSeparations(nullptr), -13);
  // A record without a file name is refused like a null record.
  FltSeparationLoadRecord unnamed{};
  EXPECT_EQ(fltLoadSeparations(&unnamed), -13);

  // The callback returns 0 at row 1. That value becomes the status, and rows 2 and 3 are not
  // delivered.
  const Loaded stopped = LoadSeparations(Write(CtFileBytes(CtHeaderFor(1, 3, 4), 1, 3, 4, Runs(1, 3, 4))), 0, 1);
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.rows.size(), 2u);
}

TEST_F(SeparationsTest, SaveRefusesWhatItCannotWrite) {
  const CtPixels pixels = Pattern(3, 4, 2);
  const std::string path = dir_.Path("out.ct");
  struct Case {
    const char* what;
    std::int32_t width, height, separations, x, y;
    std::int32_t status;
    std::int32_t flags = 0;
  };
  // Both resolutions must be zero or both positive, and a positive one needs pixels to measure.
  // The fill flag applies to loading only. In the last case a valid flag is combined with an
  // unknown bit, which is enough to refuse the whole record.
  const Case cases[] = {
      {"two separations", 4, 2, 2, 0, 0, -13},        {"five separations", 4, 2, 5, 0, 0, -13},
      {"negative width", -1, 2, 3, 0, 0, -13},        {"negative height", 4, -2, 3, 0, 0, -13},
      {"one resolution", 4, 2, 3, 72, 0, -13},        {"negative resolution", 4, 2, 3, -72, -72, -13},
      {"resolution of no pixels", 0, 2, 3, 72, 72, -13}, {"unstorable resolution", 1, 2, 3, 2147483647, 72, -13},
      {"the load flag", 4, 2, 3, 0, 0, -13, FLT_SEPARATIONS_FILL_MISSING},
      {"an unknown flag", 4, 2, 3, 0, 0, -13, FLT_SEPARATIONS_PAD_ODD_WIDTHS | 0x100},
  };
  for (const Case& c : cases) {
    Source source;
    FltSeparationSaveRecord record = SaveRecord(path, pixels, source, c.x, c.y);
    record.width = c.width;
    record.height = c.height;
    record.separations = c.separations;
    record.flags = c.flags;
    EXPECT_EQ(fltSaveSeparations(&record), c.status) << c.what;
    // The record is checked before the file is created, so a refusal leaves nothing on disk.
    EXPECT_FALSE(Exists(path)) << c.what;
  }
  Source source;
  // Kept in a named string because the record stores only a pointer to its characters.
  const std::string nowhere = dir_.Path("no/such/dir.ct");
  FltSeparationSaveRecord record = SaveRecord(nowhere, pixels, source, 0, 0);
  EXPECT_EQ(fltSaveSeparations(&record), -14);
  // The path still cannot be created, so getting -13 instead of -14 shows that the missing
  // callback is noticed before the file is opened.
  record.rowCallback = nullptr;
  EXPECT_EQ(fltSaveSeparations(&record), -13);
  EXPECT_EQ(fltSaveSeparations(nullptr), -13);

  Source failing;
  // Row 0 is served and row 1 returns -5, which makes two requests. The callback's value is passed
  // on as the status and no further row is asked for.
  failing.failAt = 1;
  const FltSeparationSaveRecord stopped = SaveRecord(path, pixels, failing, 0, 0);
  EXPECT_EQ(fltSaveSeparations(&stopped), -5);
  EXPECT_EQ(failing.asked, 2);
}

TEST_F(SeparationsTest, EveryAllocationFailureIsReportedWithoutLeaks) {
  const CtPixels pixels = Pattern(4, 6, 3);
  const std::string in = Write(CtFileOf(Stored(pixels)));
  const std::string out = dir_.Path("out.ct");
  int loadFailures = 0;
  int saveFailures = 0;
  // Load and save share n but need different numbers of allocations, so the loop runs on past the
  // first success. At n = 3 the load still fails while the save already succeeds.
  for (std::int64_t n = 1; n < 20; ++n) {
    HostDiagFailAllocation(n);
    const Loaded r = LoadSeparations(in);
    // Switched off right after the call under test, so that the failure cannot reach any later
    // allocation.
    HostDiagFailAllocation(0);
    if (r.status != 1) {
      ++loadFailures;
      EXPECT_EQ(r.status, -1) << n;
      // No row may arrive before an allocation fails: the load has to obtain all its buffers
      // before the first callback.
      EXPECT_TRUE(r.rows.empty());
    }
    Source source;
    const FltSeparationSaveRecord record = SaveRecord(out, pixels, source, 0, 0);
    HostDiagFailAllocation(n);
    const std::int32_t saved = fltSaveSeparations(&record);
    HostDiagFailAllocation(0);
    if (saved != 1) {
      ++saveFailures;
      EXPECT_EQ(saved, -1) << n;
    }
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_) << n;
  }
  // Each failing n is one allocation of a single call, so these totals change when a buffer is
  // added to or removed from the load or the save.
  EXPECT_EQ(loadFailures, 3);
  EXPECT_EQ(saveFailures, 2);
}

}  // namespace
}  // namespace ctkit::test
