// ctconv's command line: info output, usage, errors and exit statuses, what a
// failed conversion leaves behind, and the name in the headers it writes.
#include <algorithm>

#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "builtin_profiles.h"
#include "ctkit/icc.h"
#include "image_files.h"

namespace {

using namespace ctconv_test;
namespace fs = std::filesystem;

// 128 pixels per inch across and 64 down, in exact binary fractions.
CtSizes Sizes(int width, int height) {
  // The conversion below gives a sign and at least 13 characters, 14 in all for these images, so
  // 32 bytes leave ample room for the terminator.
  char w[32];
  char h[32];
  // One pixel is 1/128 = 0.0078125 inch, which takes exactly seven decimals, so nothing is
  // rounded: width 3 gives "+00000.0234375". With an inexact fraction the 128 x 64 that info is
  // expected to print could drift.
  std::snprintf(w, sizeof w, "+%013.7f", width / 128.0);
  std::snprintf(h, sizeof h, "+%013.7f", height / 64.0);
  // The height string goes before the width string. Swapping them would still compile, but would
  // exchange the two resolutions.
  return {1, h, w};
}

// The physical size grows with the pixel counts, so a sample of whatever dimensions has the same
// 128 x 64 resolution and differs only in geometry and channels.
void WriteSampleCt(const fs::path& path, int width, int height, int channels) {
  WriteCt(path, Pattern(width, height, channels), Sizes(width, height));
}

// A PNG of side × side pixels cut off in its image data.
void WriteTruncatedPng(const fs::path& path, int side = 40) {
  // The complete PNG is built under a sibling name, so the target path only ever receives the cut
  // version.
  const fs::path whole = path.string() + ".whole";
  WritePng(whole, PngOf(Pattern(side, side, 3)));
  std::vector<std::uint8_t> bytes = ReadBytes(whole);
  // Tests compare the directory's exact list of names, so a leftover ".whole" file would make them
  // fail.
  fs::remove(whole);
  // A PNG begins with its signature and header, which the first half keeps. The file is therefore
  // still recognised as PNG, and the failure comes later, while its pixels are being read.
  bytes.resize(bytes.size() / 2);
  WriteBytes(path, bytes);
}

// Good and bad files alternate in one run, which shows that info carries on after a failure. The
// good files are reported on stdout and the bad ones on stderr, both in argument order, and one
// failure is enough to make the exit status 1.
TEST(Info, ReportsEveryFileAndFailsForAnyBadOne) {
  TempDir dir;
  WriteSampleCt(dir / "grey.ct", 3, 2, 1);
  WriteSampleCt(dir / "rgb.ct", 6, 4, 3);
  WriteSampleCt(dir / "cmyk.ct", 5, 1, 4);
  WriteBytes(dir / "text.txt", std::vector<std::uint8_t>(3000, 'x'));
  std::vector<std::uint8_t> shortHeader = ReadBytes(dir / "rgb.ct");
  // Enough of the start remains for the file to be taken for a Scitex CT, so it is expected to
  // fail with status -7 and not with the -1002 of an unknown format.
  shortHeader.resize(ct::kLines + 4);  // inside the count of lines
  WriteBytes(dir / "short.ct", shortHeader);

  // On Linux a directory can be opened for reading and fails only at the read, hence "cannot read"
  // for it and "cannot open" for the missing file.
  fs::create_directory(dir / "sub");
  const RunResult run = RunCtconv(dir.path(), {"info", "grey.ct", "text.txt", "rgb.ct",
                                               "missing.ct", "cmyk.ct", "short.ct", "sub"});
  EXPECT_EQ(run.exitCode, 1);
  // The CMYK sample has four channels but is listed with 24 bits per pixel: the line describes the
  // image after its conversion to RGB, three channels of 8 bits.
  EXPECT_EQ(run.out,
            "grey.ct: 3 x 2, 8 bits per pixel, 128 x 64 pixels per inch\n"
            "rgb.ct: 6 x 4, 24 bits per pixel, 128 x 64 pixels per inch\n"
            "cmyk.ct: 5 x 1, 24 bits per pixel, 128 x 64 pixels per inch; CMYK converted from "
            "ctkit built-in CMYK to ctkit built-in RGB\n");
  EXPECT_EQ(run.err,
            "ctconv: text.txt: not a Scitex CT, PNG, TIFF or PNM file (status -1002)\n"
            "ctconv: missing.ct: cannot open: No such file or directory (status -1001)\n"
            "ctconv: short.ct: truncated file or malformed header (status -7)\n"
            "ctconv: sub: cannot read: Is a directory (status -1001)\n");

  // The same good files without the bad ones give 0, so the 1 above comes from the bad ones.
  EXPECT_EQ(RunCtconv(dir.path(), {"info", "rgb.ct", "grey.ct"}).exitCode, 0);
  // text.txt is no ICC profile, yet the expected line simply names it in place of the built-in
  // one. Only stdout is checked here, not the exit status.
  const RunResult replaced =
      RunCtconv(dir.path(), {"--cmyk-profile", "text.txt", "info", "cmyk.ct"});
  EXPECT_EQ(replaced.out,
            "cmyk.ct: 5 x 1, 24 bits per pixel, 128 x 64 pixels per inch; CMYK converted from "
            "text.txt to ctkit built-in RGB\n");
}

TEST(Profiles, ListsTheBuiltInOnesAndTheUsersReplacement) {
  TempDir dir;
  const RunResult builtIn = RunCtconv(dir.path(), {"profiles"});
  EXPECT_EQ(builtIn.exitCode, 0);
  EXPECT_EQ(builtIn.err, "");
  const char* const lines[] = {"105  RGB   RGB ", "106  Lab   Lab ", "107  CMYK  CMYK",
                               "110  CMY   CMY "};
  for (const char* line : lines) {
    // The newline put before both the output and the expected text ties the match to the start of
    // a line, and lets the very first line match too.
    EXPECT_NE(("\n" + builtIn.out).find(std::string("\n") + line), std::string::npos) << line;
  }
  // Together with the four matches above, four line ends mean that nothing else is listed.
  EXPECT_EQ(std::count(builtIn.out.begin(), builtIn.out.end(), '\n'), 4);

  // The exported RGB profile, given back as the CMY one, is listed as such.
  ASSERT_EQ(RunCtconv(dir.path(), {"profiles", "--export", "."}).exitCode, 0);
  // The vectors are compared in order, so the expected names stand sorted. The export went to the
  // working directory, which was empty, so these four files are all it holds.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"ctkit-cmy.icc", "ctkit-cmyk.icc",
                                                   "ctkit-lab.icc", "ctkit-rgb.icc"}));
  const RunResult replaced = RunCtconv(dir.path(), {"--cmy-profile", "ctkit-rgb.icc", "profiles"});
  // The row keeps its number and its kind, CMY, while the next column shows the colour space of
  // the file given, RGB.
  EXPECT_NE(replaced.out.find("110  CMY   RGB   "), std::string::npos) << replaced.out;
  EXPECT_NE(replaced.out.find("(ctkit-rgb.icc); intents as source: "), std::string::npos);

  const RunResult missingDir = RunCtconv(dir.path(), {"profiles", "--export", "nowhere"});
  EXPECT_EQ(missingDir.exitCode, 1);
  // Finding the text at position 0 means that stderr starts with it. The system's reason after the
  // colon is left open, and the RGB profile is the first one the export tries.
  EXPECT_EQ(missingDir.err.rfind("ctconv: nowhere/ctkit-rgb.icc: ", 0), 0u) << missingDir.err;
}

