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

}  // namespace
}  // namespace ctconv_test
