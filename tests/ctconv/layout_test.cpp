// The line layout of the Scitex CT files ctconv writes (odd widths padded
// unless --no-pad) and the one truncation rule it reads them by.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image_files.h"

namespace ctconv_test {
namespace {

namespace fs = std::filesystem;

struct Layout {
  int width;
  int separations;
};

class WrittenLayout : public testing::TestWithParam<Layout> {};

// Written both ways from the same CT (re-encoded, so every kind keeps its
// separations): the padded file is the unpadded one with a zero after every
// run, which is what ctconv wrote before, and both read back as the pixels.
TEST_P(WrittenLayout, OddWidthsPaddedUnlessNoPadAndBothReadBack) {
  const Layout& c = GetParam();
  constexpr int kHeight = 3;
  TempDir dir;
  const Pixels stored = Pattern(c.width, kHeight, c.separations);
  WriteCt(dir / "in.ct", stored);

  RunResult run = RunCtconv(dir.path(), {"convert", "in.ct", "out.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  fs::rename(dir / "out.ct", dir / "padded.ct");
  run = RunCtconv(dir.path(), {"--no-pad", "convert", "in.ct", "out.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::uint8_t> padded = ReadBytes(dir / "padded.ct");
  const std::vector<std::uint8_t> plain = ReadBytes(dir / "out.ct");

  const bool odd = c.width % 2 == 1;
  const auto runs = static_cast<std::size_t>(kHeight * c.separations);
  EXPECT_EQ(plain.size(), 2048 + runs * static_cast<std::size_t>(c.width));
  EXPECT_EQ(padded.size(), 2048 + runs * static_cast<std::size_t>(c.width + (odd ? 1 : 0)));
  EXPECT_EQ(UnpaddedCt(padded), plain);  // throws on a pad byte that is not zero
  EXPECT_EQ(ReadCt(dir / "out.ct"), stored);

  const std::string info = RunCtconv(dir.path(), {"info", "-v", "padded.ct"}).out;
  EXPECT_NE(info.find(odd ? "  lines: padded" : "  lines: not padded"), std::string::npos) << info;
  EXPECT_NE(info.find("as the header promises"), std::string::npos) << info;

  // Through the loader: the same image from both files.
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "padded.ct", "padded.pnm"}).exitCode, 0);
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "out.ct", "plain.pnm"}).exitCode, 0);
  EXPECT_EQ(ReadBytes(dir / "padded.pnm"), ReadBytes(dir / "plain.pnm"));
  if (c.separations != 4) {
    EXPECT_EQ(ReadPnm(dir / "padded.pnm"), stored);
  }
  // And back into CT: the padded file re-encodes to itself (the name field,
  // the first 80 bytes, holds OUT).
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "padded.ct", "again.ct"}).exitCode, 0);
  const std::vector<std::uint8_t> again = ReadBytes(dir / "again.ct");
  ASSERT_EQ(again.size(), padded.size());
  EXPECT_TRUE(std::equal(again.begin() + 80, again.end(), padded.begin() + 80));
}

INSTANTIATE_TEST_SUITE_P(
    WidthsAndSeparations, WrittenLayout,
    testing::Values(Layout{1, 1}, Layout{4, 1}, Layout{5, 1}, Layout{1, 3}, Layout{6, 3},
                    Layout{7, 3}, Layout{2, 4}, Layout{3, 4}, Layout{9, 4}),
    [](const testing::TestParamInfo<Layout>& info) {
      return "Width" + std::to_string(info.param.width) + "Separations" +
             std::to_string(info.param.separations);
    });

// ---- Files cut short ----

struct Cut {
  const char* name;
  int separations;
  bool padded;         // the file as ctconv writes an odd width, else --no-pad
  bool half;           // half the pixel data kept, else `missingBytes` cut off its end
  int missingBytes;    // (a padded line may lack its last pad byte and be whole)
  int linesRight;      // the lines a filled conversion delivers as they are
  bool refused;        // without --fill-missing
  bool warned;         // the filled-in warning
};

class CutShort : public testing::TestWithParam<Cut> {};

// One rule, the module's description: more than the last line missing is
// refused unless --fill-missing, and what converts keeps its present lines
// (padded or not), with a warning whenever pixels were filled in.
TEST_P(CutShort, RefusedOrFilledWithItsOwnLines) {
  const Cut& c = GetParam();
  constexpr int kWidth = 31;
  constexpr int kHeight = 12;
  TempDir dir;
  WriteCt(dir / "in.ct", Pattern(kWidth, kHeight, c.separations));
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "in.ct", "whole.ppm"}).exitCode, 0);
  std::vector<std::string> write = {"convert", "in.ct", "written.ct"};
  if (!c.padded) write.insert(write.begin(), "--no-pad");
  ASSERT_EQ(RunCtconv(dir.path(), write).exitCode, 0);
  std::vector<std::uint8_t> bytes = ReadBytes(dir / "written.ct");
  const std::size_t data = bytes.size() - 2048;
  bytes.resize(2048 + (c.half ? data / 2 : data - static_cast<std::size_t>(c.missingBytes)));
  WriteBytes(dir / "cut.ct", bytes);

  const std::string warning = "ctconv: cut.ct: warning: the file is shorter than its header says; "
                              "the missing pixels are filled in\n";
  const RunResult plain = RunCtconv(dir.path(), {"convert", "cut.ct", "out.ppm"});
  if (c.refused) {
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.err, "ctconv: cut.ct: truncated: " + std::to_string(c.linesRight) + " of " +
                             std::to_string(kHeight) + " lines present (status -7)\n");
    EXPECT_FALSE(fs::exists(dir / "out.ppm"));
  } else {
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, c.warned ? warning : "");
  }
  const RunResult filled = RunCtconv(dir.path(), {"--fill-missing", "convert", "cut.ct", "out.ppm"});
  ASSERT_EQ(filled.exitCode, 0) << filled.err;
  EXPECT_EQ(filled.err, c.warned ? warning : "");
  const Pixels whole = ReadPnm(dir / "whole.ppm");
  const Pixels out = ReadPnm(dir / "out.ppm");
  ASSERT_EQ(out.data.size(), whole.data.size());
  const auto right = static_cast<std::ptrdiff_t>(c.linesRight * kWidth * 3);
  EXPECT_TRUE(std::equal(out.data.begin(), out.data.begin() + right, whole.data.begin()));
  if (c.linesRight < kHeight) {  // the next line is not the file's (filled, or partly)
    EXPECT_FALSE(std::equal(out.data.begin() + right, out.data.begin() + right + kWidth * 3,
                            whole.data.begin() + right));
  }
}

INSTANTIATE_TEST_SUITE_P(
    PaddedAndNot, CutShort,
    testing::Values(Cut{"PaddedHalf", 3, true, true, 0, 6, true, true},
                    Cut{"PlainHalf", 3, false, true, 0, 6, true, true},
                    Cut{"PaddedCmykHalf", 4, true, true, 0, 6, true, true},
                    Cut{"PlainCmykHalf", 4, false, true, 0, 6, true, true},
                    Cut{"PlainOneByte", 3, false, false, 1, 11, false, true},
                    Cut{"PaddedLastPad", 3, true, false, 1, 12, false, false},
                    Cut{"PaddedTwoBytes", 3, true, false, 2, 11, false, true},
                    Cut{"PaddedOneLineAndTwoBytes", 3, true, false, 3 * 32 + 2, 10, true, true}),
    [](const testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ctconv_test