struct UsageCase {
  // This becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  std::vector<std::string> arguments;
  const char* message;  // all of stderr, but for the pointer to --help
};

// Only the TEST_P below uses this fixture. The plain TEST(Usage, ...) cases derive from
// testing::Test and have no parameter to read.
class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ExitsWithTwoAndOneLine) {
  TempDir dir;
  // Most cases name a.ct. As it exists and is valid, the error has to come from the command line
  // and not from a missing input.
  WriteSampleCt(dir / "a.ct", 2, 2, 3);
  const RunResult run = RunCtconv(dir.path(), GetParam().arguments);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  // Comparing all of stderr also rules out a second message: an argument list with several faults
  // must still report just one.
  EXPECT_EQ(run.err, std::string("ctconv: ") + GetParam().message + "\nTry 'ctconv --help' for more information.\n");
  // A usage error must be found before an output or temporary file is created, so the sample is
  // still alone in the directory.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.ct"});
}

// Bundled letters are read one by one, and a letter that needs a value takes the rest of the
// bundle: -qj0 is -q and then -j with 0, so the message names -j. In -qf nothing follows the f, so
// its FORMAT is missing. The messages are exact copies of ctconv's wording and must change along
// with it.
INSTANTIATE_TEST_SUITE_P(
    Errors, Usage,
    testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"show", "a.ct"}, "unknown command show"},
        UsageCase{"InfoWithoutFiles", {"-q", "info"}, "info needs at least one FILE"},
        UsageCase{"ConvertOneFile", {"convert", "a.ct"}, "convert needs IN and OUT"},
        UsageCase{
            "ConvertThreeFiles", {"convert", "a.ct", "b.png", "c.png"},
            "convert takes one IN and one OUT; to convert several files, give -f FORMAT -o DIR"},
        UsageCase{"UnknownExtension",
                  {"convert", "a.ct", "b.gif"},
                  "cannot tell the format of b.gif from its extension; use -f"},
        UsageCase{"UnknownFormat", {"-f", "gif", "convert", "a.ct", "b"}, "unknown format gif"},
        UsageCase{"FormatMissing", {"convert", "a.ct", "b.png", "-f"}, "-f needs a FORMAT"},
        UsageCase{"FormatWithInfo", {"info", "-f", "png", "a.ct"}, "-f applies to convert only"},
        UsageCase{"UnknownOption", {"-x", "info", "a.ct"}, "unknown option -x"},
        // A bundle, a long option with a value it does not take and an
        // abbreviation are named whole.
        UsageCase{"UnknownInBundle", {"-qx", "info", "a.ct"}, "unknown option -qx"},
        UsageCase{"FlagWithValue", {"--rgb=1", "convert", "a.ct", "b.tif"}, "unknown option --rgb=1"},
        UsageCase{"Abbreviation", {"--vers"}, "unknown option --vers"},
        UsageCase{"AmbiguousAbbreviation", {"--r", "info", "a.ct"}, "unknown option --r"},
        UsageCase{"AttachedValueChecked",
                  {"--intent=vivid", "convert", "a.ct", "b.png"},
                  "--intent needs perceptual, relative, saturation or absolute, not vivid"},
        UsageCase{"BundledValueChecked",
                  {"convert", "-qj0", "-f", "png", "-o", ".", "a.ct"},
                  "-j needs a positive whole number, not 0"},
        UsageCase{"BundledValueMissing", {"convert", "a.ct", "b.png", "-qf"}, "-f needs a FORMAT"},
        UsageCase{"ExportWithConvert",
                  {"--export", "d", "convert", "a.ct", "b.png"},
                  "--export applies to profiles only"},
        UsageCase{"ProfilesWithFile", {"profiles", "a.ct"}, "profiles takes no FILE"},
        UsageCase{"ProfileMissing",
                  {"convert", "a.ct", "b.png", "--cmyk-profile"},
                  "--cmyk-profile needs a FILE"},
        UsageCase{"BatchWithoutFormat", {"convert", "-o", ".", "a.ct"}, "convert -o DIR needs -f FORMAT"},
        UsageCase{"BatchWithoutInput",
                  {"convert", "-f", "png", "-o", "."},
                  "convert -o DIR needs at least one IN"},
        UsageCase{"JobsWithoutBatch", {"-j", "2", "convert", "a.ct", "b.png"},
                  "-j applies to convert -o only"},
        UsageCase{"JobsZero",
                  {"convert", "-j", "0", "-f", "png", "-o", ".", "a.ct"},
                  "-j needs a positive whole number, not 0"},
        UsageCase{"JobsText",
                  {"convert", "-j", "all", "-f", "png", "-o", ".", "a.ct"},
                  "-j needs a positive whole number, not all"},
        UsageCase{"DirectoryMissing", {"convert", "a.ct", "-o"}, "-o needs a DIR"},
        UsageCase{"DirectoryWithInfo", {"info", "-o", ".", "a.ct"}, "-o applies to convert only"},
        UsageCase{"VerboseWithConvert", {"-v", "convert", "a.ct", "b.png"}, "-v applies to info only"},
        UsageCase{"ResolutionWithInfo",
                  {"info", "--resolution", "300", "a.ct"},
                  "--resolution applies to convert only"},
        UsageCase{"IntentMissing",
                  {"convert", "a.ct", "b.png", "--intent"},
                  "--intent needs perceptual, relative, saturation or absolute"},
        UsageCase{"IntentUnknown",
                  {"--intent", "colorimetric", "convert", "a.ct", "b.png"},
                  "--intent needs perceptual, relative, saturation or absolute, not colorimetric"},
        UsageCase{"IntentWithProfiles", {"--intent", "relative", "profiles"},
                  "--intent applies to convert only"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(Usage, HelpAndVersionGoToStdout) {
  TempDir dir;
  const RunResult help = RunCtconv(dir.path(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: ctconv", 0), 0u);
  EXPECT_EQ(help.err, "");
  // No file x exists, and --version comes last, yet the run succeeds: the option takes precedence
  // over the command before it.
  const RunResult version = RunCtconv(dir.path(), {"info", "x", "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("ctconv ") + CTKIT_PROJECT_VERSION + "\n");
}

TEST(Usage, OptionsEndAtDoubleDash) {
  TempDir dir;
  WriteSampleCt(dir / "-a.ct", 2, 2, 3);
  // After "--" both names are taken as files despite their leading dash. "-out" has no extension
  // to tell the format from, so -f png has to supply it.
  const RunResult run = RunCtconv(dir.path(), {"-f", "png", "convert", "--", "-a.ct", "-out"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadPng(dir / "-out").pixels, Pattern(2, 2, 3));
}

// ---- Failed conversions: one line, exit 1, nothing left behind ----

struct FailureCase {
  const char* name;
  // This runs in an empty directory before ctconv does. It is a std::function because some entries
  // are lambdas with captures, which a plain function pointer could not hold.
  std::function<void(const TempDir&)> setUp;
  std::vector<std::string> arguments;
  // It may be null where the wording is not fixed; the test then checks only how stderr begins and
  // the status it contains.
  const char* error;  // all of stderr
};

// A built-in profile whose header names another colour space.
std::vector<std::uint8_t> RelabelledBuiltin(std::uint32_t id, const char* space) {
  for (const auto& p : ctkit::builtin::kBuiltinProfiles) {
    if (p.id != id) continue;
    std::vector<std::uint8_t> bytes(p.data, p.data + p.size);
    // Bytes 16 to 19 of an ICC header hold the colour space signature. Four characters are always
    // copied, so a shorter name needs its padding, as in "RGB ". The rest of the profile is
    // unchanged, which is what makes label and contents disagree.
    std::copy(space, space + 4, bytes.begin() + 16);
    return bytes;
  }
  // An id that is not in the table gives no bytes at all, and a case built on it would then fail
  // on its expected message.
  return {};
}

std::vector<FailureCase> FailureCases() {
  auto ct = [](const char* name, int w, int h, int channels) {
    // The captures are copies because the returned lambda runs long after this call has ended. The
    // name is copied as a pointer only, so it must be a string literal.
    return [=](const TempDir& dir) { WriteSampleCt(dir / name, w, h, channels); };
  };
  return {
      {"MissingInput",
       [](const TempDir&) {},
       {"convert", "none.png", "out.ct"},
       "ctconv: none.png: cannot open: No such file or directory (status -1001)\n"},
      {"InputIsDirectory",
       [](const TempDir& d) { fs::create_directory(d / "sub"); },
       {"convert", "sub", "out.ct"},
       "ctconv: sub: cannot read: Is a directory (status -1001)\n"},
      {"UnknownInput",
       [](const TempDir& d) {
         // This is a genuine GIF signature, a real image format but not one ctconv reads.
         WriteBytes(d / "a.gif", {'G', 'I', 'F', '8', '9', 'a'});
       },
       {"convert", "a.gif", "out.ct"},
       "ctconv: a.gif: not a Scitex CT, PNG, TIFF or PNM file (status -1002)\n"},
      {"CmykThroughABadProfile",
       [](const TempDir& d) {
         WriteSampleCt(d / "cmyk.ct", 3, 2, 4);
         // An ICC header takes 128 bytes, so 300 are enough for one: it is the contents that are
         // rejected, not a lack of bytes.
         WriteBytes(d / "bad.icc", std::vector<std::uint8_t>(300, 'x'));
       },
       {"--cmyk-profile", "bad.icc", "convert", "cmyk.ct", "out.png"},
       "ctconv: bad.icc: not an ICC profile the colour engine can read (status -787)\n"},
      // Profiles whose header names KIND's colour space but whose contents
      // are another's are named before any image is opened.
      {"CmykThroughAnRgbMatrixProfileRelabelledCmyk",
       [](const TempDir& d) {
         WriteSampleCt(d / "cmyk.ct", 3, 2, 4);
         // Unlike bad.icc above, this file can be read as a profile. The disagreement between
         // header and contents has a status of its own, -788 instead of -787.
         WriteBytes(d / "liar.icc", RelabelledBuiltin(ICC_PROFILE_RGB, "CMYK"));
       },
       {"--cmyk-profile", "liar.icc", "convert", "cmyk.ct", "out.png"},
       "ctconv: liar.icc: the profile's tables or matrix/TRC model do not agree with its header (status -788)\n"},
      {"RgbThroughACmykTableProfileRelabelledRgb",
       [](const TempDir& d) {
         WriteSampleCt(d / "cmyk.ct", 3, 2, 4);
         WriteBytes(d / "liar.icc", RelabelledBuiltin(ICC_PROFILE_CMYK, "RGB "));
       },
       {"--rgb-profile", "liar.icc", "convert", "cmyk.ct", "out.png"},
       "ctconv: liar.icc: the profile's tables or matrix/TRC model do not agree with its header (status -788)\n"},
      {"MalformedCtHeader",
       [](const TempDir& d) {
         WriteSampleCt(d / "a.ct", 3, 2, 3);
         std::vector<std::uint8_t> bytes = ReadBytes(d / "a.ct");
         // The file keeps its full length, so this is reported with status -9 and not with the -7
         // of a header that is cut short.
         bytes[1069] = 'x';  // pixels per line no longer a number
         WriteBytes(d / "a.ct", bytes);
       },
       {"convert", "a.ct", "out.png"},
       "ctconv: a.ct: not a Scitex CT file, or unsupported separations (status -9)\n"},
      {"NoPixels",
       [](const TempDir& d) {
         // The sizes are worked out for 4 x 4 pixels, so the physical height is not zero and the
         // missing rows are the only thing wrong.
         WriteCt(d / "empty.ct", Pixels{4, 0, 3, {}}, Sizes(4, 4));
       },
       {"convert", "empty.ct", "out.tif"},
       "ctconv: empty.ct: the image has no pixels (status -1009)\n"},
      {"NeitherSideCt",
       [](const TempDir& d) { WritePng(d / "a.png", PngOf(Pattern(2, 2, 3))); },
       {"convert", "a.png", "b.tif"},
       "ctconv: a.png: cannot convert PNG to TIFF; one side must be Scitex CT (status -1003)\n"},
      {"ColourToPgm",
       ct("a.ct", 2, 2, 3),
       {"convert", "a.ct", "b.pgm"},
       "ctconv: b.pgm: a colour image cannot be written as PGM (status -1003)\n"},
      {"TruncatedPng",
       [](const TempDir& d) { WriteTruncatedPng(d / "cut.png"); },
       {"convert", "cut.png", "out.ct"},
       "ctconv: cut.png: PNG: Read Error (status -1004)\n"},
      {"TruncatedLargePng",  // read ahead of the writer on a thread of its own
       [](const TempDir& d) { WriteTruncatedPng(d / "cut.png", 1000); },
       {"convert", "cut.png", "out.ct"},
       "ctconv: cut.png: PNG: Read Error (status -1004)\n"},
      {"TruncatedPnm",
       [](const TempDir& d) {
         // The header promises 4 x 4 x 3 = 48 bytes and only 40 follow, 8 too few.
         WritePnm(d / "cut.ppm", "P6\n4 4\n255\n", std::vector<std::uint8_t>(40));
       },
       {"convert", "cut.ppm", "out.ct"},
       "ctconv: cut.ppm: malformed PNM file: the file is shorter than its header says (status "
       "-1004)\n"},
      {"PnmSampleAboveMaximum",
       [](const TempDir& d) {
         // The first sample equals the maximum of 100 and is allowed; 101 is the smallest value
         // that is not.
         WritePnm(d / "a.pgm", "P5\n2 1\n100\n", {100, 101});
       },
       {"convert", "a.pgm", "out.ct"},
       "ctconv: a.pgm: malformed PNM file: a sample exceeds the maximum value (status -1004)\n"},
      {"ArbitraryMap",  // P7 is not one of the PNM kinds
       [](const TempDir& d) { WritePnm(d / "a.pam", "P7\nWIDTH 1\nHEIGHT 1\n", {1, 2, 3}); },
       {"convert", "a.pam", "out.ct"},
       "ctconv: a.pam: not a Scitex CT, PNG, TIFF or PNM file (status -1002)\n"},
      {"TruncatedTiff",
       [](const TempDir& d) {
         WriteTiff(d / "a.tif", TiffOf(Pattern(64, 64, 3)));
         std::vector<std::uint8_t> bytes = ReadBytes(d / "a.tif");
         // The header at the front still marks the file as TIFF, but the directory it points to
         // now lies beyond the end. This case gives a null error, so the text after "TIFF: " is
         // not compared.
         bytes.resize(5000);  // the directory, at the end, is gone
         WriteBytes(d / "a.tif", bytes);
       },
       {"convert", "a.tif", "out.ct"},
       nullptr},
      {"ProfileMissing",
       ct("a.ct", 2, 2, 3),
       {"--rgb-profile", "none.icc", "convert", "a.ct", "out.png"},
       "ctconv: none.icc: cannot open: No such file or directory (status -1001)\n"},
      {"OutputDirectoryMissing",
       ct("a.ct", 2, 2, 3),
       {"convert", "a.ct", "nowhere/out.png"},
       "ctconv: nowhere/out.png: cannot create the output file: No such file or directory (status "
       "-1005)\n"},
      {"OutputIsDirectory",
       [](const TempDir& d) {
         WriteSampleCt(d / "a.ct", 2, 2, 3);
         // The input is valid, so the failure lies with the output name alone. The directory is
         // made during the set-up and so belongs to the names that must still be there afterwards.
         fs::create_directory(d / "out.png");
       },
       {"convert", "a.ct", "out.png"},
       "ctconv: out.png: cannot replace: Is a directory (status -1005)\n"},
  };
}

class Failing : public testing::TestWithParam<FailureCase> {};

TEST_P(Failing, ReportsOneLineAndLeavesNothing) {
  const FailureCase& c = GetParam();
  TempDir dir;
  c.setUp(dir);
  // The names are taken after the set-up and before the run, so whatever ctconv leaves behind, a
  // partial output or a temporary file, shows up as a difference.
  const std::vector<std::string> before = dir.Names();
  const RunResult run = RunCtconv(dir.path(), c.arguments);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  if (c.error != nullptr) {
    EXPECT_EQ(run.err, c.error);
  } else {
    // This takes the input's name from the second argument, so a case with a null error must put
    // "convert" first and its input next. With options in front it would look for the wrong name.
    EXPECT_EQ(run.err.rfind("ctconv: " + c.arguments[1] + ": TIFF: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("(status -1004)\n"), std::string::npos) << run.err;
  }
  EXPECT_EQ(dir.Names(), before);
}

INSTANTIATE_TEST_SUITE_P(Conversions, Failing, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return info.param.name;
                         });

TEST(Output, FailureLeavesAnExistingOutUntouched) {
  TempDir dir;
  WriteTruncatedPng(dir / "cut.png");
  WriteSampleCt(dir / "cmyk.ct", 3, 3, 4);
  const std::vector<std::uint8_t> keep = {'k', 'e', 'e', 'p'};
  WriteBytes(dir / "out.ct", keep);
  WriteBytes(dir / "out.png", keep);
  EXPECT_EQ(RunCtconv(dir.path(), {"convert", "cut.png", "out.ct"}).exitCode, 1);
  // The second failure has a different cause: the input is good, but the cut PNG is given as a
  // profile. An existing output must survive both.
  EXPECT_EQ(
      RunCtconv(dir.path(), {"--cmyk-profile", "cut.png", "convert", "cmyk.ct", "out.png"}).exitCode,
      1);
  EXPECT_EQ(ReadBytes(dir / "out.ct"), keep);
  EXPECT_EQ(ReadBytes(dir / "out.png"), keep);
  // An exact list also shows that no temporary file stays beside the outputs that were kept.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"cmyk.ct", "cut.png", "out.ct", "out.png"}));
}

TEST(Output, SuccessReplacesOutAndKeepsItsPermissions) {
  TempDir dir;
  WriteSampleCt(dir / "a.ct", 3, 3, 3);
  WriteBytes(dir / "out.png", {'o', 'l', 'd'});
  // This is mode 0640. A newly created file would commonly get 0644 or 0600, so the check below
  // can tell permissions carried over from default ones.
  fs::permissions(dir / "out.png",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "a.ct", "out.png"}).exitCode, 0);
  EXPECT_EQ(ReadPng(dir / "out.png").pixels, Pattern(3, 3, 3));
  EXPECT_EQ(fs::status(dir / "out.png").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.ct", "out.png"}));
}

TEST(Output, ShortCtFileConvertsWithAWarning) {
  TempDir dir;
  WriteSampleCt(dir / "a.ct", 4, 3, 3);
  std::vector<std::uint8_t> bytes = ReadBytes(dir / "a.ct");
  // The cut is at the end, so the header stays whole. Missing pixels give a warning and exit
  // status 0, whereas a file cut inside its header is an error.
  bytes.resize(bytes.size() - 5);
  WriteBytes(dir / "a.ct", bytes);
  const RunResult run = RunCtconv(dir.path(), {"convert", "a.ct", "out.ppm"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            "ctconv: a.ct: warning: the file is shorter than its header says; the missing pixels "
            "are filled in\n");
  // The size no longer matches the counts, so the filter reads the data as
  // padded lines; only the geometry is certain.
  const Pixels out = ReadPnm(dir / "out.ppm");
  EXPECT_EQ(out.width, 4);
  EXPECT_EQ(out.height, 3);
}

TEST(Output, InterruptRemovesTheTemporaryFile) {
  TempDir dir;
  // Large enough that the conversion is still running when SIGINT comes,
  // which is once ctconv holds its temporary output open.
  const int width = 4000;
  const int height = 3000;
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // The product is 36,000,000 bytes. The cast comes first so that the whole multiplication is done
  // in size_t.
  WritePnm(dir / "big.ppm", header,
           std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 77));
  const RunResult run =
      RunCtconv(dir.path(), {"convert", "big.ppm", "big.ct"}, SignalWhenWriting("INT"));
  // Whether the signal arrives in time is a race. If the conversion finished first there is no
  // interruption to check, so the test is skipped, not failed.
  if (run.exitCode == 0) GTEST_SKIP() << "the conversion ended before the signal";
  // A process killed by a signal is reported the shell's way, as 128 plus the signal's number: 130
  // for SIGINT, which is 2.
  EXPECT_EQ(run.exitCode, 128 + SIGINT);  // it dies of the signal once it has cleaned up
  // Neither big.ct nor a temporary file may remain, only the input.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.ppm"});
}

TEST(Examples, SamplesDescribeAndConvert) {
  TempDir dir;
  const fs::path examples = CTKIT_EXAMPLES_DIR;
  // This run starts in the examples directory, so the expected lines hold bare file names. The
  // conversions run in the temporary directory and take the sample by its full path, which keeps
  // their output out of the examples.
  const RunResult info = RunCtconv(examples, {"info", "sample-rgb.ct", "sample-grey.ct"});
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(info.out,
            "sample-rgb.ct: 64 x 48, 24 bits per pixel, 72 x 72 pixels per inch\n"
            "sample-grey.ct: 64 x 48, 8 bits per pixel, 72 x 72 pixels per inch\n");
  const RunResult run =
      RunCtconv(dir.path(), {"convert", (examples / "sample-grey.ct").string(), "grey.png"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const PngImage png = ReadPng(dir / "grey.png");
  EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(png.pixels.width, 64);
  // PNG stores whole pixels per metre: 72 / 0.0254 = 2834.6, rounded to 2835.
  EXPECT_EQ(png.xPerMetre, 2835u);
}

TEST(Examples, CmykSampleConvertsThroughTheBuiltInProfiles) {
  TempDir dir;
  const fs::path examples = CTKIT_EXAMPLES_DIR;
  const RunResult run =
      RunCtconv(dir.path(), {"convert", (examples / "sample-cmyk.ct").string(), "cmyk.ppm"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Pixels rgb = ReadPnm(dir / "cmyk.ppm");
  // The index below has the width 64 built in, so the size is asserted first; with a smaller image
  // it would read the wrong pixels or run past the data.
  ASSERT_EQ(rgb.width, 64);
  ASSERT_EQ(rgb.height, 48);
  // Samples are interleaved row by row: red at (63, 8) is at 3 * (8 * 64 + 63) = 1725, with green
  // and blue right after it.
  const auto pixel = [&](int x, int y, int c) { return rgb.data[3 * (y * 64 + x) + c]; };
  // Top left holds no ink: paper white.
  for (int c = 0; c < 3; ++c) EXPECT_GT(pixel(0, 0, c), 235) << c;
  // Nearly full cyan with a little magenta at the right edge: red goes,
  // blue stays, green is between.
  EXPECT_LT(pixel(63, 8, 0), 100);
  // The bounds are wide margins and not exact values, so the test checks the order of the
  // channels, not the precise result of the colour engine.
  EXPECT_GT(pixel(63, 8, 1), pixel(63, 8, 0) + 60);
  EXPECT_GT(pixel(63, 8, 2), pixel(63, 8, 1) + 30);
  // The black bar along the bottom.
  for (int c = 0; c < 3; ++c) EXPECT_LT(pixel(0, 47, c), 70) << c;
}

// ---- The name field of the CT header ctconv writes ----

class NameField : public testing::TestWithParam<std::string> {};

TEST_P(NameField, HoldsOutAsGivenCutTo80Bytes) {
  const std::string out = GetParam();
  TempDir dir;
  // One of the names passes through "sub" and "..", which the system can resolve only if that
  // directory exists.
  fs::create_directory(dir / "sub");
  WritePnm(dir / "a.ppm", "P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6});
  // Some of the names have no extension, so the format is given outright for all of them.
  const RunResult run = RunCtconv(dir.path(), {"-f", "ct", "convert", "a.ppm", out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::uint8_t> bytes = ReadBytes(dir / out);
  // The name is cut by bytes without regard to its extension: 79 n's and ".ct" make 82 characters,
  // of which the n's and the dot remain.
  std::string expected = out.substr(0, 80);
  // Shorter names are filled up with zero bytes: "out.ct" has 6 characters and gets 74 of them.
  expected.resize(80, '\0');
  // Building the string from a range keeps the zero bytes; building it from a char pointer would
  // stop at the first one and hide a wrong filling.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 80), expected);
  EXPECT_EQ(ReadCt(dir / out), (Pixels{2, 1, 3, {1, 2, 3, 4, 5, 6}}));
}

// No name generator is given, so the tests are numbered. The values hold dots, slashes and spaces,
// which test names may not contain.
INSTANTIATE_TEST_SUITE_P(Names, NameField,
                         testing::Values("out.ct", "./sub/../sub/out.sct", "no extension",
                                         std::string(79, 'n') + ".ct", std::string(120, 'l')));

}  // namespace

namespace {

// Whether the dynamic loader's log of a run names libtiff.
bool LoadsLibtiff(const ctconv_test::RunResult& run) { return run.err.find("libtiff.so") != std::string::npos; }

// libtiff and the libraries it needs are loaded by the conversions that
// read or write a TIFF, not by every start of ctconv.
TEST(Startup, LibtiffIsLoadedOnlyForTiffFiles) {
  using namespace ctconv_test;
#if !defined(CTCONV_LOADS_LIBTIFF_WHEN_USED)
  // The macro returns from the test, so in such a build the rest is compiled but not run.
  GTEST_SKIP() << "this build links libtiff in";
#endif
  TempDir dir;
  // This setting makes glibc's loader log the libraries it handles to stderr, including those
  // loaded while the program runs. That is why LoadsLibtiff searches the run's stderr.
  const std::string loaderLog = "LD_DEBUG=files";
  EXPECT_FALSE(LoadsLibtiff(RunCtconv(dir.path(), {"--version"}, loaderLog)));
  WriteCt(dir / "in.ct", Pattern(30, 20, 3));
  const RunResult toPpm = RunCtconv(dir.path(), {"convert", "in.ct", "out.ppm"}, loaderLog);
  // Success is asserted before the log is searched: a run that failed early would not have loaded
  // libtiff either, and the check would pass without proving anything.
  ASSERT_EQ(toPpm.exitCode, 0) << toPpm.err;
  EXPECT_FALSE(LoadsLibtiff(toPpm));
  const RunResult toTiff = RunCtconv(dir.path(), {"convert", "in.ct", "out.tif"}, loaderLog);
  ASSERT_EQ(toTiff.exitCode, 0) << toTiff.err;
  EXPECT_TRUE(LoadsLibtiff(toTiff));
  // This reads the file written by the run before it, so the order matters. It covers reading a
  // TIFF, where the previous run covered writing one.
  const RunResult back = RunCtconv(dir.path(), {"convert", "out.tif", "back.ct"}, loaderLog);
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_TRUE(LoadsLibtiff(back));
  EXPECT_EQ(ReadPnm(dir / "out.ppm"), Pattern(30, 20, 3));
}

}  // namespace
