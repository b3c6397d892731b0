// The profile an output carries: a CMYK Scitex CT converted to RGB PNG or
// TIFF carries the RGB profile it was converted to (the built-in one, or
// the one --rgb-profile names) whatever the intent, a CMYK TIFF the CMYK
// profile, and a grey or RGB CT converted without profiles carries none.
// The profiles are read back through libpng and libtiff, not ctconv.
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "image_files.h"

namespace ctconv_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Embedded {
  bool readable = false;  // the file opened and decoded
  bool present = false;   // it carries a profile
  Bytes profile;
};

// libpng keeps an iCCP chunk only when its CRC, its zlib stream and the
// profile's header (size, colour space for the image) are sound.
Embedded PngProfile(const fs::path& path) {
  Embedded result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    png_charp name = nullptr;
    int method = -1;
    png_bytep bytes = nullptr;
    png_uint_32 size = 0;
    result.present = png_get_iCCP(png, info, &name, &method, &bytes, &size) == PNG_INFO_iCCP;
    if (result.present) result.profile.assign(bytes, bytes + size);
    result.readable = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return result;
}

Embedded TiffProfile(const fs::path& path) {
  Embedded result;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return result;
  std::uint32_t size = 0;
  void* bytes = nullptr;
  result.present = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &bytes) == 1;
  if (result.present) {
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    result.profile.assign(begin, begin + size);
  }
  result.readable = true;
  TIFFClose(tif);
  return result;
}

Embedded ProfileOf(const fs::path& path) {
  return path.extension() == ".png" ? PngProfile(path) : TiffProfile(path);
}

class DestinationProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunCtconv(dir_.path(), {"profiles", "--export", "."}).exitCode, 0);
    builtinRgb_ = ReadBytes(dir_ / "ctkit-rgb.icc");
    builtinCmyk_ = ReadBytes(dir_ / "ctkit-cmyk.icc");
    ASSERT_FALSE(builtinRgb_.empty());
    WriteCt(dir_ / "cmyk.ct", Pattern(9, 4, 4));
    WriteCt(dir_ / "rgb.ct", Pattern(9, 4, 3));
    WriteCt(dir_ / "grey.ct", Pattern(9, 4, 1));
  }

  // Converts IN to OUT with `options` first and gives OUT's profile.
  Embedded Convert(std::vector<std::string> options, const std::string& in, const std::string& out) {
    options.insert(options.end(), {"convert", in, out});
    const RunResult run = RunCtconv(dir_.path(), options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ProfileOf(dir_ / out);
  }

  TempDir dir_;
  Bytes builtinRgb_;
  Bytes builtinCmyk_;
};

// Ghostscript's CMYK profile has tables for every intent; the built-in one
// only perceptual ones.
constexpr const char* kCmykWithIntents = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

TEST_F(DestinationProfile, CmykToRgbCarriesTheBuiltInRgbProfileWhateverTheIntent) {
  ASSERT_TRUE(fs::exists(kCmykWithIntents)) << "libgs-common is not installed";
  struct Case {
    std::vector<std::string> options;
    const char* out;
  };
  const Case cases[] = {
      {{}, "a.png"},
      {{"--rgb"}, "a.tif"},  // a TIFF keeps CMYK unless told otherwise
      {{"--cmyk-profile", kCmykWithIntents}, "b.png"},
      {{"--cmyk-profile", kCmykWithIntents, "--intent", "relative"}, "c.png"},
      {{"--cmyk-profile", kCmykWithIntents, "--rgb", "--intent", "saturation"}, "c.tif"},
      {{"--cmyk-profile", kCmykWithIntents, "--rgb", "--intent", "absolute"}, "d.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const Embedded embedded = Convert(c.options, "cmyk.ct", c.out);
    ASSERT_TRUE(embedded.readable);
    ASSERT_TRUE(embedded.present);
    EXPECT_EQ(embedded.profile, builtinRgb_);
  }
}

TEST_F(DestinationProfile, NamedRgbProfileIsTheOneCarried) {
  for (const char* file : {"/usr/share/color/icc/ghostscript/srgb.icc", "/usr/share/color/icc/colord/sRGB.icc"}) {
    SCOPED_TRACE(file);
    if (!fs::exists(file)) {
      ADD_FAILURE() << file << " is not installed (libgs-common, colord-data)";
      continue;
    }
    const Bytes named = ReadBytes(file);
    ASSERT_NE(named, builtinRgb_);
    for (const char* out : {"n.png", "n.tif"}) {
      SCOPED_TRACE(out);
      const Embedded plain = Convert({"--rgb", "--rgb-profile", file}, "cmyk.ct", out);
      ASSERT_TRUE(plain.present);
      EXPECT_EQ(plain.profile, named);
      const Embedded relative = Convert(
          {"--rgb", "--rgb-profile", file, "--cmyk-profile", kCmykWithIntents, "--intent", "relative"},
          "cmyk.ct", out);
      ASSERT_TRUE(relative.present);
      EXPECT_EQ(relative.profile, named);
    }
  }
}

TEST_F(DestinationProfile, ConversionsWithoutProfilesCarryNone) {
  for (const char* in : {"rgb.ct", "grey.ct"}) {
    for (const char* out : {"p.png", "p.tif"}) {
      SCOPED_TRACE(std::string(in) + " to " + out);
      // A named RGB profile plays no part where nothing is converted.
      for (const std::vector<std::string>& options :
           {std::vector<std::string>{}, std::vector<std::string>{"--rgb-profile", "ctkit-rgb.icc"}}) {
        const Embedded embedded = Convert(options, in, out);
        ASSERT_TRUE(embedded.readable);
        EXPECT_FALSE(embedded.present);
      }
    }
  }
}

TEST_F(DestinationProfile, CmykTiffCarriesTheBuiltInCmykProfileWhenNoneIsNamed) {
  const Embedded embedded = Convert({}, "cmyk.ct", "k.tif");
  ASSERT_TRUE(embedded.present);
  EXPECT_EQ(embedded.profile, builtinCmyk_);
  // A named RGB profile is not the one a CMYK TIFF carries.
  const Embedded withRgb = Convert({"--rgb-profile", "ctkit-rgb.icc"}, "cmyk.ct", "l.tif");
  ASSERT_TRUE(withRgb.present);
  EXPECT_EQ(withRgb.profile, builtinCmyk_);
}

// The profile changes nothing else: the pixels are those of the same
// conversion to PNM, which carries no profile.
TEST_F(DestinationProfile, PixelsAreTheSameWithTheProfile) {
  ASSERT_EQ(RunCtconv(dir_.path(), {"convert", "cmyk.ct", "x.ppm"}).exitCode, 0);
  ASSERT_EQ(RunCtconv(dir_.path(), {"convert", "cmyk.ct", "x.png"}).exitCode, 0);
  ASSERT_EQ(RunCtconv(dir_.path(), {"--rgb", "convert", "cmyk.ct", "x.tif"}).exitCode, 0);
  const Pixels pnm = ReadPnm(dir_ / "x.ppm");
  EXPECT_EQ(ReadPng(dir_ / "x.png").pixels, pnm);
  EXPECT_EQ(ReadTiff(dir_ / "x.tif").pixels, pnm);
}

}  // namespace
}  // namespace ctconv_test
