// ctconv convert -o DIR: a batch, each input into DIR under its own base
// name, the failures one line each, the others still converted.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image_files.h"

namespace {

using namespace ctconv_test;
namespace fs = std::filesystem;

// One inch each way, so the resolution in pixels per inch equals the pixel counts and no test has
// to work out a size of its own.
void WriteSampleCt(const fs::path& path, const Pixels& pixels) {
  WriteCt(path, pixels, {1, "+0000000001.00", "+0000000001.00"});
}

// Splits at newlines and drops them. A final newline adds no empty line, so the size of the result
// is the number of messages written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The length of the duration the summary writes at `at` ("0.3 s", "2 min
// 05 s", "1 h 02 min"), or 0 when there is none.
std::size_t DurationLength(const std::string& text, std::size_t at) {
  // Counts the digits from `from` on, stopping at `most`, and gives 0 for fewer than `least`. The
  // count therefore also serves as a yes or no in the conditions below.
  auto digits = [&](std::size_t from, std::size_t least, std::size_t most) {
    std::size_t n = 0;
    while (from + n < text.size() && n < most && std::isdigit(static_cast<unsigned char>(text[from + n]))) ++n;
    return n >= least ? n : 0;
  };
  // std::string::compare throws when its position lies past the end of the text. The callers ask
  // only after the digits before that position have matched, which keeps it in range.
  auto follows = [&](std::size_t from, const std::string& word) { return text.compare(from, word.size(), word) == 0; };
  const std::size_t whole = digits(at, 1, 20);
  if (whole == 0) return 0;
  std::size_t end = at + whole;
  // Exactly one decimal. For "0.3 s" `whole` is 1, and the point, the digit and " s" add four
  // more, giving 5.
  if (follows(end, ".") && digits(end + 1, 1, 1) && follows(end + 2, " s")) return end + 4 - at;
  // The two-part forms, whose second number has two digits. "2 min 05 s" is 1 + 5 + 2 + 2 = 10
  // characters, and "1 h 02 min" is 1 + 3 + 2 + 4 = 10.
  for (const auto& [unit, rest] : {std::pair<std::string, std::string>{" min ", " s"}, {" h ", " min"}}) {
    if (follows(end, unit) && digits(end + unit.size(), 2, 2) && follows(end + unit.size() + 2, rest)) {
      return end + unit.size() + 2 + rest.size() - at;
    }
  }
  return 0;
}

// The summary's duration ("in 0.3 s", "in 2 min 05 s") as "in T".
std::string WithoutDuration(const std::string& text) {
  std::string out;
  // Copies character by character, except where " in " is followed by a duration. " in " before
  // anything else stays as it is, and "into" never matches because of the space after "in". So
  // "converted into out in 0.3 s; 2 failed" becomes "converted into out in T; 2 failed".
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 4, " in ") == 0) {
      if (const std::size_t length = DurationLength(text, i + 4); length > 0) {
        out += " in T";
        i += 4 + length;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// For lines whose order depends on which file of a batch finishes first. It sorts its own copy and
// leaves the caller's lines alone.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(Batch, TwentyFilesWithTwoBrokenOnesConvertTheOtherEighteen) {
  TempDir dir;
  fs::create_directories(dir / "in" / "sub");
  fs::create_directory(dir / "out");
  struct Input {
    std::string path;
    std::string out;  // in out/
    int channels;
  };
  std::vector<Input> good;
  for (int i = 0; i < 15; ++i) {
    // Grey, RGB and four channels in turn, so that the batch mixes all three kinds.
    const int channels = i % 3 == 0 ? 1 : i % 3 == 1 ? 3 : 4;
    good.push_back({"in/scan" + std::to_string(i) + ".ct", "scan" + std::to_string(i) + ".png",
                    channels});
  }
  good.push_back({"in/sub/scan.v2.SCT", "scan.v2.png", 3});  // only the last extension goes
  good.push_back({"in/.hidden", ".hidden.png", 3});          // a leading dot is no extension
  good.push_back({"in/noext", "noext.png", 1});
  // Seven words come before the first input. The insertion and the size check below count on that.
  std::vector<std::string> arguments = {"convert", "-j", "4", "-f", "png", "-o", "out"};
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Each file has a width of its own, 5 + i, so an output written under another input's name is
    // caught by its width alone.
    WriteSampleCt(dir / good[i].path, Pattern(5 + static_cast<int>(i), 3, good[i].channels));
    arguments.push_back(good[i].path);
  }
  // Broken: not an image at all, and a Scitex CT file cut off in its data.
  WriteBytes(dir / "in/notes.ct", std::vector<std::uint8_t>(3000, 'x'));
  WriteSampleCt(dir / "in/cut.ct", Pattern(40, 40, 3));
  std::vector<std::uint8_t> bytes = ReadBytes(dir / "in/cut.ct");
  // The 2048 bytes of header and ten whole lines of 40 x 3 = 120 bytes, 3248 in all. This is where
  // the "10 of 40 lines" expected below comes from.
  bytes.resize(2048 + 40 * 3 * 10);
  WriteBytes(dir / "in/cut.ct", bytes);
  // Behind the seven leading words and three good inputs, so that good files follow a broken one.
  // The other broken file goes last.
  arguments.insert(arguments.begin() + 10, "in/notes.ct");
  arguments.push_back("in/cut.ct");
  ASSERT_EQ(arguments.size(), 7u + 20u);

  const RunResult run = RunCtconv(dir.path(), arguments);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  // Two failures and the summary. The time taken differs from run to run and is replaced before
  // comparing.
  const std::vector<std::string> err = Lines(WithoutDuration(run.err));
  ASSERT_EQ(err.size(), 3u) << run.err;
  // With four conversions at a time either failure may be reported first, so only these two lines
  // are sorted. The summary has to be the last line.
  EXPECT_EQ(Sorted({err[0], err[1]}),
            (std::vector<std::string>{
                "ctconv: in/cut.ct: truncated: 10 of 40 lines present (status -7)",
                "ctconv: in/notes.ct: not a Scitex CT, PNG, TIFF or PNM file (status -1002)"}));
  EXPECT_EQ(err[2], "ctconv: 18 of 20 files converted into out in T; 2 failed");

  std::vector<std::string> expectedNames;
  for (std::size_t i = 0; i < good.size(); ++i) {
    expectedNames.push_back(good[i].out);
    const PngImage png = ReadPng(dir / "out" / good[i].out);
    // A wrong size ends the test here, as the remaining comparisons would tell nothing more.
    ASSERT_EQ(png.pixels.width, 5 + static_cast<int>(i)) << good[i].out;
    // PNG has no CMYK, so four-channel inputs go through a colour conversion and no longer hold
    // the pattern's values. For them only the width is checked.
    if (good[i].channels != 4) {
      EXPECT_EQ(png.pixels, Pattern(5 + static_cast<int>(i), 3, good[i].channels)) << good[i].out;
    }
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  std::vector<std::string> names;
  // Directory entries come in no fixed order, hence the sort before the comparison.
  for (const auto& entry : fs::directory_iterator(dir / "out")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expectedNames);  // nothing for the broken ones, no temporary files
}

// b/x.ct is given first although a/x.ct sorts before it, which tells the order given from the
// order of names. The two images differ in size and channels, so the pixels of out/x.tiff show
// which input it came from. The format is in capitals and the directory ends in a slash to cover
// both spellings.
TEST(Batch, OfTwoInputsWithOneOutputTheFirstGivenWins) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directory(dir / "out");
  WriteSampleCt(dir / "a/x.ct", Pattern(3, 2, 3));
  WriteSampleCt(dir / "b/x.ct", Pattern(4, 4, 1));
  const RunResult run =
      RunCtconv(dir.path(), {"convert", "-f", "TIFF", "-o", "out/", "b/x.ct", "a/x.ct"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(WithoutDuration(run.err),
            "ctconv: a/x.ct: not converted: out/x.tiff is the output of b/x.ct, given first "
            "(status -1005)\n"
            "ctconv: 1 of 2 files converted into out/ in T; 1 failed\n");
  EXPECT_EQ(ReadTiff(dir / "out/x.tiff").pixels, Pattern(4, 4, 1));
}

TEST(Batch, ToScitexCtWithTheOptionsOfASingleConversionAndQuiet) {
  TempDir dir;
  fs::create_directory(dir / "out");
  WritePng(dir / "a.png", PngOf(Pattern(7, 3, 3)));
  WritePnm(dir / "b.ppm", "P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6});
  WriteSampleCt(dir / "c.ct", Pattern(2, 2, 3));
  // Without -j: as many at a time as there are processors.
  const RunResult run = RunCtconv(
      dir.path(), {"-q", "--resolution", "300x150", "convert", "-f", "CT", "-o", "out", "a.png",
                   "b.ppm"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // With -q a batch without failures prints no summary either.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadCt(dir / "out/a.ct"), Pattern(7, 3, 3));
  EXPECT_EQ(RunCtconv(dir / "out", {"info", "a.ct", "b.ct"}).out,
            "a.ct: 7 x 3, 24 bits per pixel, 300 x 150 pixels per inch\n"
            "b.ct: 2 x 1, 24 bits per pixel, 300 x 150 pixels per inch\n");
  // The name field holds the output's path as the batch made it.
  const std::vector<std::uint8_t> header = ReadBytes(dir / "out/b.ct");
  // The length of 9 takes in the NUL after the eight characters of the path. Without it the string
  // would end at the NUL and the terminator would go unchecked.
  EXPECT_EQ(std::string(header.begin(), header.begin() + 9), std::string("out/b.ct\0", 9));

  // A Scitex CT input is re-encoded; "-" has no name and fails alone.
  const RunResult mixed = RunCtconv(dir.path(), {"convert", "-f", "ct", "-o", "out", "c.ct", "-"});
  EXPECT_EQ(mixed.exitCode, 1);
  EXPECT_EQ(Sorted(Lines(WithoutDuration(mixed.err))),
            (std::vector<std::string>{
                "ctconv: -: standard input cannot be part of a batch (status -1001)",
                "ctconv: 1 of 2 files converted into out in T; 1 failed"}));
  // The failure of "-" does not keep its neighbour from being converted.
  EXPECT_EQ(ReadCt(dir / "out/c.ct"), Pattern(2, 2, 3));
}

TEST(Batch, AnOutputDirectoryThatCannotTakeTheFilesStopsItBeforeAnyConversion) {
  TempDir dir;
  WriteSampleCt(dir / "a.ct", Pattern(2, 2, 3));
  WriteBytes(dir / "file.txt", {'x'});
  fs::create_directory(dir / "locked");
  // Readable and searchable but not writable: the directory can be entered, but no file can be
  // created in it.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // Permissions do not stop root; /proc takes no new files from anyone.
  const std::string locked = geteuid() == 0 ? "/proc" : "locked";
  struct Case {
    std::string directory;
    std::string message;
  };
  const Case cases[] = {
      {"file.txt", "ctconv: file.txt: cannot use the output directory: Not a directory"},
      {"nowhere", "ctconv: nowhere: cannot use the output directory: No such file or directory"},
      {locked, "ctconv: " + locked + ": cannot write into the output directory: "},
  };
  for (const Case& c : cases) {
    const RunResult run = RunCtconv(dir.path(), {"convert", "-f", "png", "-o", c.directory, "a.ct"});
    EXPECT_EQ(run.exitCode, 1) << c.directory;
    // rfind from position 0 matches only at the start of the text. The message for the locked
    // directory is left open at its end because the system's reason differs between a read-only
    // directory and /proc.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    // One line means that neither a message for a.ct nor a summary followed.
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  }
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
  // The directory "nowhere" was not created, and no output landed beside the input.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.ct", "file.txt", "locked"}));
}

}  // namespace
