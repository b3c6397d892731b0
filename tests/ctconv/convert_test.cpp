// ctconv convert, end to end: round trips through every format, the inputs
// each reader must take, and the resolution in both directions.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "image_files.h"

namespace {

using namespace ctconv_test;
namespace fs = std::filesystem;

// A size field in inches that fltInfo reads exactly: callers pick pixel
// counts and resolutions whose quotient is a short binary fraction.
std::string InchField(double inches) {
  // Fourteen characters: the sign, then 13 that hold five digits, the point and seven decimals. 4
  // / 64 = 0.0625 gives "+00000.0625000". From 100000 on the number would outgrow the field.
  char text[32];
  std::snprintf(text, sizeof text, "+%013.7f", inches);
  return text;
}

// Scitex CT at 128 pixels per inch across and 64 down.
CtSizes Sizes128x64(const Pixels& pixels) {
  // Height comes before width. 128 is 2 to the 7th, so a whole number divided by it has at most
  // seven decimals and InchField writes it without rounding: 5 / 128 = 0.0390625.
  return {1, InchField(pixels.height / 64.0), InchField(pixels.width / 128.0)};
}

// One line as `ctconv info` prints it, newline included. `bits` counts all channels of a pixel, so
// it is 8 for grey and 24 for RGB.
std::string InfoLine(const std::string& name, int width, int height, int x, int y, int bits = 24) {
  return name + ": " + std::to_string(width) + " x " + std::to_string(height) + ", " +
         std::to_string(bits) + " bits per pixel, " + std::to_string(x) + " x " + std::to_string(y) +
         " pixels per inch\n";
}

// An input without a resolution gives 72 pixels per inch, not fltSave's
// fixed physical size.
void ExpectDefaultResolution(const fs::path& ct, int width, int height, int bits) {
  const std::vector<std::uint8_t> bytes = ReadBytes(ct);
  // Units of 1 mean that the two size fields are in inches.
  EXPECT_EQ(bytes[ct::kUnits], 1);
  // The range from kHeight to kLines takes in both size fields, height and width, which stand side
  // by side.
  EXPECT_NE(std::string(bytes.begin() + ct::kHeight, bytes.begin() + ct::kLines),
            "+.26666666E+01+.34133333E+01");
  // Run in the file's own directory, so that the line printed starts with the bare file name.
  EXPECT_EQ(RunCtconv(ct.parent_path(), {"info", ct.filename().string()}).out,
            InfoLine(ct.filename().string(), width, height, 72, 72, bits));
}

// The extension picks the reader. Anything but .png and .tif is read as PNM, which covers .pnm,
// .ppm and .pgm.
Pixels ReadImage(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".png") return ReadPng(path).pixels;
  if (ext == ".tif") return ReadTiff(path).pixels;
  return ReadPnm(path);
}

struct RoundTripCase {
  const char* ext;
  int channels;
  int width;
};

