// The kinds ctconv keeps: CMYK Scitex CT to CMYK TIFF and back, CT to CT
// re-encoding, RGB to CMYK and back through the profiles, the ICC profiles
// embedded in inputs and outputs, and profiles of the wrong kind.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "image_files.h"

namespace ctconv_test {
namespace {

namespace fs = std::filesystem;

CtSizes Sizes(int width, int height) {
  char w[32];
  char h[32];
  std::snprintf(w, sizeof w, "+%013.7f", width / 128.0);
  std::snprintf(h, sizeof h, "+%013.7f", height / 64.0);
  return {1, h, w};
}

struct CmykTiff {
  int width = 0, height = 0, samples = 0, photometric = 0;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> profile;
};

CmykTiff ReadCmykTiff(const fs::path& path) {
  CmykTiff result;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return result;
  std::uint32_t w = 0, h = 0;
  std::uint16_t samples = 0, photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  result = {static_cast<int>(w), static_cast<int>(h), samples, photometric, {}, {}};
  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
  for (std::uint32_t y = 0; y < h; ++y) {
    TIFFReadScanline(tif, line.data(), y, 0);
    result.data.insert(result.data.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(w * samples));
  }
  std::uint32_t size = 0;
  void* profile = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) == 1) {
    const auto* bytes = static_cast<const std::uint8_t*>(profile);
    result.profile.assign(bytes, bytes + size);
  }
  TIFFClose(tif);
  return result;
}

void WriteCmykTiff(const fs::path& path, int width, int height, const std::vector<std::uint8_t>& data,
                   const std::vector<std::uint8_t>& profile) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (!profile.empty()) {
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  }
  std::vector<std::uint8_t> line(static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(y) * width * 4, line.size(), line.begin());
    TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tif);
}

std::vector<std::uint8_t> Complement(std::vector<std::uint8_t> bytes) {
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(255 - b);
  return bytes;
}

std::vector<std::uint8_t> From80(const fs::path& path) {
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::vector<std::uint8_t>(bytes.begin() + 80, bytes.end());
}

