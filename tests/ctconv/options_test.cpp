// ctconv's options for archive work: --resolution in every output format,
// info on every input format, info -v, and the warnings for what an input
// loses in the conversion.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_files.h"

namespace {

using namespace ctconv_test;
namespace fs = std::filesystem;

// A Scitex CT file at 128 pixels per inch across and 64 down.
void WriteSampleCt(const fs::path& path, const Pixels& pixels, std::uint8_t units = 1) {
  char w[32];
  char h[32];
  // Units 1 gives the sizes in inches, and units 0 gives them in millimetres, hence 25.4. The
  // resolution stays 128 x 64 either way.
  const double scale = units == 1 ? 1.0 : 25.4;
  // The format yields a sign and 13 zero-padded characters: 4 pixels at 128 per inch are 0.03125
  // inches, written "+00000.0312500". Multiples of 1/128, 1/64, 25.4/128 and 25.4/64 all end
  // within seven decimals, so nothing is rounded and info can give back exactly 128 x 64.
  std::snprintf(w, sizeof w, "+%013.7f", pixels.width / 128.0 * scale);
  std::snprintf(h, sizeof h, "+%013.7f", pixels.height / 64.0 * scale);
  // The height goes before the width here, the reverse of the order in which they are computed.
  WriteCt(path, pixels, {units, h, w});
}

std::string InfoOut(const fs::path& dir, const std::string& file) {
  // Only standard output is returned. The exit code and the error text are dropped, so a failed
  // run shows up as a mismatch with the expected line.
  return RunCtconv(dir, {"info", file}).out;
}

// The built-in RGB profile, as a real profile to embed.
std::vector<std::uint8_t> SomeProfile(const TempDir& dir) {
  const fs::path where = dir / "profiles";
  // The export gets a directory of its own, so that it can be removed whole and leaves nothing
  // among the test's files.
  fs::create_directory(where);
  // ASSERT macros can only be used in functions that return void, so a failed export is reported
  // by an exception, which GoogleTest turns into a test failure.
  if (RunCtconv(where, {"profiles", "--export", "."}).exitCode != 0) {
    throw std::runtime_error("cannot export the profiles");
  }
  std::vector<std::uint8_t> bytes = ReadBytes(where / "ctkit-rgb.icc");
  fs::remove_all(where);
  return bytes;
}

// ---- --resolution ----

struct ResolutionOutCase {
  const char* out;
  // The text handed to --resolution; x and y below are the pixels per inch it must come out as.
  const char* option;
  int x;
  int y;
};

class ResolutionOption : public testing::TestWithParam<ResolutionOutCase> {};

// The option replaces the input's resolution in every format that has one,
// whether the input is Scitex CT (128 x 64) or a PNG without any.
TEST_P(ResolutionOption, SetsTheOutputsPixelsPerInch) {
  const ResolutionOutCase& c = GetParam();
  TempDir dir;
  const Pixels pixels = Pattern(5, 4, 3);
  WriteSampleCt(dir / "in.ct", pixels);
  WritePng(dir / "in.png", PngOf(pixels));
  const std::string out = c.out;
  // The Scitex CT output is made from the PNG, so its resolution can only come from the option.
  // The other formats start from the CT file, whose 128 x 64 would show up if the option did not
  // win.
  const std::string in = out == "out.ct" ? "in.png" : "in.ct";
  const RunResult run = RunCtconv(dir.path(), {"--resolution", c.option, "convert", in, out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Every format in this table can hold a resolution, so no warning may appear; PNM, which cannot,
  // has its own test below.
  EXPECT_EQ(run.err, "");
  if (out == "out.png") {
    const PngImage png = ReadPng(dir / out);
    // PNG stores whole pixels per metre, that is x / 0.0254 or x * 10000 / 254; adding 127, half
    // the divisor, rounds to the nearest. For 150 this is 1500127 / 254 = 5906, where cutting off
    // the fraction would give 5905.
    EXPECT_EQ(png.xPerMetre, static_cast<std::uint32_t>((c.x * 10000 + 127) / 254));
    EXPECT_EQ(png.yPerMetre, static_cast<std::uint32_t>((c.y * 10000 + 127) / 254));
  } else if (out == "out.tif") {
    const TiffImage tif = ReadTiff(dir / out);
    EXPECT_EQ(tif.xResolution, static_cast<float>(c.x));
    EXPECT_EQ(tif.yResolution, static_cast<float>(c.y));
  } else {
    // The resolution is checked through info, which has to work it out again from what the header
    // stores, and the pixels are then compared separately.
    EXPECT_EQ(InfoOut(dir.path(), out), "out.ct: 5 x 4, 24 bits per pixel, " +
                                            std::to_string(c.x) + " x " + std::to_string(c.y) +
                                            " pixels per inch\n");
    EXPECT_EQ(ReadCt(dir / out), pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ResolutionOption,
    testing::Values(ResolutionOutCase{"out.png", "300", 300, 300},
                    ResolutionOutCase{"out.png", "300x150", 300, 150},
                    ResolutionOutCase{"out.tif", "1200X600", 1200, 600},
                    ResolutionOutCase{"out.ct", "72", 72, 72},
                    ResolutionOutCase{"out.ct", "1x1000000", 1, 1000000},
                    ResolutionOutCase{"out.ct", "2400x1", 2400, 1}),
    [](const testing::TestParamInfo<ResolutionOutCase>& info) {
      // Dropping "out." turns out.png with 300x150 into "png300x150". GoogleTest needs these names
      // to be unique within the suite and made of letters, digits and underscores, so a new row
      // must differ in format or option text.
      std::string name = std::string(info.param.out).substr(4) + info.param.option;
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ResolutionOption, RefusesAnythingButWholeNumbersFrom1To1000000) {
  TempDir dir;
  WriteSampleCt(dir / "in.ct", Pattern(2, 2, 3));
  // The values cover both sides of the range (0 and 1000001), missing or extra parts, fractions
  // and exponents. " 300" is among them because strtol and its relatives skip leading spaces, so a
  // parser built on them alone would accept it.
  for (const char* value : {"0", "-1", "1e9", "1000000000", "1000001", "text", "", "300x",
                            "x300", "300x0", "300x-2", "72.5", "300x300x300", " 300"}) {
    const RunResult run =
        RunCtconv(dir.path(), {"convert", "in.ct", "out.png", "--resolution", value});
    // Exit code 2 stands for a wrong command line; a file that cannot be read gives 1, as the info
    // test below shows.
    EXPECT_EQ(run.exitCode, 2) << value;
    // Only the first line of the error output is compared, so further lines may follow it. For the
    // empty value the message simply ends after "not ".
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              std::string("ctconv: --resolution needs pixels per inch as X or XxY, whole numbers "
                          "from 1 to 1000000, not ") +
                  value)
        << value;
  }
  // With no value left on the command line the run must also end with 2; its message is not
  // checked.
  EXPECT_EQ(RunCtconv(dir.path(), {"convert", "in.ct", "out.png", "--resolution"}).exitCode, 2);
  // A refused run must leave neither an output nor a temporary file, so the input is still the
  // only name in the directory.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.ct"});
}

TEST(ResolutionOption, PnmHasNoPlaceForItAndSaysSo) {
  TempDir dir;
  const Pixels pixels = Pattern(3, 2, 3);
  WriteSampleCt(dir / "in.ct", pixels);
  const RunResult run = RunCtconv(dir.path(), {"--resolution", "300", "convert", "in.ct", "out.ppm"});
  // An option the output format cannot honour is a warning and not an error: the exit code stays 0
  // and the pixels are written in full.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "ctconv: out.ppm: warning: PNM files carry no resolution; --resolution is "
                     "left out\n");
  EXPECT_EQ(ReadPnm(dir / "out.ppm"), pixels);
}

// ---- info on every input format ----

TEST(InfoOfImages, DescribesPngTiffAndPnmAsTheConverterReadsThem) {
  TempDir dir;
  PngPlan png = PngOf(Pattern(7, 3, 3));
  // 11811 pixels per metre times 0.0254 is 299.9994 and 23622 gives 599.9988; info is expected to
  // print them as 300 and 600.
  png.xPerMetre = 11811;
  png.yPerMetre = 23622;
  WritePng(dir / "rgb.png", png);
  WritePng(dir / "grey.png", PngOf(Pattern(4, 4, 1)));
  // The two row bytes are palette indices and the six bytes after them two RGB entries. Info is
  // expected to say 24 bits per pixel, the depth of the colours looked up and not that of the
  // 8-bit indices.
  PngPlan palette{2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1}, {1, 2, 3, 4, 5, 6}, {}, {}, {}, {}, 0};
  WritePng(dir / "palette.png", palette);
  TiffPlan tiff = TiffOf(Pattern(6, 2, 3));
  // 118.11 pixels per centimetre times 2.54 is 299.9994, so this too must print as 300; reading
  // the unit as inches would give about 118.
  tiff.xResolution = 118.11f;
  tiff.yResolution = 118.11f;
  tiff.resolutionUnit = RESUNIT_CENTIMETER;
  WriteTiff(dir / "cm.tif", tiff);
  WritePnm(dir / "a.pgm", "P5\n3 2\n255\n", std::vector<std::uint8_t>(6, 9));
  // Interlaced: described without the image being read.
  PngPlan interlaced = PngOf(Pattern(8, 8, 3));
  interlaced.interlaced = true;
  WritePng(dir / "adam7.png", interlaced);
  std::vector<std::uint8_t> cut = ReadBytes(dir / "adam7.png");
  // This removes the 12 bytes of the closing IEND chunk and the end of the image data, so decoding
  // the whole image would fail and info can succeed only from what comes before.
  cut.resize(cut.size() - 40);
  WriteBytes(dir / "adam7.png", cut);

  const RunResult run = RunCtconv(dir.path(), {"info", "rgb.png", "grey.png", "palette.png",
                                               "cm.tif", "a.pgm", "adam7.png"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "rgb.png: PNG, 7 x 3, RGB, 24 bits per pixel, 300 x 600 pixels per inch\n"
            "grey.png: PNG, 4 x 4, grey, 8 bits per pixel, resolution unknown, taken as 72 x 72 "
            "pixels per inch\n"
            "palette.png: PNG, 2 x 1, palette, 24 bits per pixel, resolution unknown, taken as 72 "
            "x 72 pixels per inch\n"
            "cm.tif: TIFF, 6 x 2, RGB, 24 bits per pixel, 300 x 300 pixels per inch\n"
            "a.pgm: PNM, 3 x 2, grey, 8 bits per pixel, resolution unknown, taken as 72 x 72 "
            "pixels per inch\n"
            "adam7.png: PNG, 8 x 8, RGB, 24 bits per pixel, resolution unknown, taken as 72 x 72 "
            "pixels per inch\n");

  // A header the reader refuses is one line, and the others still print.
  WritePnm(dir / "bad.ppm", "P6\n4 4\n255\n", std::vector<std::uint8_t>(10));
  // The bad file comes first, so the line for a.pgm proves that info goes on after a failure,
  // although the exit code is 1.
  const RunResult bad = RunCtconv(dir.path(), {"info", "bad.ppm", "a.pgm"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "ctconv: bad.ppm: malformed PNM file: the file is shorter than its header "
                     "says (status -1004)\n");
  // rfind with position 0 tests for a prefix: nothing about bad.ppm may stand on standard output
  // before the line for a.pgm.
  EXPECT_EQ(bad.out.rfind("a.pgm: PNM, 3 x 2", 0), 0u) << bad.out;
}

// ---- What an input loses: a warning on convert, a note in info ----

struct LossCase {
  const char* name;
  const char* file;
  // Takes the directory as well as the path because the profile cases run ctconv there to export a
  // profile before they write the image.
  std::function<void(const TempDir&, const fs::path&)> write;
  const char* warning;  // after "ctconv: FILE: warning: "
  const char* note;     // what info appends to the line
  Pixels expected;      // the first image's colours as stored, grey as RGB
};

Pixels WithoutAlpha(const Pixels& rgba) {
  Pixels rgb{rgba.width, rgba.height, 3, {}};
  for (std::size_t i = 0; i < rgba.data.size(); ++i) {
    // Every fourth byte is the alpha sample. The others are copied unchanged, not scaled by it,
    // which is what "not composited" in the warning promises.
    if (i % 4 != 3) rgb.data.push_back(rgba.data[i]);
  }
  return rgb;
}

// The list is built when the tests are registered, before any of them has a directory. The files
// are therefore written by functions that each test calls later, and only the expected pixels are
// computed here.
std::vector<LossCase> LossCases() {
  const Pixels rgb = Pattern(3, 2, 3);
  const Pixels rgbFromAlpha = WithoutAlpha(Pattern(3, 2, 4));
  return {
      {"PngAlpha", "a.png",
       [](const TempDir&, const fs::path& p) {
         PngPlan plan = PngOf(Pattern(3, 2, 3));
         plan.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
         // The rows must agree with the colour type set above: 3 pixels of 4 channels are 12 bytes
         // a row, where the plan made from three channels had 9.
         plan.rows = Pattern(3, 2, 4).data;
         WritePng(p, plan);
       },
       "the alpha channel is dropped; the colours are converted as stored, not composited",
       "; alpha dropped", rgbFromAlpha},
      {"PngTransparency", "t.png",
       [](const TempDir&, const fs::path& p) {
         PngPlan plan = PngOf(Pattern(3, 2, 1));
         plan.transparentGrey = 13;
         WritePng(p, plan);
       },
       "the transparency is dropped; the colours are converted as stored, not composited",
       "; transparency dropped", Pattern(3, 2, 1)},
      {"PngProfile", "icc.png",
       [](const TempDir& d, const fs::path& p) {
         PngPlan plan = PngOf(Pattern(3, 2, 3));
         plan.iccProfile = SomeProfile(d);
         WritePng(p, plan);
       },
       "the embedded ICC profile is ignored; the samples are converted as they are",
       "; embedded ICC profile", rgb},
      {"TiffAlpha", "a.tif",
       [](const TempDir&, const fs::path& p) { WriteTiff(p, TiffOf(Pattern(3, 2, 4))); },
       "the alpha channel is dropped; the colours are converted as stored, not composited",
       "; alpha dropped", rgbFromAlpha},
      {"TiffPages", "pages.tif",
       [](const TempDir&, const fs::path& p) {
         TiffPlan plan = TiffOf(Pattern(3, 2, 3));
         plan.pages = 3;
         WriteTiff(p, plan);
       },
       "the file holds 3 images; only the first is converted", "; 3 images, the first read", rgb},
      {"TiffProfile", "icc.tif",
       [](const TempDir& d, const fs::path& p) {
         TiffPlan plan = TiffOf(Pattern(3, 2, 3));
         plan.iccProfile = SomeProfile(d);
         WriteTiff(p, plan);
       },
       "the embedded ICC profile is ignored; the samples are converted as they are",
       "; embedded ICC profile", rgb},
  };
}

class Loss : public testing::TestWithParam<LossCase> {};

TEST_P(Loss, IsSaidOnConvertAndInInfoAndThePixelsStay) {
  const LossCase& c = GetParam();
  TempDir dir;
  c.write(dir, dir / c.file);
  const RunResult run = RunCtconv(dir.path(), {"convert", c.file, "out.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The whole error output is compared, so each input must cause exactly this one warning and no
  // second line.
  EXPECT_EQ(run.err, std::string("ctconv: ") + c.file + ": warning: " + c.warning + "\n");
  EXPECT_EQ(ReadCt(dir / "out.ct"), c.expected);

  const RunResult info = RunCtconv(dir.path(), {"info", c.file});
  EXPECT_EQ(info.exitCode, 0);
  // Info puts the loss in its description on standard output; nothing may go to standard error.
  EXPECT_EQ(info.err, "");
  const std::string& line = info.out;
  // Without this check a line shorter than the note would make the unsigned subtraction below wrap
  // around, and substr would throw.
  ASSERT_GT(line.size(), std::string(c.note).size() + 1);
  // The note must be the very end of the line. "; alpha dropped" has 15 characters, so the last
  // 16, with the newline, are compared.
  EXPECT_EQ(line.substr(line.size() - std::string(c.note).size() - 1), std::string(c.note) + "\n")
      << line;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Loss, testing::ValuesIn(LossCases()),
                         [](const testing::TestParamInfo<LossCase>& info) {
                           return info.param.name;
                         });

// ---- info -v ----

TEST(InfoVerbose, ShowsTheHeaderAndTheFileAgainstItsPromise) {
  TempDir dir;
  WriteSampleCt(dir / "rgb.ct", Pattern(4, 2, 3));
  // Units 0 stores millimetres: 4 / 128 * 25.4 = 0.79375, the physical size expected below.
  WriteSampleCt(dir / "grey-mm.ct", Pattern(4, 2, 1), 0);
  WriteSampleCt(dir / "cmyk.ct", Pattern(4, 2, 4));
  // A name field with bytes that are not printable, and 8 bytes beyond the
  // data: the lines are read as they were written, unpadded.
  std::vector<std::uint8_t> bytes = ReadBytes(dir / "rgb.ct");
  // These are 8 bytes, as many as "handmade", which they overwrite at the start of the file, so
  // nothing of the old name is left. Info has to print the control byte and both quotes as \x
  // escapes, which keeps the quoted name unambiguous.
  const std::string name = "scan\x01\"7\"";
  std::copy(name.begin(), name.end(), bytes.begin());
  bytes.resize(bytes.size() + 8, 0);
  WriteBytes(dir / "long.ct", bytes);
  // Lines padded: a zero after each run of 4, 2 lines x 3 separations x
  // (4 + 1) bytes, then the last 4 missing.
  const std::vector<std::uint8_t> plain = ReadBytes(dir / "rgb.ct");
  bytes.assign(plain.begin(), plain.begin() + 2048);
  // The samples start after the 2048 header bytes, and each step of 4 is one separation's run
  // within one line, since the image is 4 pixels wide.
  for (std::size_t run = 2048; run < plain.size(); run += 4) {
    bytes.insert(bytes.end(), plain.begin() + static_cast<std::ptrdiff_t>(run),
                 plain.begin() + static_cast<std::ptrdiff_t>(run + 4));
    bytes.push_back(0);
  }
  // Padded data would be 2 * 3 * 5 = 30 bytes, 2078 with the header; taking 4 away leaves the 2074
  // bytes that info must call 4 short.
  bytes.resize(2048 + 2 * 3 * 5 - 4);
  WriteBytes(dir / "padded-short.ct", bytes);

  const RunResult run = RunCtconv(dir.path(), {"info", "-v", "rgb.ct", "grey-mm.ct", "cmyk.ct",
                                               "long.ct", "padded-short.ct"});
  // A length that differs from the header's promise is something info reports, not an error, so
  // the run ends with 0 even for the short file.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Length alone cannot tell whether lines are padded: long.ct has 32 bytes after its header, more
  // than the 30 that padding would need, yet it must be reported as not padded. The CMYK file is
  // given as 24 bits per pixel because info describes the RGB it is converted to, while its file
  // size counts four separations: 2048 + 4 * 2 * 4 = 2080.
  EXPECT_EQ(run.out,
            "rgb.ct: 4 x 2, 24 bits per pixel, 128 x 64 pixels per inch\n"
            "  separations: 3, RGB\n"
            "  lines: not padded\n"
            "  physical size: 0.03125 x 0.03125 inches\n"
            "  name: \"handmade\"\n"
            "  file size: 2072 bytes, as the header promises\n"
            "grey-mm.ct: 4 x 2, 8 bits per pixel, 128 x 64 pixels per inch\n"
            "  separations: 1, grey\n"
            "  lines: not padded\n"
            "  physical size: 0.79375 x 0.79375 millimetres\n"
            "  name: \"handmade\"\n"
            "  file size: 2056 bytes, as the header promises\n"
            "cmyk.ct: 4 x 2, 24 bits per pixel, 128 x 64 pixels per inch; CMYK converted from "
            "ctkit built-in CMYK to ctkit built-in RGB\n"
            "  separations: 4, CMYK\n"
            "  lines: not padded\n"
            "  physical size: 0.03125 x 0.03125 inches\n"
            "  name: \"handmade\"\n"
            "  file size: 2080 bytes, as the header promises\n"
            "  profiles: CMYK converted from ctkit built-in CMYK (ink model, skeleton black) to "
            "ctkit built-in RGB (sRGB primaries and tone curve)\n"
            "long.ct: 4 x 2, 24 bits per pixel, 128 x 64 pixels per inch\n"
            "  separations: 3, RGB\n"
            "  lines: not padded\n"
            "  physical size: 0.03125 x 0.03125 inches\n"
            "  name: \"scan\\x01\\x227\\x22\"\n"
            "  file size: 2080 bytes, 8 more than the 2072 the header promises\n"
            "padded-short.ct: 4 x 2, 24 bits per pixel, 128 x 64 pixels per inch\n"
            "  separations: 3, RGB\n"
            "  lines: padded (a byte after each separation's run)\n"
            "  physical size: 0.03125 x 0.03125 inches\n"
            "  name: \"handmade\"\n"
            "  file size: 2074 bytes, 4 short of the 2078 the header promises\n");

  // What ctconv writes carries OUT's name, and -v applies to info only.
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "grey-mm.ct", "x.png"}).exitCode, 0);
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "x.png", "named.ct"}).exitCode, 0);
  // Here -v stands after the file name, so options must be recognised behind the operands too.
  EXPECT_NE(RunCtconv(dir.path(), {"info", "named.ct", "-v"}).out.find("  name: \"named.ct\"\n"),
            std::string::npos);
  EXPECT_EQ(RunCtconv(dir.path(), {"-v", "convert", "rgb.ct", "y.png"}).exitCode, 2);
}

// The forms getopt_long adds: --opt=value, values attached to short options,
// bundled short options. Each command line converts exactly as its spelled-out
// form does.
TEST(OptionForms, AttachedAndBundledFormsMatchTheSpelledOutOnes) {
  TempDir dir;
  WriteSampleCt(dir / "in.ct", Pattern(5, 3, 3));
  struct Pair {
    std::vector<std::string> compact;
    std::vector<std::string> spelled;
  };
  // OUT is the last argument of each command line, and the two names in a pair differ so that
  // neither run overwrites the other. In -qfppm, q takes no value and f takes the rest, "ppm"; the
  // format is needed because "a" has no extension.
  const Pair pairs[] = {
      {{"--resolution=300x150", "convert", "in.ct", "a.png"},
       {"--resolution", "300x150", "convert", "in.ct", "b.png"}},
      {{"-qfppm", "convert", "in.ct", "a"}, {"-q", "-f", "ppm", "convert", "in.ct", "b"}},
      {{"convert", "--separations=1", "--intent=relative", "in.ct", "a.ct"},
       {"convert", "--separations", "1", "--intent", "relative", "in.ct", "b.ct"}},
  };
  for (const Pair& pair : pairs) {
    const RunResult compact = RunCtconv(dir.path(), pair.compact);
    const RunResult spelled = RunCtconv(dir.path(), pair.spelled);
    ASSERT_EQ(compact.exitCode, 0) << compact.err;
    ASSERT_EQ(spelled.exitCode, 0) << spelled.err;
    // The output names differ, so this holds only while neither run prints a message that names
    // its output.
    EXPECT_EQ(compact.err, spelled.err);
    const std::string a = pair.compact[pair.compact.size() - 1];
    const std::string b = pair.spelled[pair.spelled.size() - 1];
    // A Scitex CT output holds its own name in the header: compare the pixels.
    const std::size_t from = a.size() > 3 && a.substr(a.size() - 3) == ".ct" ? 2048 : 0;
    const std::vector<std::uint8_t> left = ReadBytes(dir / a);
    const std::vector<std::uint8_t> right = ReadBytes(dir / b);
    // An empty output, or one that is only a header, must not pass as equal, and the range taken
    // from `left` below needs at least `from` bytes.
    ASSERT_GT(left.size(), from) << a;
    EXPECT_EQ(std::vector<std::uint8_t>(left.begin() + from, left.end()),
              std::vector<std::uint8_t>(right.begin() + from, right.end()))
        << a;
  }

  // A batch: -qj2 and -o DIR attached as -oDIR.
  fs::create_directory(dir / "x");
  fs::create_directory(dir / "y");
  // With -o the output is named after the input, so in.ct becomes in.png in each directory. In
  // -qj2, j takes the 2 as its value.
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "-qj2", "-fpng", "-ox", "in.ct"}).exitCode, 0);
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "-q", "-j", "2", "-f", "png", "-o", "y", "in.ct"})
                .exitCode,
            0);
  EXPECT_EQ(ReadBytes(dir / "x" / "in.png"), ReadBytes(dir / "y" / "in.png"));
  // After "--" nothing is an option, in a bundle or not.
  const RunResult ended = RunCtconv(dir.path(), {"info", "--", "-qv"});
  // "-qv" is taken as the name of a file that does not exist, hence 1 for a failed input and not 2
  // for a wrong command line.
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(ended.err.rfind("ctconv: -qv: ", 0), 0u) << ended.err;
}

}  // namespace