// GoogleTest accepts only letters, digits and underscores in these names and wants each of them
// unique, so the name is put together from all three fields, as in "pngGreyWidth5".
std::string CaseName(const testing::TestParamInfo<RoundTripCase>& info) {
  return std::string(info.param.ext) + (info.param.channels == 1 ? "Grey" : "Rgb") + "Width" +
         std::to_string(info.param.width);
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// CT → X → CT → X: every step bit-exact, the resolution carried along
// where X has one.
TEST_P(RoundTrip, CtToFormatAndBack) {
  const RoundTripCase& c = GetParam();
  const std::string ext = c.ext;
  TempDir dir;
  const Pixels source = Pattern(c.width, 4, c.channels);
  // Different resolutions across and down, so that a swap of the two axes shows.
  WriteCt(dir / "src.ct", source, Sizes128x64(source));

  const std::string mid = "mid." + ext;
  RunResult run = RunCtconv(dir.path(), {"convert", "src.ct", mid});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // A grey source comes out of PPM as RGB with equal channels. The later steps start from that
  // file, so they are compared with expectedMid and not with `source`.
  const Pixels expectedMid = ext == "ppm" ? ToRgb(source) : source;
  EXPECT_EQ(ReadImage(dir / mid), expectedMid);
  const bool hasResolution = ext == "png" || ext == "tif";
  if (ext == "png") {
    const PngImage png = ReadPng(dir / mid);
    EXPECT_EQ(png.xPerMetre, 5039u);  // 128 ÷ 0.0254 = 5039.37
    EXPECT_EQ(png.yPerMetre, 2520u);  // 64 ÷ 0.0254 = 2519.69
  }
  if (ext == "tif") {
    const TiffImage tif = ReadTiff(dir / mid);
    // 128 and 64 are exact as floats, so plain equality holds.
    EXPECT_EQ(tif.xResolution, 128.0f);
    EXPECT_EQ(tif.yResolution, 64.0f);
    EXPECT_EQ(tif.resolutionUnit, RESUNIT_INCH);
  }

  // From here on the input is a file that ctconv wrote itself, not one made by the test's own
  // writers.
  run = RunCtconv(dir.path(), {"convert", mid, "back.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Grey stays grey, except through PPM, which holds colour only.
  EXPECT_EQ(ReadCt(dir / "back.ct"), expectedMid);
  if (hasResolution) {
    EXPECT_EQ(RunCtconv(dir.path(), {"info", "back.ct"}).out,
              InfoLine("back.ct", c.width, 4, 128, 64, expectedMid.channels == 1 ? 8 : 24));
  } else {
    ExpectDefaultResolution(dir / "back.ct", c.width, 4, expectedMid.channels == 1 ? 8 : 24);
  }

  // The last step reads the Scitex CT file that ctconv wrote. A mistake shared by its CT writer
  // and the test's CT reader would have to survive this conversion too.
  const std::string again = "again." + ext;
  run = RunCtconv(dir.path(), {"convert", "back.ct", again});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadImage(dir / again), expectedMid);
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         testing::Values(RoundTripCase{"png", 1, 1}, RoundTripCase{"png", 1, 5},
                                         RoundTripCase{"png", 1, 6}, RoundTripCase{"png", 3, 1},
                                         RoundTripCase{"png", 3, 5}, RoundTripCase{"png", 3, 6},
                                         RoundTripCase{"tif", 1, 1}, RoundTripCase{"tif", 1, 5},
                                         RoundTripCase{"tif", 1, 6}, RoundTripCase{"tif", 3, 1},
                                         RoundTripCase{"tif", 3, 5}, RoundTripCase{"tif", 3, 6},
                                         RoundTripCase{"pnm", 1, 1}, RoundTripCase{"pnm", 1, 6},
                                         RoundTripCase{"pnm", 3, 1}, RoundTripCase{"pnm", 3, 5},
                                         RoundTripCase{"ppm", 1, 5}, RoundTripCase{"ppm", 3, 6},
                                         RoundTripCase{"pgm", 1, 5}),
                         CaseName);

// PNG → CT → PNG starting from the PNG side, at a size where libpng's row
// filters and the filter's buffers both see several rows.
TEST(RoundTripFromPng, RgbImageComesBackBitExact) {
  TempDir dir;
  const Pixels source = Pattern(33, 17, 3);
  PngPlan plan = PngOf(source);
  // 11811 x 0.0254 is 299.9994, which rounds to 300, and 300 / 0.0254 is 11811.02, which rounds
  // back to 11811. The value can therefore be expected unchanged after both conversions.
  plan.xPerMetre = 11811;  // 300 pixels per inch
  plan.yPerMetre = 11811;
  WritePng(dir / "a.png", plan);
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "a.png", "a.ct"}).exitCode, 0);
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "a.ct", "b.png"}).exitCode, 0);
  const PngImage back = ReadPng(dir / "b.png");
  EXPECT_EQ(back.pixels, source);
  EXPECT_EQ(back.xPerMetre, 11811u);
  EXPECT_EQ(back.yPerMetre, 11811u);
}

// ---- Inputs each reader must take, as the RGB file they give ----

std::vector<std::uint8_t> BigEndian16(const std::vector<std::uint16_t>& values) {
  // High byte first, the order in which PNG and PNM store 16-bit samples.
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t v : values)
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  return bytes;
}

