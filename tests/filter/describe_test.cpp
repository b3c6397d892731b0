// fltDescribe: the fields as read, the layout and the verdict on the pixel
// data for every kind of file, checked against what fltInfo and fltLoad
// themselves give for the same file.
#include <cstring>

#include <gtest/gtest.h>

#include "ctkit/describe.h"
#include "filter/ct_fixture.h"

namespace ctkit::test {
namespace {

// What the case changes in a valid header of `separations` × `width` ×
// `height`, and the pixel data's length.
struct Case {
  const char* what;
  int separations;
  int width;
  int height;
  std::int64_t dataBytes;  // negative: the file ends that many bytes before 2048
  std::int32_t infoStatus;
  std::int32_t loadStatus;
  std::int32_t padded;
  std::int32_t dataState;
  std::int32_t linesPresent;
  std::uint64_t lineBytes;
  std::uint64_t promisedSize;
};

// 5 pixels by 4 lines unless said otherwise; an unpadded grey line is 5
// bytes, an RGB line 15, a CMYK line 20 (24 padded).
const Case kCases[] = {
    {"grey", 1, 5, 4, 20, 1, 1, 0, FLT_DATA_COMPLETE, 4, 5, 2068},
    {"RGB padded", 3, 5, 4, 72, 1, 1, 1, FLT_DATA_COMPLETE, 4, 18, 2120},
    {"CMYK", 4, 5, 4, 80, 1, 1, 0, FLT_DATA_COMPLETE, 4, 20, 2128},
    {"CMYK padded", 4, 5, 4, 96, 1, 1, 1, FLT_DATA_COMPLETE, 4, 24, 2144},
    // The data (every byte 0x80) fits neither layout and its bytes cannot
    // tell them apart: read padded, and judged in the layout read.
    {"grey one byte over", 1, 5, 4, 21, 1, 1, 1, FLT_DATA_LAST_LINE_SHORT, 3, 6, 2072},
    {"CMYK short of one byte", 4, 5, 4, 79, 1, 1, 1, FLT_DATA_LAST_LINE_SHORT, 3, 24, 2144},
    // Data cut short that ends on a line's end in one layout only: that one.
    {"CMYK short of a line", 4, 5, 4, 60, 1, 1, 0, FLT_DATA_LAST_LINE_SHORT, 3, 20, 2128},
    {"CMYK short of a line and a byte", 4, 5, 4, 59, 1, 1, 1, FLT_DATA_TRUNCATED, 2, 24, 2144},
    {"RGB with one line of four", 3, 5, 4, 15, 1, 1, 0, FLT_DATA_TRUNCATED, 1, 15, 2108},
    {"RGB line larger than the data", 3, 5, 4, 14, 1, 1, 1, FLT_DATA_LINE_TOO_LARGE, 0, 18, 2120},
    {"grey without pixel data", 1, 5, 4, 0, 1, 1, 1, FLT_DATA_LINE_TOO_LARGE, 0, 6, 2072},
    {"ends inside the header", 3, 5, 4, -100, 1, 1, 1, FLT_DATA_LINE_TOO_LARGE, 0, 18, 2120},
    {"no lines", 3, 5, 0, 0, 1, 1, 0, FLT_DATA_COMPLETE, 0, 15, 2048},
    {"no lines, data left over", 3, 5, 0, 7, 1, 1, 1, FLT_DATA_COMPLETE, 0, 18, 2048},
    {"lines of no pixels", 1, 0, 4, 0, 1, 1, 0, FLT_DATA_COMPLETE, 4, 0, 2048},
    {"two separations", 2, 5, 4, 40, -9, -9, 0, FLT_DATA_COMPLETE, 4, 10, 2088},
    // A separations byte of 255 is negative as the checks read it.
    {"255 separations beyond 2^64", 255, 0x7fffffff, 0x7fffffff, 8, -9, -7, 1,
     FLT_DATA_LINE_TOO_LARGE, 0, 255ull << 31, 0},
};

class Describe : public LeakCheckedTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PrepareCmykLoads());
    LeakCheckedTest::SetUp();
  }
  std::string Write(const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.Path("f.ct");
    WriteBytes(path, bytes);
    return path;
  }
  static FltDescription Described(const std::string& path, std::int32_t expected = FLT_OK) {
    FltDescription d;
    std::memset(&d, 0x5a, sizeof d);  // every field must be written
    d.size = sizeof d;
    EXPECT_EQ(fltDescribe(path.c_str(), &d), expected);
    return d;
  }
};

