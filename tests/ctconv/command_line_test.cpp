// The habits of the command line: "-" for standard input, plain and bitmap
// PNM, messages that name the file at fault, one-line usage errors, and
// output and error lines in the order written when both share a pipe.
#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <functional>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "image_files.h"

namespace ctconv_test {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadText(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// `words` after ctconv, run by the shell in `dir` with stdout and stderr on
// one pipe: the exit status and everything that came out, in order.
struct ShellResult {
  int exitCode = -1;
  std::string output;
};
ShellResult RunThroughPipe(const TempDir& dir, const std::string& words) {
  const TempDir capture;
  const std::string command = "cd " + Quote(dir.path().string()) + " && { " + Quote(CTCONV_PATH) +
                              " " + words + "; echo $? >" + Quote((capture / "rc").string()) +
                              "; } 2>&1 | cat >" + Quote((capture / "out").string());
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the shell failed");
  ShellResult result;
  result.exitCode = std::stoi(ReadText(capture / "rc"));
  result.output = ReadText(capture / "out");
  return result;
}


struct LineCase {
  const char* name;
  std::string words;  // after ctconv, for the shell
  int exitCode;
  std::string output;  // stdout and stderr as one pipe gives them
};

class CommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, SaysWhatANewcomerNeeds) {
  TempDir dir;
  // One inch each way: 72 pixels per inch.
  WriteCt(dir / "rgb.ct", Pattern(72, 72, 3));
  WriteCt(dir / "cmyk.ct", Pattern(72, 72, 4));
  WriteBytes(dir / "cut.icc", std::vector<std::uint8_t>(200, 'x'));
  const ShellResult run = RunThroughPipe(dir, GetParam().words);
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  EXPECT_EQ(run.output, GetParam().output);
  for (const char* left : {"out.png", "a.png"}) EXPECT_FALSE(fs::exists(dir / left)) << left;
}

const std::string kRgbLine = ": 72 x 72, 24 bits per pixel, 72 x 72 pixels per inch\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        LineCase{"InfoOfStandardInput", "info - <rgb.ct", 0, "-" + kRgbLine},
        LineCase{"StandardInputAmongFiles", "info rgb.ct - <rgb.ct", 0,
                 "rgb.ct" + kRgbLine + "-" + kRgbLine},
        // Each line where it was written, though stdout and stderr are one pipe.
        LineCase{"LinesInOrder", "info rgb.ct none.ct rgb.ct -", 1,
                 "rgb.ct" + kRgbLine +
                     "ctconv: none.ct: cannot open: No such file or directory (status -1001)\n" +
                     "rgb.ct" + kRgbLine +
                     "ctconv: -: not a Scitex CT, PNG, TIFF or PNM file (status -1002)\n"},
        LineCase{"StandardInputTwice", "info - - <rgb.ct", 2,
                 "ctconv: - (standard input) can be given once only\nTry 'ctconv --help' for more information.\n"},
        LineCase{"UsageErrorIsOneLine", "--bogus info rgb.ct", 2,
                 "ctconv: unknown option --bogus\nTry 'ctconv --help' for more information.\n"},
        LineCase{"ThreeFilesPointToTheBatch", "convert rgb.ct a.png out.png", 2,
                 "ctconv: convert takes one IN and one OUT; to convert several files, give -f "
                 "FORMAT -o DIR\nTry 'ctconv --help' for more information.\n"},
        LineCase{"BrokenProfileIsNamed", "--rgb-profile cut.icc convert cmyk.ct out.png", 1,
                 "ctconv: cut.icc: not an ICC profile the colour engine can read (status -787)\n"},
        LineCase{"BrokenProfileInABatch", "--cmyk-profile=cut.icc convert -qj2 -fpng -o . cmyk.ct",
                 1, "ctconv: cut.icc: not an ICC profile the colour engine can read (status -787)\n"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// What --ignore-embedded asks for is done without a warning; without it, the
// profile that is not applied is still named.
TEST(CommandLine, IgnoringTheEmbeddedProfileIsNoWarning) {
  TempDir dir;
  ASSERT_EQ(RunCtconv(dir.path(), {"profiles", "--export", "."}).exitCode, 0);
  PngPlan plan = PngOf(Pattern(3, 2, 3));
  plan.iccProfile = ReadBytes(dir / "ctkit-rgb.icc");
  WritePng(dir / "icc.png", plan);
  RunResult run = RunCtconv(dir.path(), {"--ignore-embedded", "convert", "icc.png", "a.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadCt(dir / "a.ct"), Pattern(3, 2, 3));
  run = RunCtconv(dir.path(), {"convert", "icc.png", "b.ct"});
  EXPECT_NE(run.err.find("warning: the embedded ICC profile is ignored"), std::string::npos);
}

// ---- PNM of every kind ----

struct PnmCase {
  const char* name;
  std::string bytes;
  Pixels expected;  // empty: refused with `error`
  std::string error;
};

PnmCase Read(const char* name, const std::string& bytes, int width, int height, int channels,
             const std::vector<std::uint8_t>& data) {
  PnmCase read;
  read.name = name;
  read.bytes = bytes;
  read.expected.width = width;
  read.expected.height = height;
  read.expected.channels = channels;
  read.expected.data = data;
  return read;
}

PnmCase Refused(const char* name, const std::string& bytes, const std::string& error) {
  PnmCase refused;
  refused.name = name;
  refused.bytes = bytes;
  refused.error = error;
  return refused;
}

class PnmKinds : public testing::TestWithParam<PnmCase> {};

TEST_P(PnmKinds, ReadAsGreyOrRgbOrRefused) {
  const PnmCase& c = GetParam();
  TempDir dir;
  WriteBytes(dir / "in.pnm", std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
  const RunResult run = RunCtconv(dir.path(), {"convert", "in.pnm", "out.ct"});
  if (c.expected.data.empty()) {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "ctconv: in.pnm: malformed PNM file: " + c.error + " (status -1004)\n");
    EXPECT_FALSE(fs::exists(dir / "out.ct"));
    return;
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadCt(dir / "out.ct"), c.expected);
  const RunResult info = RunCtconv(dir.path(), {"info", "in.pnm"});
  EXPECT_EQ(info.out.substr(0, 12), "in.pnm: PNM,") << info.out;
}

using namespace std::string_literals;

std::vector<PnmCase> PnmCases() {
  return {

        // Bitmaps: 1 is black. Plain digits need no space between them.
        Read("PlainBitmap", "P1\n# a comment\n3 2\n101\n0 1\n1", 3, 2, 1, {0, 255, 0, 255, 0, 0}),
        // Packed bitmaps fill each row up to a byte; the spare bits are not pixels.
        Read("PackedBitmap", "P4\n10 2\n\xff\xc0\x00\x3f"s, 10, 2, 1,
             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}),
        Read("PlainGreyScaled", "P2\n2 2\n15\n0 15\n# between rows\n7\t8", 2, 2, 1, {0, 255, 119, 136}),
        Read("PlainColour", "P3 2 1 255 1 2 3\n\n250 251 252\n", 2, 1, 3, {1, 2, 3, 250, 251, 252}),
        Read("PlainWide", "P2 1 2 65535 65535 32768", 1, 2, 1, {255, 128}),
        Read("BinaryGrey", "P5\n2 1\n255\n\x07\xf0"s, 2, 1, 1, {7, 240}),
        Refused("PlainBitmapOtherDigit", "P1 3 1 1 2 1", "row 0 holds a pixel that is neither 0 nor 1"),
        Refused("PlainSampleTooLarge", "P2 2 1 9 3 10", "row 0 ends early, or holds a sample that is not a number up to the maximum value"),
        Refused("PlainNotANumber", "P3 1 1 255 1 x 3", "row 0 ends early, or holds a sample that is not a number up to the maximum value"),
        Refused("PlainShort", "P2 3 3 255 1 2 3 4", "the file is shorter than its header says"),
        Refused("PlainSpacesDoNotCount", "P2 2 2 255 1 2           3", "row 1 ends early, or holds a sample that is not a number up to the maximum value"),
        Refused("PackedShort", "P4 9 2 \xff\x80\xff"s, "the file is shorter than its header says")};
}

INSTANTIATE_TEST_SUITE_P(
    Files, PnmKinds, testing::ValuesIn(PnmCases()),
    [](const testing::TestParamInfo<PnmCase>& info) { return info.param.name; });

// ---- A batch's progress on a terminal ----

struct ProgressCase {
  std::int64_t done, total;
  double seconds;
  const char* text;
};

TEST(BatchProgress, CountsFilesAndTellsTheRateAndTheTimeLeft) {
  const ProgressCase cases[] = {
      {0, 20, 0.5, "0 of 20 files"},                            // no rate yet
      {4, 20, 2.0, "4 of 20 files, 2.00 files/s, 8.0 s left"},
      {30, 100, 2.0, "30 of 100 files, 15 files/s, 4.7 s left"},
      {1, 400, 3.0, "1 of 400 files, 0.33 files/s, 19 min 57 s left"},
      {1, 10000, 2.0, "1 of 10000 files, 0.50 files/s, 5 h 33 min left"},
      {20, 20, 4.0, "20 of 20 files, 5.00 files/s"},            // done: nothing left
  };
  for (const ProgressCase& c : cases) {
    EXPECT_EQ(ctconv::FilesProgressText(c.done, c.total, c.seconds), c.text);
  }
}

// ---- The manual page against --help ----

// Every option --help lists ("-x", "--name"), each in the manual page as
// roff writes it ("\-x", "\-\-name").
TEST(Manual, NamesEveryOptionHelpLists) {
  TempDir dir;
  const RunResult help = RunCtconv(dir.path(), {"--help"});
  ASSERT_EQ(help.exitCode, 0);
  const std::string manual = ReadText(CTCONV_MANUAL);
  std::vector<std::string> options;
  const std::string& text = help.out;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const bool starts = text[i] == '-' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '[' ||
                                           text[i - 1] == '|' || text[i - 1] == '\n');
    if (!starts) continue;
    std::size_t end = i + 1;
    if (text[end] == '-') ++end;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                 (text[end] == '-' && end > i + 2))) {
      ++end;
    }
    if (end == i + 1 || (end == i + 2 && text[i + 1] == '-')) continue;  // "-" or "--" alone
    options.push_back(text.substr(i, end - i));
    i = end;
  }
  ASSERT_GT(options.size(), 20u) << text;
  for (const std::string& option : options) {
    std::string roff;
    for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    if (option.find("-KIND-") != std::string::npos) continue;  // a pattern, checked below
    EXPECT_NE(manual.find(roff), std::string::npos) << option << " is not in the manual page";
  }
  for (const char* kind : {"rgb", "cmyk", "lab", "cmy"}) {
    EXPECT_NE(manual.find("\\-\\-" + std::string(kind) + "\\-profile"), std::string::npos) << kind;
  }
}

}  // namespace
}  // namespace ctconv_test