// The machine's own byte order, for samples handed to the TIFF writer.
std::vector<std::uint8_t> Native16(const std::vector<std::uint16_t>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 2);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// 16-bit samples and what they round to: 255 and 65280 tell rounding from
// taking the high byte.
const std::vector<std::uint16_t> kWide = {0, 255, 32767, 32768, 51400, 65280, 65535};
// Entry by entry the value above divided by 257 and rounded. 255 gives 0.99 and so 1, where its
// high byte is 0; 65280 gives 254.01 and so 254, where its high byte is 255. 32767 and 32768 lie
// on either side of 127.5.
const std::vector<std::uint8_t> kWideTo8 = {0, 1, 127, 128, 200, 254, 255};

// A single row, as wide as there are values.
Pixels Grey(const std::vector<std::uint8_t>& values) {
  return {static_cast<int>(values.size()), 1, 1, values};
}

struct InputCase {
  const char* name;
  const char* file;
  // Called by the test with a path in its own temporary directory. The table itself touches no
  // files.
  std::function<void(const fs::path&)> write;
  // What a plain conversion saves. The test derives the result of --separations 3 from it.
  Pixels expected;
};

// A one-row image. `rows` holds the bytes as the format packs them, so at depths below 8 one byte
// carries several pixels.
PngPlan Png(int width, int colorType, int bitDepth, std::vector<std::uint8_t> rows,
            std::vector<std::uint8_t> palette = {}) {
  PngPlan plan;
  plan.width = width;
  plan.height = 1;
  plan.colorType = colorType;
  plan.bitDepth = bitDepth;
  plan.rows = std::move(rows);
  plan.palette = std::move(palette);
  return plan;
}

// The TIFF counterpart, also one row high. `data` is packed in the same way, and `colorMap`
// matters for palette images only.
TiffPlan Tiff(int width, int samples, int bits, int photometric, std::vector<std::uint8_t> data,
              std::vector<std::uint16_t> colorMap = {}) {
  TiffPlan plan;
  plan.width = width;
  plan.height = 1;
  plan.samples = samples;
  plan.bits = bits;
  plan.photometric = photometric;
  plan.data = std::move(data);
  plan.colorMap = std::move(colorMap);
  return plan;
}

InputCase PngCase(const char* name, PngPlan plan, Pixels expected) {
  // The plan is captured by value because the writer runs long after this function has returned.
  return {name, "in.png", [plan](const fs::path& p) { WritePng(p, plan); }, std::move(expected)};
}

InputCase TiffCase(const char* name, TiffPlan plan, Pixels expected) {
  return {name, "in.tif", [plan](const fs::path& p) { WriteTiff(p, plan); }, std::move(expected)};
}

InputCase PnmCase(const char* name, std::string header, std::vector<std::uint8_t> data,
                  Pixels expected) {
  // The header is passed on as text, so that a case can choose its own spacing, comments and
  // maximum value.
  return {name, "in.pnm", [header, data](const fs::path& p) { WritePnm(p, header, data); },
          std::move(expected)};
}

// Index i: red i, green 255 - i, blue 12345 of 65535 (48.03 as 8 bits).
std::vector<std::uint16_t> TestColorMap() {
  // All 256 reds come first, then the greens, then the blues. Multiplying by 257 spreads 0 to 255
  // over 0 to 65535 exactly, so index 7 reads back as 7, 248 and 48.
  std::vector<std::uint16_t> map(3 * 256);
  for (int i = 0; i < 256; ++i) {
    map[i] = static_cast<std::uint16_t>(i * 257);
    map[256 + i] = static_cast<std::uint16_t>((255 - i) * 257);
    map[512 + i] = 12345;
  }
  return map;
}

