/*
 * Checks the size, bits per pixel and resolution fltInfo reports for headers it accepts, and its
 * status for those it refuses. Tests mostly start from a valid CtHeaderFields, change some fields
 * and pass the bytes to Describe, which writes them to a file, calls fltInfo on the open handle
 * and returns status and record together. The saving test sends a file written by fltSave down the
 * same path, and the last test calls fltInfo directly.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "filter/ct_fixture.h"

namespace ctkit::test {
namespace {

struct Described {
  std::int32_t status;
  FltFileInfo info;
};

Described Describe(const std::vector<std::uint8_t>& bytes) {
  TempDir dir;
  const std::string path = dir.Path("f.ct");
  WriteBytes(path, bytes);
  const HostFileHandle file = HostFileOpen(path.c_str(), 0x8000, 0x0100, 0);
  Described d{0, {}};
  // No accepted header gives -1, so a caller can tell whether fltInfo stored the bits per pixel
  // before it refused the file.
  d.info.bitsPerPixel = -1;
  FltInfoRequest request{0, file, &d.info};
  d.status = fltInfo(&request);
  // fltInfo leaves the file open: it still answers.
  EXPECT_GE(HostFileSeek(file, 0, HOST_SEEK_SET, 0), 0);
  HostFileClose(file, 0);
  return d;
}

TEST(Info, DescribesAValidFile) {
  CtHeaderFields h;
  h.lines = CtCount(480);
  h.pixelsPerLine = CtCount(640);
  h.heightUnits = "+2.00000000000";
  h.widthUnits = "+4.00000000000";
  // fltInfo needs no pixel data. 640 pixels over 4 inches give 160 per inch, and 480 lines over 2
  // inches give 240.
  const Described d = Describe(CtHeaderBytes(h));  // exactly 2048 bytes
  ASSERT_EQ(d.status, 1);
  EXPECT_EQ(d.info.formatCode, 250);
  EXPECT_EQ(d.info.width, 640);
  EXPECT_EQ(d.info.height, 480);
  EXPECT_EQ(d.info.bitsPerPixel, 24);
  EXPECT_EQ(d.info.xResolution, 160);
  EXPECT_EQ(d.info.yResolution, 240);
}

TEST(Info, MillimetresAreConvertedToInches) {
  CtHeaderFields h;
  h.units = 0;
  h.widthUnits = "+25.4000000000";
  h.heightUnits = "+12.7000000000";
  h.pixelsPerLine = CtCount(300);
  h.lines = CtCount(150);
  const Described d = Describe(CtHeaderBytes(h));
  ASSERT_EQ(d.status, 1);
  EXPECT_EQ(d.info.xResolution, 300);
  // 12.7 mm is half an inch, so the result is about 300; repeating the truncating arithmetic
  // allows for a quotient that rounds to just under it.
  EXPECT_EQ(d.info.yResolution, static_cast<int>(150 / (12.7 * 0.03937007874015748)));
}

TEST(Info, BitsPerPixelBySeparations) {
  // Four separations give 24 bits, not 32: the figure is not simply 8 per separation.
  for (auto [separations, bits] : {std::pair{1, 8}, {3, 24}, {4, 24}}) {
    CtHeaderFields h;
    h.separations = static_cast<std::uint8_t>(separations);
    const Described d = Describe(CtHeaderBytes(h));
    EXPECT_EQ(d.status, 1) << separations;
    EXPECT_EQ(d.info.bitsPerPixel, bits) << separations;
  }
}

// Each case changes one field of a valid header.
struct BadHeader {
  const char* what;
  void (*change)(CtHeaderFields&);
  std::int32_t status;
  bool bitsStored;  // the bits per pixel are stored before the later checks
};

const BadHeader kBadHeaders[] = {
    {"mark CX", [](CtHeaderFields& h) { h.mark = "CX"; }, -9, false},
    {"mark XT", [](CtHeaderFields& h) { h.mark = "XT"; }, -9, false},
    {"units 2", [](CtHeaderFields& h) { h.units = 2; }, -9, false},
    {"no separations", [](CtHeaderFields& h) { h.separations = 0; }, -9, false},
    {"negative separations", [](CtHeaderFields& h) { h.separations = 0x83; }, -9, false},
    {"two separations", [](CtHeaderFields& h) { h.separations = 2; }, -9, false},
    {"five separations", [](CtHeaderFields& h) { h.separations = 5; }, -9, false},
    {"mask high byte", [](CtHeaderFields& h) { h.mask[0] = 1; }, -9, false},
    {"mask zero", [](CtHeaderFields& h) { h.mask[1] = 0; }, -9, false},
    {"mask negative", [](CtHeaderFields& h) { h.mask[1] = 0x80; }, -9, false},
    {"lines sign", [](CtHeaderFields& h) { h.lines[0] = '-'; }, -9, true},
    {"pixels sign", [](CtHeaderFields& h) { h.pixelsPerLine[0] = ' '; }, -9, true},
    {"height sign", [](CtHeaderFields& h) { h.heightUnits[0] = '0'; }, -9, true},
    {"width sign", [](CtHeaderFields& h) { h.widthUnits[0] = '-'; }, -9, true},
    {"lines not a number", [](CtHeaderFields& h) { h.lines = "+abcdefghijk"; }, -9, true},
    {"lines negative", [](CtHeaderFields& h) { h.lines = "+-0000000005"; }, -9, true},
    {"lines above 32 bits", [](CtHeaderFields& h) { h.lines = "+99999999999"; }, -9, true},
    {"pixels not a number", [](CtHeaderFields& h) { h.pixelsPerLine = "+           "; }, -9, true},
    {"width zero", [](CtHeaderFields& h) { h.widthUnits = "+000000000.000"; }, -9, true},
    {"height zero", [](CtHeaderFields& h) { h.heightUnits = "+0.0000000E+00"; }, -9, true},
    {"width not a number", [](CtHeaderFields& h) { h.widthUnits = "+abc.........."; }, -9, true},
    {"width not finite", [](CtHeaderFields& h) { h.widthUnits = "+nan          "; }, -9, true},
    {"resolution too large", [](CtHeaderFields& h) {
       // This width is a number and above zero, so it passes those checks; dividing a pixel count
       // by 1e-30 then exceeds any 32-bit resolution.
       h.widthUnits = "+1.0000000E-30";
     }, -9, true},
};

TEST(Info, MalformedHeaders) {
  for (const BadHeader& c : kBadHeaders) {
    CtHeaderFields h;
    c.change(h);
    const Described d = Describe(CtHeaderBytes(h));
    EXPECT_EQ(d.status, c.status) << c.what;
    // The unchanged header has three separations, hence 24 once stored; a refusal before that
    // point must leave the -1 from Describe.
    EXPECT_EQ(d.info.bitsPerPixel, c.bitsStored ? 24 : -1) << c.what;
  }
}

TEST(Info, CountsReadAsDecimalIntegers) {
  // Reading skips leading blanks, stops at the first character that is no digit and takes a second
  // sign after the required plus. Minus zero is accepted as 0, while MalformedHeaders has minus 5
  // refused.
  struct Case {
    const char* field;
    int value;
  } cases[] = {{"+00000000480", 480}, {"+  480      ", 480}, {"+480abcdefgh", 480},
               {"++0000000480", 480}, {"+2147483647 ", 2147483647}, {"+-0000000000", 0}};
  for (const Case& c : cases) {
    CtHeaderFields h;
    h.pixelsPerLine = c.field;
    const Described d = Describe(CtHeaderBytes(h));
    EXPECT_EQ(d.status, 1) << c.field;
    EXPECT_EQ(d.info.width, c.value) << c.field;
  }
}

TEST(Info, ShortFiles) {
  const std::vector<std::uint8_t> full = CtHeaderBytes(CtHeaderFields{});
  // The line count fills bytes 1056 to 1067 and the pixel count 1068 to 1079, so a file of 1079
  // bytes lacks just the last digit and is still refused.
  struct Case {
    std::size_t length;
    std::int32_t status;
  } cases[] = {
      {0, -7},    {81, -7},   {1024, -7}, {1025, -7}, {1026, -7}, {1027, -7},
      {1056, -9},  // the sign byte of the line count: a short read is a wrong byte
      {1060, -7}, {1068, -7}, {1069, -7}, {1079, -7},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.length));
    EXPECT_EQ(Describe(bytes).status, c.status) << c.length;
  }
}

TEST(Info, AFileTheFilterSavedDescribesItsFixedPhysicalSize) {
  TempDir dir;
  const std::string path = dir.Path("saved.ct");
  ASSERT_EQ(Save(path, 640, 480, 24, std::vector<std::uint8_t>(640 * 480 * 3, 9)).status, 1);
  const Described d = Describe(ReadBytes(path));
  ASSERT_EQ(d.status, 1);
  EXPECT_EQ(d.info.width, 640);
  EXPECT_EQ(d.info.height, 480);
  EXPECT_EQ(d.info.bitsPerPixel, 24);
  const double mm = 0.03937007874015748;
  // 640 pixels over 3.4133333 mm come to about 4762.5 per inch, which the cast truncates to 4762.
  EXPECT_EQ(d.info.xResolution, static_cast<int>(640 / (3.4133333 * mm)));
  EXPECT_EQ(d.info.yResolution, static_cast<int>(480 / (2.6666666 * mm)));
}

TEST(Info, MissingRecordIsRefused) {
  EXPECT_EQ(fltInfo(nullptr), -13);
  // A request without an info record gets the same status as no request at all.
  FltInfoRequest request{0, -1, nullptr};
  EXPECT_EQ(fltInfo(&request), -13);
}

}  // namespace
}  // namespace ctkit::test
