// How often one conversion opens IN, as strace sees it: at most twice, once
// for the module to describe it and once more either for the module to load
// it (Scitex CT) or for ctconv's reader (PNG, TIFF, PNM), whatever the kinds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image_files.h"

namespace {

using namespace ctconv_test;
namespace fs = std::filesystem;

// The successful opens of `in` by one run of ctconv with `arguments`.
int OpensOf(const fs::path& directory, const std::string& in, const std::vector<std::string>& arguments) {
  const std::string log = (directory / "trace").string();
  // LeakSanitizer cannot work in a process that strace is tracing, so leak detection is turned off
  // for this run, after whatever ASAN_OPTIONS already holds. With -f, opens made by threads and
  // child processes land in the same log.
  const RunResult run = RunCtconv(directory, arguments,
                                  "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                                  "strace -f -qq -e trace=open,openat -o " + log);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // strace prints a path in double quotes just as the program passed it, so only opens by the bare
  // name count: "in.ct" matches, while the same file behind a directory prefix would not.
  const std::string quoted = "\"" + in + "\"";
  int opens = 0;
  std::ifstream trace(log);
  std::string line;
  while (std::getline(trace, line)) {
    // A failed call is logged as "= -1 " and an error name; it never gave a descriptor, so it is
    // left out of the count.
    if (line.find(quoted) != std::string::npos && line.find("= -1 ") == std::string::npos) ++opens;
  }
  fs::remove(log);
  return opens;
}

struct OpenCase {
  const char* name;
  const char* in;
  // Gets the full path of the file to create, while `arguments` names the same file relative to
  // the directory ctconv runs in.
  std::function<void(const fs::path&)> write;
  std::vector<std::string> arguments;  // IN and OUT included
  int opens;                           // exactly: fewer would mean a step was skipped
};

TiffPlan CmykTiff(bool separatePlanes) {
  TiffPlan plan = TiffOf(Pattern(7, 5, 4));
  // Four channels alone are read as RGB with alpha, as the TiffAlpha case in options_test.cpp
  // shows; this tag makes them CMYK.
  plan.photometric = 5;  // PHOTOMETRIC_SEPARATED
  plan.separatePlanes = separatePlanes;
  return plan;
}

class InputOpens : public testing::TestWithParam<OpenCase> {};

TEST_P(InputOpens, AtMostTwicePerConversion) {
  // Tracing a trivial command fails both when strace is missing and when the system forbids
  // tracing, as some containers do. Either way the test is skipped, not failed.
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here";
  }
  const OpenCase& c = GetParam();
  TempDir dir;
  c.write(dir / c.in);
  EXPECT_EQ(OpensOf(dir.path(), c.in, c.arguments), c.opens);
}

// Each convert case expects 2 opens; info only describes the file and loads no pixels, so it
// expects 1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InputOpens,
    testing::Values(
        OpenCase{"RgbCtToPng", "in.ct", [](const fs::path& p) { WriteCt(p, Pattern(7, 5, 3)); },
                 {"convert", "in.ct", "out.png"}, 2},
        OpenCase{"CmykCtToTiff", "in.ct", [](const fs::path& p) { WriteCt(p, Pattern(7, 5, 4)); },
                 {"convert", "in.ct", "out.tif"}, 2},
        OpenCase{"CmykCtToPpm", "in.ct", [](const fs::path& p) { WriteCt(p, Pattern(7, 5, 4)); },
                 {"convert", "in.ct", "out.ppm"}, 2},
        OpenCase{"CmykCtToRgbTiff", "in.ct", [](const fs::path& p) { WriteCt(p, Pattern(7, 5, 4)); },
                 {"convert", "--rgb", "in.ct", "out.tif"}, 2},
        OpenCase{"GreyCtToCmykCt", "in.ct", [](const fs::path& p) { WriteCt(p, Pattern(7, 5, 1)); },
                 {"convert", "--separations", "4", "in.ct", "out.ct"}, 2},
        OpenCase{"PngToCt", "in.png", [](const fs::path& p) { WritePng(p, PngOf(Pattern(7, 5, 3))); },
                 {"convert", "in.png", "out.ct"}, 2},
        OpenCase{"CmykTiffToCt", "in.tif", [](const fs::path& p) { WriteTiff(p, CmykTiff(false)); },
                 {"convert", "in.tif", "out.ct"}, 2},
        OpenCase{"PlanarCmykTiffToRgbCt", "in.tif", [](const fs::path& p) { WriteTiff(p, CmykTiff(true)); },
                 {"convert", "--separations", "3", "in.tif", "out.ct"}, 2},
        OpenCase{"PnmToCt", "in.ppm",
                 [](const fs::path& p) { WritePnm(p, "P6\n7 5\n255\n", Pattern(7, 5, 3).data); },
                 {"convert", "in.ppm", "out.ct"}, 2},
        OpenCase{"InfoOfCt", "in.ct", [](const fs::path& p) { WriteCt(p, Pattern(7, 5, 4)); },
                 {"info", "-v", "in.ct"}, 1}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

}  // namespace