// The packed cases decode from the high bits down. 0xA0 starts with the bits 1, 0, 1, which gives
// 255, 0, 255; 0x19 is 00 01 10 01, palette entries 0, 1, 2, 1; the four-bit bytes 0x0F and 0x80
// hold 0, 15 and 8, the last half being padding. Smaller ranges are scaled to 255 and rounded: 8
// of 15 gives 136, and of 1023, 2 gives 0 (0.499) and 3 gives 1 (0.748).
std::vector<InputCase> InputCases() {
  const Pixels square = Pattern(9, 9, 3);
  PngPlan interlaced = PngOf(square);
  interlaced.interlaced = true;
  const Pixels tiles = Pattern(20, 18, 3);
  TiffPlan tiled = TiffOf(tiles);
  // 20 x 18 pixels take two by two tiles of 16. Those on the right hold only 4 columns of the
  // image and those at the bottom only 2 rows, and the rest must not reach the output.
  tiled.tileSize = 16;
  // Three rows of tiles, the last one short, each plane apart.
  const Pixels tallTiles = Pattern(20, 35, 3);
  TiffPlan tiledPlanes = TiffOf(tallTiles);
  // 35 rows are 16 + 16 + 3. With two tiles across and three planes that makes 18 tiles.
  tiledPlanes.tileSize = 16;
  tiledPlanes.separatePlanes = true;
  const Pixels planes = Pattern(5, 4, 3);
  TiffPlan separate = TiffOf(planes);
  // Planes kept apart without tiles, which is a layout of its own beside the tiled one above.
  separate.separatePlanes = true;
  return {
      PngCase("Png16BitGrey", Png(7, PNG_COLOR_TYPE_GRAY, 16, BigEndian16(kWide)), Grey(kWideTo8)),
      PngCase("PngGreyAlpha16Bit",
              Png(2, PNG_COLOR_TYPE_GRAY_ALPHA, 16, BigEndian16({65280, 7, 255, 9})),
              Grey({254, 1})),
      PngCase("PngGrey1Bit", Png(3, PNG_COLOR_TYPE_GRAY, 1, {0xA0}), Grey({255, 0, 255})),
      PngCase("PngPalette2Bit",
              Png(4, PNG_COLOR_TYPE_PALETTE, 2, {0x19}, {255, 0, 0, 0, 255, 0, 10, 20, 30}),
              Pixels{4, 1, 3, {255, 0, 0, 0, 255, 0, 10, 20, 30, 0, 255, 0}}),
      PngCase("PngRgbaDropsAlpha", Png(2, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}),
              Pixels{2, 1, 3, {1, 2, 3, 5, 6, 7}}),
      PngCase("PngInterlaced", interlaced, square),
      PnmCase("Pnm16BitGrey", "P5\n7 1\n65535\n", BigEndian16(kWide), Grey(kWideTo8)),
      PnmCase("PnmMaximum1023WithComment", "P5\n# made by a test\n5 1 1023\n",
              BigEndian16({0, 2, 3, 512, 1023}), Grey({0, 0, 1, 128, 255})),
      PnmCase("PnmMaximum15", "P6 1 1 15\n", {8, 0, 15}, Pixels{1, 1, 3, {136, 0, 255}}),
      TiffCase("TiffTiledPartialTiles", tiled, tiles),
      TiffCase("TiffTiledSeparatePlanesRowsOfTiles", tiledPlanes, tallTiles),
      TiffCase("TiffSeparatePlanes", separate, planes),
      TiffCase("Tiff16BitRgb",
               Tiff(3, 3, 16, PHOTOMETRIC_RGB,
                    Native16({0, 255, 65280, 32767, 32768, 65535, 51400, 1, 2})),
               Pixels{3, 1, 3, {0, 1, 254, 127, 128, 255, 200, 0, 0}}),
      TiffCase("TiffMinIsWhite", Tiff(3, 1, 8, PHOTOMETRIC_MINISWHITE, {0, 100, 255}),
               Grey({255, 155, 0})),
      TiffCase("TiffGrey4Bit", Tiff(3, 1, 4, PHOTOMETRIC_MINISBLACK, {0x0F, 0x80}),
               Grey({0, 255, 136})),
      TiffCase("TiffPalette", Tiff(3, 1, 8, PHOTOMETRIC_PALETTE, {0, 7, 200}, TestColorMap()),
               Pixels{3, 1, 3, {0, 255, 48, 7, 248, 48, 200, 55, 48}}),
      TiffCase("TiffRgbaDropsAlpha", Tiff(2, 4, 8, PHOTOMETRIC_RGB, {1, 2, 3, 4, 5, 6, 7, 8}),
               Pixels{2, 1, 3, {1, 2, 3, 5, 6, 7}}),
  };
}

class Input : public testing::TestWithParam<InputCase> {};