std::vector<std::uint8_t> FileOf(const CtHeaderFields& fields, std::int64_t dataBytes) {
  std::vector<std::uint8_t> bytes = CtHeaderBytes(fields);
  bytes.resize(static_cast<std::size_t>(2048 + dataBytes), 0x80);
  return bytes;
}

std::int32_t InfoStatus(const std::string& path) {
  FltFileInfo info{};
  const HostFileHandle file = HostFileOpen(path.c_str(), HOST_O_BINARY, HOST_S_IREAD, 0);
  FltInfoRequest request{0, file, &info};
  const std::int32_t status = fltInfo(&request);
  HostFileClose(file, 0);
  return status;
}

TEST_F(Describe, EveryKindAndLength) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CtHeaderFields fields = CtHeaderFor(c.separations == 2 || c.separations == 255 ? 3 : c.separations,
                                        c.width, c.height);
    fields.separations = static_cast<std::uint8_t>(c.separations);
    const std::string path = Write(FileOf(fields, c.dataBytes));
    const FltDescription d = Described(path);
    EXPECT_EQ(d.size, static_cast<std::int32_t>(sizeof d));
    EXPECT_EQ(d.infoStatus, c.infoStatus);
    EXPECT_EQ(d.loadStatus, c.loadStatus);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.separations, c.separations);
    EXPECT_EQ(d.padded, c.padded);
    EXPECT_EQ(d.dataState, c.dataState);
    EXPECT_EQ(d.linesPresent, c.linesPresent);
    EXPECT_EQ(d.fileSize, static_cast<std::uint64_t>(2048 + c.dataBytes));
    EXPECT_EQ(d.dataBytes, static_cast<std::uint64_t>(c.dataBytes > 0 ? c.dataBytes : 0));
    EXPECT_EQ(d.lineBytes, c.lineBytes);
    EXPECT_EQ(d.promisedSize, c.promisedSize);

    // What the entry points give for the same file.
    EXPECT_EQ(InfoStatus(path), d.infoStatus);
    LoadResult result = Load(path);
    HostReleaseBitmap(&result.bitmap);
    const std::int32_t loaded = result.status;
    if (d.loadStatus != FLT_OK) {
      EXPECT_EQ(loaded, d.loadStatus);
    } else {
      EXPECT_EQ(loaded, d.dataState == FLT_DATA_LINE_TOO_LARGE ? FLT_SHORT_OR_MALFORMED : FLT_OK);
    }
  }
}

TEST_F(Describe, FieldsAsRead) {
  CtHeaderFields fields = CtHeaderFor(3, 300, 150);
  fields.units = 0;
  fields.widthUnits = "+25.4000000000";
  fields.heightUnits = "+12.7 mm\0\0\0\0\0";
  fields.heightUnits.resize(14);
  fields.name = "a name";
  const FltDescription d = Described(Write(FileOf(fields, 300 * 150 * 3)));
  EXPECT_EQ(d.units, 0);
  EXPECT_EQ(d.hasPhysicalSize, 1);
  EXPECT_EQ(d.physicalWidth, 25.4);  // in the file's units
  EXPECT_EQ(d.physicalHeight, 12.7);
  EXPECT_STREQ(d.widthField, "25.4000000000");
  EXPECT_STREQ(d.heightField, "12.7 mm");
  EXPECT_STREQ(d.name, "a name");
  EXPECT_EQ(d.xResolution, 300);
  EXPECT_EQ(d.yResolution, static_cast<int>(150 / (12.7 * 0.03937007874015748)));

  // A name that fills its field; a size that is no number, which fltInfo
  // refuses and so gives no resolution.
  fields.name = std::string(80, 'n');
  fields.widthUnits = "+abc0000000000";
  const FltDescription bad = Described(Write(FileOf(fields, 0)));
  EXPECT_EQ(bad.infoStatus, FLT_NOT_THIS_FORMAT);
  EXPECT_EQ(bad.loadStatus, FLT_OK);
  EXPECT_EQ(bad.hasPhysicalSize, 0);
  EXPECT_EQ(bad.physicalWidth, 0.0);
  EXPECT_STREQ(bad.widthField, "abc0000000000");
  EXPECT_EQ(bad.xResolution, 0);
  EXPECT_EQ(bad.yResolution, 0);
  EXPECT_EQ(std::string(bad.name), std::string(80, 'n'));
}