TEST(Kinds, CmykCtToCmykTiffAndBackKeepsEveryByteFrom80On) {
  TempDir dir;
  const Pixels stored = Pattern(7, 5, 4);
  WriteCt(dir / "src.ct", stored, Sizes(7, 5));
  // Re-encoded as ctconv writes CT files: the same separations.
  RunResult run = RunCtconv(dir.path(), {"convert", "src.ct", "a.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadCt(dir / "a.ct"), stored);

  run = RunCtconv(dir.path(), {"convert", "a.ct", "mid.tif"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const CmykTiff tiff = ReadCmykTiff(dir / "mid.tif");
  EXPECT_EQ(tiff.photometric, PHOTOMETRIC_SEPARATED);
  EXPECT_EQ(tiff.samples, 4);
  EXPECT_EQ(tiff.data, Complement(stored.data));  // ink amounts
  // No profile named: the built-in CMYK one, so the file says which CMYK it holds.
  RunResult exported = RunCtconv(dir.path(), {"profiles", "--export", "."});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(tiff.profile, ReadBytes(dir / "ctkit-cmyk.icc"));

  run = RunCtconv(dir.path(), {"convert", "mid.tif", "b.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(From80(dir / "b.ct"), From80(dir / "a.ct"));
  EXPECT_EQ(RunCtconv(dir.path(), {"info", "b.ct"}).out.find("128 x 64 pixels per inch") != std::string::npos, true);
}

// A Scitex CT OUT asks the module for its rows while another load of IN runs
// ahead through a ring of a few rows: many more rows than the ring holds, and
// rows so wide that it holds only a few, all arrive in order.
TEST(Kinds, CtToCtKeepsEveryRowThroughTheRing) {
  const Pixels shapes[] = {Pattern(5, 300, 3), Pattern(1100000, 9, 1)};
  for (const Pixels& stored : shapes) {
    TempDir dir;
    WriteCt(dir / "src.ct", stored, Sizes(stored.width, stored.height));
    const RunResult run = RunCtconv(dir.path(), {"convert", "src.ct", "out.ct"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadCt(dir / "out.ct"), stored) << stored.width << " x " << stored.height;
  }
}

TEST(Kinds, RgbSwitchAndPngTakeTheProfilePathAlike) {
  TempDir dir;
  WriteCt(dir / "src.ct", Pattern(6, 3, 4), Sizes(6, 3));
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "src.ct", "rgb.png"}).exitCode, 0);
  const RunResult run = RunCtconv(dir.path(), {"--rgb", "convert", "src.ct", "rgb.tif"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const TiffImage tiff = ReadTiff(dir / "rgb.tif");
  EXPECT_EQ(tiff.pixels.channels, 3);
  EXPECT_EQ(tiff.pixels, ReadPng(dir / "rgb.png").pixels);
}

TEST(Kinds, NamedCmykProfileIsEmbeddedInTheCmykTiff) {
  TempDir dir;
  ASSERT_EQ(RunCtconv(dir.path(), {"profiles", "--export", "."}).exitCode, 0);
  WriteCt(dir / "src.ct", Pattern(3, 2, 4), Sizes(3, 2));
  const RunResult run =
      RunCtconv(dir.path(), {"--cmyk-profile", "ctkit-cmyk.icc", "convert", "src.ct", "out.tif"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadCmykTiff(dir / "out.tif").profile, ReadBytes(dir / "ctkit-cmyk.icc"));
}

// RGB through the built-in CMYK profile and back: within 12 levels on
// in-gamut colours (measured at most 9; the ink model's gamut is smaller
// than sRGB's, so saturated primaries are left out).
TEST(Kinds, RgbToCmykCtAndBackStaysClose) {
  TempDir dir;
  Pixels rgb{16, 16, 3, {}};
  for (int i = 0; i < 256; ++i) {
    rgb.data.push_back(static_cast<std::uint8_t>(64 + (i % 16) * 8));
    rgb.data.push_back(static_cast<std::uint8_t>(64 + (i / 16) * 8));
    rgb.data.push_back(static_cast<std::uint8_t>(96 + (i % 5) * 16));
  }
  WritePng(dir / "in.png", PngOf(rgb));
  RunResult run = RunCtconv(dir.path(), {"--separations", "4", "convert", "in.png", "cmyk.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadCt(dir / "cmyk.ct").channels, 4);
  run = RunCtconv(dir.path(), {"--separations", "3", "convert", "cmyk.ct", "back.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Pixels back = ReadCt(dir / "back.ct");
  ASSERT_EQ(back.data.size(), rgb.data.size());
  int worst = 0;
  for (std::size_t i = 0; i < rgb.data.size(); ++i) worst = std::max(worst, std::abs(back.data[i] - rgb.data[i]));
  EXPECT_LE(worst, 12);
  std::printf("RGB -> CMYK -> RGB: largest difference %d\n", worst);

  run = RunCtconv(dir.path(), {"--separations", "1", "convert", "cmyk.ct", "grey.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadCt(dir / "grey.ct").channels, 1);
}

// A CMYK TIFF's own profile is its source: a broken one fails the
// conversion through profiles, --ignore-embedded uses the built-in one, and
// one shorter than an ICC header is refused as it is read.
TEST(Kinds, EmbeddedProfilesAreUsedCheckedAndIgnoredOnRequest) {
  TempDir dir;
  const std::vector<std::uint8_t> ink = Pattern(4, 2, 4).data;
  std::vector<std::uint8_t> broken(200, 0);
  std::memcpy(broken.data() + 16, "CMYK", 4);
  WriteCmykTiff(dir / "broken.tif", 4, 2, ink, broken);
  WriteCmykTiff(dir / "plain.tif", 4, 2, ink, {});
  WriteCmykTiff(dir / "short.tif", 4, 2, ink, std::vector<std::uint8_t>(50, 1));

  RunResult run = RunCtconv(dir.path(), {"--separations", "3", "convert", "broken.tif", "a.ct"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("embedded profile"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "a.ct"));
  run = RunCtconv(dir.path(), {"--ignore-embedded", "--separations", "3", "convert", "broken.tif", "a.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = RunCtconv(dir.path(), {"--separations", "3", "convert", "plain.tif", "b.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadCt(dir / "a.ct"), ReadCt(dir / "b.ct"));
  // Kept as CMYK, the profile plays no part.
  run = RunCtconv(dir.path(), {"convert", "broken.tif", "c.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadCt(dir / "c.ct").data, Complement(ink));

  run = RunCtconv(dir.path(), {"convert", "short.tif", "d.ct"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("shorter than its header"), std::string::npos) << run.err;
}

TEST(Kinds, SeparationsNeedsACtOutAndACount) {
  TempDir dir;
  EXPECT_EQ(RunCtconv(dir.path(), {"--separations", "2", "convert", "a.png", "b.ct"}).exitCode, 2);
  EXPECT_EQ(RunCtconv(dir.path(), {"--separations", "4", "convert", "a.ct", "b.png"}).exitCode, 2);
}

// ---- Profiles of the wrong kind ----

// A --KIND-profile whose colour space is not KIND's is refused in one line
// that names it, before anything is written; one of the right kind converts.
TEST(ProfileKinds, AProfileOptionOfAnotherColourSpaceIsRefused) {
  TempDir dir;
  ASSERT_EQ(RunCtconv(dir.path(), {"profiles", "--export", "."}).exitCode, 0);
  WriteCt(dir / "cmyk.ct", Pattern(5, 3, 4));
  WritePng(dir / "rgb.png", PngOf(Pattern(5, 3, 3)));
  struct Case {
    const char* option;
    const char* profile;
    const char* space;
    const char* kind;
  };
  const Case cases[] = {
      {"--rgb-profile", "ctkit-cmyk.icc", "CMYK", "RGB"},
      {"--cmyk-profile", "ctkit-rgb.icc", "RGB", "CMYK"},
      {"--cmyk-profile", "ctkit-cmy.icc", "CMY", "CMYK"},
      {"--lab-profile", "ctkit-cmyk.icc", "CMYK", "Lab"},
      {"--cmy-profile", "ctkit-lab.icc", "Lab", "CMY"},
  };
  for (const Case& c : cases) {
    for (const auto& [in, out] : {std::pair{"cmyk.ct", "out.ppm"}, std::pair{"rgb.png", "out.ct"}}) {
      SCOPED_TRACE(std::string(c.option) + " " + c.profile + " " + in);
      std::vector<std::string> arguments = {c.option, c.profile, "convert", in, out};
      if (std::string(out) == "out.ct") arguments.insert(arguments.begin(), {"--separations", "4"});
      const RunResult run = RunCtconv(dir.path(), arguments);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, std::string("ctconv: ") + c.profile + ": the profile's colour space is " + c.space +
                             ", not the " + c.kind + " that " + c.option + " needs (status -788)\n");
      EXPECT_FALSE(fs::exists(dir / out));
    }
  }
  // The same profiles as their own kinds.
  const RunResult right =
      RunCtconv(dir.path(), {"--rgb-profile", "ctkit-rgb.icc", "--cmyk-profile", "ctkit-cmyk.icc", "--lab-profile",
                             "ctkit-lab.icc", "--cmy-profile", "ctkit-cmy.icc", "convert", "cmyk.ct", "out.ppm"});
  EXPECT_EQ(right.exitCode, 0) << right.err;
  EXPECT_EQ(right.err, "");
}

// An embedded profile of another colour space than the image's is left
// out with a warning that names it: the conversion is the one without it.
TEST(ProfileKinds, AnEmbeddedProfileOfAnotherColourSpaceIsIgnoredWithAWarning) {
  TempDir dir;
  ASSERT_EQ(RunCtconv(dir.path(), {"profiles", "--export", "."}).exitCode, 0);
  const std::vector<std::uint8_t> rgbProfile = ReadBytes(dir / "ctkit-rgb.icc");
  const std::vector<std::uint8_t> cmykProfile = ReadBytes(dir / "ctkit-cmyk.icc");
  // TIFF, as libpng refuses to write a CMYK profile into a PNG.
  TiffPlan rgb = TiffOf(Pattern(5, 3, 3));
  rgb.iccProfile = cmykProfile;
  WriteTiff(dir / "rgb.tif", rgb);
  TiffPlan cmyk = TiffOf(Pattern(5, 3, 4));
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  cmyk.iccProfile = rgbProfile;
  WriteTiff(dir / "cmyk.tif", cmyk);
  struct Case {
    const char* in;
    const char* separations;
    const char* warning;
  };
  const Case cases[] = {
      {"rgb.tif", "4",
       "ctconv: rgb.tif: warning: the embedded ICC profile \"ctkit built-in CMYK (ink model, skeleton "
       "black)\" has the colour space CMYK, not the image's RGB; it is ignored\n"},
      {"cmyk.tif", "3",
       "ctconv: cmyk.tif: warning: the embedded ICC profile \"ctkit built-in RGB (sRGB primaries and tone "
       "curve)\" has the colour space RGB, not the image's CMYK; it is ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const RunResult run = RunCtconv(dir.path(), {"--separations", c.separations, "convert", c.in, "a.ct"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, c.warning);
    const RunResult ignored =
        RunCtconv(dir.path(), {"--ignore-embedded", "--separations", c.separations, "convert", c.in, "b.ct"});
    ASSERT_EQ(ignored.exitCode, 0) << ignored.err;
    EXPECT_EQ(ignored.err, "");
    EXPECT_EQ(From80(dir / "a.ct"), From80(dir / "b.ct"));
  }
}

}  // namespace
}  // namespace ctconv_test