// Grey images stay grey; colour images become RGB, and --separations 3
// makes RGB of grey ones too.
TEST_P(Input, SavesTheExpectedPixels) {
  const InputCase& c = GetParam();
  TempDir dir;
  // The file's name decides nothing but its extension; its contents come from the case.
  c.write(dir / c.file);
  RunResult run = RunCtconv(dir.path(), {"convert", c.file, "out.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadCt(dir / "out.ct"), c.expected);
  // The same input once more with three separations asked for. Colour cases expect the same pixels
  // as before, grey ones their value repeated in each channel.
  run = RunCtconv(dir.path(), {"--separations", "3", "convert", c.file, "rgb.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadCt(dir / "rgb.ct"), ToRgb(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Readers, Input, testing::ValuesIn(InputCases()),
                         [](const testing::TestParamInfo<InputCase>& info) {
                           // The case's own name becomes part of the test's name, so it has to be
                           // unique in the table and free of spaces and punctuation.
                           return info.param.name;
                         });

// ---- Resolution into Scitex CT, as `ctconv info` reads it back ----

struct ResolutionCase {
  const char* name;
  const char* file;
  // Writes the input with the resolution under test, in the same way as InputCase does.
  std::function<void(const fs::path&)> write;
  int x;  // what info reads back; 72 x 72 when the input has none
  int y;
};

std::vector<ResolutionCase> ResolutionCases() {
  const Pixels pixels = Pattern(7, 3, 3);
  // Returns a writer for the given pixels per metre. Both lambdas copy the pixels, as the writers
  // outlive this function.
  auto png = [pixels](std::uint32_t x, std::uint32_t y) {
    return [pixels, x, y](const fs::path& p) {
      PngPlan s = PngOf(pixels);
      s.xPerMetre = x;
      s.yPerMetre = y;
      WritePng(p, s);
    };
  };
  // The same for TIFF, where the unit tells how the two numbers are to be read.
  auto tiff = [pixels](float x, float y, int unit) {
    return [pixels, x, y, unit](const fs::path& p) {
      TiffPlan s = TiffOf(pixels);
      s.xResolution = x;
      s.yResolution = y;
      s.resolutionUnit = unit;
      WriteTiff(p, s);
    };
  };
  // Each expected value is rounded to whole pixels per inch. From PNG, 2835 x 0.0254 = 72.009
  // gives 72 and 23622 x 0.0254 = 599.999 gives 600. From centimetres, 118.11 x 2.54 = 299.999
  // gives 300. In PngOddValues the vertical 3937 alone would be 100, but an axis that rounds to
  // nothing discards both. A TIFF without a unit counts as having no resolution.
  return {
      {"Png72", "in.png", png(2835, 2835), 72, 72},
      {"Png300x600", "in.png", png(11811, 23622), 300, 600},
      {"PngOddValues", "in.png", png(1, 3937), 72, 72},  // 0.0254 ppi rounds to nothing
      {"PngNone", "in.png", [pixels](const fs::path& p) { WritePng(p, PngOf(pixels)); }, 72, 72},
      {"TiffInches", "in.tif", tiff(300, 301, RESUNIT_INCH), 300, 301},
      {"TiffCentimetres", "in.tif", tiff(118.11f, 28.35f, RESUNIT_CENTIMETER), 300, 72},
      {"TiffRoundsToNearest", "in.tif", tiff(72.4f, 72.5f, RESUNIT_INCH), 72, 73},
      {"TiffNoUnit", "in.tif", tiff(300, 300, RESUNIT_NONE), 72, 72},
      {"Pnm", "in.ppm", [pixels](const fs::path& p) { WritePnm(p, "P6\n7 3\n255\n", pixels.data); },
       72, 72},
  };
}

class ResolutionIn : public testing::TestWithParam<ResolutionCase> {};

TEST_P(ResolutionIn, ReadsBackThroughInfo) {
  const ResolutionCase& c = GetParam();
  TempDir dir;
  c.write(dir / c.file);
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", c.file, "out.ct"}).exitCode, 0);
  // Every case writes the same 7 x 3 RGB image, so only the resolution differs between the lines
  // and the default of 24 bits fits.
  EXPECT_EQ(RunCtconv(dir.path(), {"info", "out.ct"}).out, InfoLine("out.ct", 7, 3, c.x, c.y));
}

INSTANTIATE_TEST_SUITE_P(Files, ResolutionIn, testing::ValuesIn(ResolutionCases()),
                         [](const testing::TestParamInfo<ResolutionCase>& info) {
                           return info.param.name;
                         });

}  // namespace