TEST_F(Describe, HeaderThatEndsEarlyOrIsWrong) {
  const std::vector<std::uint8_t> header = CtHeaderBytes(CtHeaderFor(4, 5, 4));
  struct Short {
    std::size_t length;
    std::int32_t result, infoStatus, loadStatus;
    std::int32_t separations, height, width;
  };
  // Before the mark, nothing is described; past it, each field the file
  // reaches is read and the entry points' statuses follow their own rules.
  for (const Short& s : {Short{81, FLT_SHORT_OR_MALFORMED, 0, 0, 0, 0, 0},
                         Short{82, FLT_OK, -7, -7, 0, 0, 0},
                         Short{1026, FLT_OK, -7, -7, 4, 0, 0},
                         Short{1068, FLT_OK, -7, -7, 4, 4, 0},
                         Short{1080, FLT_OK, 1, 1, 4, 4, 5}}) {
    SCOPED_TRACE(s.length);
    const std::string path = Write({header.begin(), header.begin() + static_cast<std::ptrdiff_t>(s.length)});
    const FltDescription d = Described(path, s.result);
    EXPECT_EQ(d.infoStatus, s.infoStatus);
    EXPECT_EQ(d.loadStatus, s.loadStatus);
    EXPECT_EQ(d.separations, s.separations);
    EXPECT_EQ(d.height, s.height);
    EXPECT_EQ(d.width, s.width);
    EXPECT_EQ(d.fileSize, s.result == FLT_OK ? s.length : 0);
    if (s.result == FLT_OK) {
      EXPECT_EQ(InfoStatus(path), d.infoStatus);
    }
  }

  // fltLoad reads no mark: a wrong one is fltInfo's refusal only.
  CtHeaderFields unmarked = CtHeaderFor(1, 5, 4);
  unmarked.mark = "XX";
  const FltDescription d = Described(Write(FileOf(unmarked, 20)));
  EXPECT_EQ(d.infoStatus, FLT_NOT_THIS_FORMAT);
  EXPECT_EQ(d.loadStatus, FLT_OK);
  EXPECT_EQ(d.dataState, FLT_DATA_COMPLETE);
  EXPECT_STREQ(d.name, "test");
}

TEST_F(Describe, Arguments) {
  const std::string path = Write(FileOf(CtHeaderFor(1, 5, 4), 20));
  FltDescription d{};
  d.size = sizeof d - 1;
  EXPECT_EQ(fltDescribe(path.c_str(), &d), FLT_INVALID_ARGUMENT);
  EXPECT_EQ(d.width, 0);  // untouched
  d.size = sizeof d;
  EXPECT_EQ(fltDescribe(nullptr, &d), FLT_INVALID_ARGUMENT);
  EXPECT_EQ(fltDescribe(path.c_str(), nullptr), FLT_INVALID_ARGUMENT);
  EXPECT_EQ(fltDescribe(dir_.Path("missing.ct").c_str(), &d), FLT_CANNOT_OPEN);

  // A caller that knows a larger record keeps its size; the rest is ours.
  struct Larger {
    FltDescription description;
    std::int32_t later;
  } larger{};
  larger.description.size = sizeof larger;
  larger.later = 77;
  EXPECT_EQ(fltDescribe(path.c_str(), &larger.description), FLT_OK);
  EXPECT_EQ(larger.description.size, static_cast<std::int32_t>(sizeof larger));
  EXPECT_EQ(larger.description.width, 5);
  EXPECT_EQ(larger.later, 77);
}

}  // namespace
}  // namespace ctkit::test
