// Hostile and unusual input: headers that promise far more than the file
// holds, truncated data, special files as profiles and as OUT, standard
// input and output, a file changed during the conversion. Every refusal is
// one line and exit 1, quick and with little memory.
#include <gtest/gtest.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "image_files.h"

namespace {

using namespace ctconv_test;
namespace fs = std::filesystem;

// A Scitex CT header as a hostile tool writes it, then `body` zero bytes.
struct HostileCt {
  long long width = 4;
  long long height = 3;
  int separations = 3;
  std::size_t body = 36;
  const char* size = "+1.00000000000";  // "+" and 13 characters, both sizes
};

// The body is made by extending the file, so a large one costs no disk.
void WriteHostileCt(const fs::path& path, const HostileCt& ct) {
  std::vector<std::uint8_t> bytes(2048, 0);
  auto put = [&](std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  put(80, "CT");
  bytes[1024] = 1;
  bytes[1025] = static_cast<std::uint8_t>(ct.separations);
  bytes[1027] = 15;
  put(1028, ct.size);
  put(1042, ct.size);
  char count[16];
  std::snprintf(count, sizeof count, "+%011lld", ct.height);
  put(1056, count);
  std::snprintf(count, sizeof count, "+%011lld", ct.width);
  put(1068, count);
  WriteBytes(path, bytes);
  fs::resize_file(path, 2048 + ct.body);
}

// A time limit, and outside the sanitizers (which reserve vast address
// space) a memory limit far below what the unbounded paths asked for.
#if defined(__SANITIZE_ADDRESS__)
const char* const kBounded = "timeout 20";
#else
const char* const kBounded = "ulimit -v 1000000 && timeout 20";
#endif

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `script` with sh in `directory`; its exit status.
int Shell(const fs::path& directory, const std::string& script) {
  const std::string command = "cd " + ShellQuote(directory.string()) + " || exit 99; " + script;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kCtconv = ShellQuote(CTCONV_PATH);

// ---- Scitex CT headers that promise more than the file holds ----

struct RefusedCt {
  const char* name;
  HostileCt ct;
  std::vector<std::string> options;
  const char* error;  // after "ctconv: in.ct: "
};

class RefusesCt : public testing::TestWithParam<RefusedCt> {};

TEST_P(RefusesCt, BeforeWritingAnythingInEveryFormat) {
  const RefusedCt& c = GetParam();
  TempDir dir;
  WriteHostileCt(dir / "in.ct", c.ct);
  for (const char* out : {"out.ppm", "out.png", "out.tif"}) {
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"convert", "in.ct", out});
    const RunResult run = RunCtconv(dir.path(), arguments, kBounded);
    EXPECT_EQ(run.exitCode, 1) << out;
    EXPECT_EQ(run.err, std::string("ctconv: in.ct: ") + c.error + "\n") << out;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.ct"}) << out;
  }
}

constexpr long long kLargest = 2147483647;

INSTANTIATE_TEST_SUITE_P(
    Headers, RefusesCt,
    testing::Values(
        // One line of 8 GiB and no body: what a line buffer was sized by.
        RefusedCt{"WidestLineNoBody",
                  {kLargest, 1, 4, 0},
                  {},
                  "malformed header: one line of 2147483647 x 4 bytes is larger than the 0 "
                  "bytes of pixel data (status -7)"},
        RefusedCt{"TenGigapixelsThousandBytes",
                  {100000, 100000, 3, 1000},
                  {},
                  "the image is 100000 x 100000 pixels, more than the 4294967296 that "
                  "--max-pixels allows (status -1007)"},
        RefusedCt{"TenGigapixelsAllowed",
                  {100000, 100000, 3, 1000},
                  {"--max-pixels", "100000000000", "--fill-missing"},
                  "malformed header: one line of 100000 x 3 bytes is larger than the 1000 bytes "
                  "of pixel data (status -7)"},
        // Lines × pixels × 3 overflowed a signed 64-bit product here.
        RefusedCt{"LargestSquare",
                  {kLargest, kLargest, 3, 10},
                  {"--max-pixels", "9223372036854775808"},
                  "malformed header: one line of 2147483647 x 3 bytes is larger than the 10 "
                  "bytes of pixel data (status -7)"},
        // Zero bytes cannot tell the layout: the lines counted are the
        // padded ones the loader would read (3000 bytes of 6).
        RefusedCt{"BillionsOfLinesFew",
                  {1, kLargest, 3, 3000},
                  {"--max-pixels", "9223372036854775808"},
                  "truncated: 500 of 2147483647 lines present (status -7)"},
        // Counted as three separations, this one looked complete; as four it
        // holds 74 padded lines of 404 bytes.
        RefusedCt{"CmykMissingAQuarter",
                  {100, 100, 4, 100 * 100 * 3 + 100},
                  {},
                  "truncated: 74 of 100 lines present (status -7)"},
        // A whole line, but a row the host's bitmap cannot hold in 32 bits.
        RefusedCt{"RgbRowWiderThanABitmap",
                  {715827883, 1, 3, 715827883ull * 3 + 3},
                  {},
                  "a row of 715827883 pixels is wider than a host bitmap can hold (status -1)"},
        RefusedCt{"GreyTwoLinesShort", {5, 4, 1, 10}, {}, "truncated: 2 of 4 lines present (status -7)"},
        RefusedCt{"SmallImageOverTheLimit",
                  {4, 3, 3, 36},
                  {"--max-pixels", "11"},
                  "the image is 4 x 3 pixels, more than the 11 that --max-pixels allows (status "
                  "-1007)"}),
    [](const testing::TestParamInfo<RefusedCt>& info) { return info.param.name; });

TEST(MaxPixels, OnlyAPositiveWholeNumberUpTo2To63) {
  TempDir dir;
  WriteHostileCt(dir / "a.ct", {});
  for (const char* value : {"0", "-1", "12x", "", "9223372036854775809", "99999999999999999999"}) {
    const RunResult run = RunCtconv(dir.path(), {"--max-pixels", value, "convert", "a.ct", "b.png"});
    EXPECT_EQ(run.exitCode, 2) << value;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              std::string("ctconv: --max-pixels needs a positive whole number, not ") + value);
  }
  EXPECT_EQ(RunCtconv(dir.path(), {"convert", "a.ct", "b.png", "--max-pixels"}).exitCode, 2);
  EXPECT_EQ(RunCtconv(dir.path(), {"--max-pixels", "12", "convert", "a.ct", "b.png"}).exitCode, 0);
}

TEST(ShortCt, FillMissingConvertsWithTheWarningAndOneLineShortNeedsNoOption) {
  TempDir dir;
  const char* const warning =
      "ctconv: in.ct: warning: the file is shorter than its header says; the missing pixels are "
      "filled in\n";
  WriteHostileCt(dir / "in.ct", {100, 100, 4, 100 * 100 * 3 + 100});
  const RunResult filled = RunCtconv(dir.path(), {"--fill-missing", "convert", "in.ct", "out.ppm"});
  ASSERT_EQ(filled.exitCode, 0) << filled.err;
  EXPECT_EQ(filled.err, warning);
  const Pixels out = ReadPnm(dir / "out.ppm");
  EXPECT_EQ(out.width, 100);
  EXPECT_EQ(out.height, 100);

  WriteHostileCt(dir / "in.ct", {5, 4, 1, 15});  // exactly one line short
  const RunResult oneLine = RunCtconv(dir.path(), {"convert", "in.ct", "out.pgm"});
  EXPECT_EQ(oneLine.exitCode, 0) << oneLine.err;
  EXPECT_EQ(oneLine.err, warning);
}

TEST(HostileCtInfo, DescribesTheHeaderWithoutLoadingIt) {
  TempDir dir;
  WriteHostileCt(dir / "w.ct", {kLargest, 1, 4, 0});
  const RunResult run = RunCtconv(dir.path(), {"info", "w.ct"}, kBounded);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("w.ct: 2147483647 x 1, 24 bits per pixel, ", 0), 0u) << run.out;
}

TEST(Resolution, NotPositiveIsUnknownWithAWarningAndTheDefaultIsWritten) {
  TempDir dir;
  WriteHostileCt(dir / "neg.ct", {64, 48, 3, 64 * 48 * 3, "+-1.0000000000"});
  const std::string warning =
      "ctconv: neg.ct: warning: the header gives a resolution of -64 x -48 pixels per inch; "
      "taken as unknown\n";
  const RunResult info = RunCtconv(dir.path(), {"info", "neg.ct"});
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(info.out,
            "neg.ct: 64 x 48, 24 bits per pixel, resolution unknown, taken as 72 x 72 pixels per "
            "inch\n");
  EXPECT_EQ(info.err, warning);
  for (const char* out : {"out.png", "out.tif"}) {
    const RunResult run = RunCtconv(dir.path(), {"convert", "neg.ct", out});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, warning);
  }
  EXPECT_EQ(ReadPng(dir / "out.png").xPerMetre, 2835u);  // 72 ÷ 0.0254
  EXPECT_EQ(ReadTiff(dir / "out.tif").xResolution, 72.0f);
}

// ---- PNG, TIFF and PNM headers that promise more than the file holds ----

std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes, std::size_t from) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A PNG signature, an 8-bit RGB IHDR of the size given, `padding` bytes in a
// private chunk, two bytes of image data and IEND.
std::vector<std::uint8_t> PngHeaderOnly(std::uint32_t width, std::uint32_t height,
                                        bool interlaced = false, std::size_t padding = 0) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBigEndian(png, Crc32(png, start));
  };
  std::vector<std::uint8_t> ihdr;
  PutBigEndian(ihdr, width);
  PutBigEndian(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  chunk("IHDR", ihdr);
  if (padding > 0) chunk("prVt", std::vector<std::uint8_t>(padding, 0));
  chunk("IDAT", {0x78, 0x9c});  // the start of a zlib stream, no more
  chunk("IEND", {});
  return png;
}

// A little-endian RGB TIFF of separate planes with one strip per plane whose
// offsets and byte counts are zero: 164 bytes, and `padding` zero bytes.
std::vector<std::uint8_t> PlanarTiffHeaderOnly(std::uint32_t width, std::uint32_t height,
                                               std::uint16_t compression, std::size_t padding = 0) {
  std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](std::uint32_t v) { tiff.insert(tiff.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const std::uint32_t extra = 8 + 2 + 10 * 12 + 4;
  const struct { std::uint16_t tag, type; std::uint32_t count, value; } entries[] = {
      {256, 4, 1, width},     {257, 4, 1, height},     {258, 3, 3, extra},
      {259, 3, 1, compression}, {262, 3, 1, 2},         {273, 4, 3, extra + 6},
      {277, 3, 1, 3},         {278, 4, 1, height},     {279, 4, 3, extra + 18},
      {284, 3, 1, 2}};
  put16(10);
  for (const auto& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    put32(e.value);
  }
  put32(0);
  for (int i = 0; i < 3; ++i) put16(8);
  for (int i = 0; i < 6; ++i) put32(0);
  tiff.resize(tiff.size() + padding);
  return tiff;
}

// A little-endian 8-bit RGB TIFF of square tiles whose offsets and byte
// counts are zero, then `padding` zero bytes.
std::vector<std::uint8_t> TiledTiffHeaderOnly(std::uint32_t width, std::uint32_t height,
                                              std::uint32_t tile, std::uint16_t compression,
                                              std::size_t padding) {
  std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](std::uint32_t v) { tiff.insert(tiff.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const std::uint32_t tiles = ((width + tile - 1) / tile) * ((height + tile - 1) / tile);
  const std::uint32_t extra = 8 + 2 + 10 * 12 + 4;
  const struct { std::uint16_t tag, type; std::uint32_t count, value; } entries[] = {
      {256, 4, 1, width},       {257, 4, 1, height},  {258, 3, 3, extra},
      {259, 3, 1, compression}, {262, 3, 1, 2},       {277, 3, 1, 3},
      {322, 4, 1, tile},        {323, 4, 1, tile},    {324, 4, tiles, extra + 6},
      {325, 4, tiles, extra + 6 + 4 * tiles}};
  put16(10);
  for (const auto& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    put32(e.value);
  }
  put32(0);
  for (int i = 0; i < 3; ++i) put16(8);
  for (std::uint32_t i = 0; i < 2 * tiles; ++i) put32(0);
  tiff.resize(tiff.size() + padding);
  return tiff;
}

struct RefusedImage {
  const char* name;
  const char* file;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> options;
  std::string error;  // after "ctconv: FILE: "
};

// What a reader refuses to hold of a file of `bytes`, as it says so.
std::string HeldRefusal(const std::string& what, const std::string& mib,
                        const std::vector<std::uint8_t>& bytes) {
  return what + " takes " + mib + " MiB decoded, more than the 40 MiB ctconv holds for a file of " +
         std::to_string(bytes.size()) + " bytes (status -1007)";
}

// 4000 x 4000 interlaced RGB, to be held whole: 48,032,000 bytes with its row
// table; the padding keeps it within what deflate could expand to.
const std::vector<std::uint8_t> kInterlacedPng = PngHeaderOnly(4000, 4000, true, 50000);
// A row of 1024 x 1024 deflate tiles 40000 pixels wide: 1024 rows of 120,000
// bytes and a tile of 3 MiB.
const std::vector<std::uint8_t> kWideTiles = TiledTiffHeaderOnly(40000, 1024, 1024, 8, 120000);
// One row of 2,000,000 RGB pixels in planes: 6,000,000 bytes.
const std::vector<std::uint8_t> kWideRow = PlanarTiffHeaderOnly(2000000, 1, 8, 10000);

class RefusesImage : public testing::TestWithParam<RefusedImage> {};

TEST_P(RefusesImage, QuicklyWithOneLine) {
  const RefusedImage& c = GetParam();
  TempDir dir;
  WriteBytes(dir / c.file, c.bytes);
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"convert", c.file, "out.ct"});
  const RunResult run = RunCtconv(dir.path(), arguments, kBounded);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, std::string("ctconv: ") + c.file + ": " + c.error + "\n");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{c.file});
}

std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

INSTANTIATE_TEST_SUITE_P(
    Readers, RefusesImage,
    testing::Values(
        RefusedImage{"PngUnderThePixelLimit", "a.png", PngHeaderOnly(60000, 60000), {},
                     "PNG: the image is larger than the file can hold (status -1004)"},
        RefusedImage{"PngOverThePixelLimit", "a.png", PngHeaderOnly(100000, 100000), {},
                     "the image is 100000 x 100000 pixels, more than the 4294967296 that "
                     "--max-pixels allows (status -1007)"},
        RefusedImage{"PlanarTiff", "a.tif", PlanarTiffHeaderOnly(100000, 100000, 1), {},
                     "the image is 100000 x 100000 pixels, more than the 4294967296 that "
                     "--max-pixels allows (status -1007)"},
        RefusedImage{"PlanarTiffAllowed", "a.tif", PlanarTiffHeaderOnly(100000, 100000, 1),
                     {"--max-pixels", "100000000000"},
                     "TIFF: the image is larger than the file can hold (status -1004)"},
        RefusedImage{"PlanarDeflateTiffAllowed", "a.tif", PlanarTiffHeaderOnly(100000, 100000, 8),
                     {"--max-pixels", "100000000000"},
                     "TIFF: the image is larger than the file can hold (status -1004)"},
        RefusedImage{"InterlacedPngBeyondWhatIsHeld", "a.png", kInterlacedPng, {},
                     HeldRefusal("an interlaced image", "46", kInterlacedPng)},
        RefusedImage{"TiledTiffRowOfTilesBeyondWhatIsHeld", "a.tif", kWideTiles, {},
                     HeldRefusal("a row of tiles", "121", kWideTiles)},
        RefusedImage{"TiffRowBeyondWhatIsHeld", "a.tif", kWideRow, {},
                     "one row takes 6000000 bytes decoded, more than the 4194304 ctconv holds for "
                     "a file of " + std::to_string(kWideRow.size()) + " bytes (status -1007)"},
        RefusedImage{"PnmOverThePixelLimit", "a.ppm", Text("P6\n3 2\n255\n" + std::string(18, 'x')),
                     {"--max-pixels", "5"},
                     "the image is 3 x 2 pixels, more than the 5 that --max-pixels allows (status "
                     "-1007)"}),
    [](const testing::TestParamInfo<RefusedImage>& info) { return info.param.name; });

TEST(HeldImages, InfoDescribesWhatConvertWouldNotHold) {
  TempDir dir;
  const struct {
    const char* file;
    const std::vector<std::uint8_t>& bytes;
    const char* described;
  } cases[] = {
      {"a.png", kInterlacedPng, "a.png: PNG, 4000 x 4000, RGB, 24 bits per pixel, "},
      {"b.tif", kWideTiles, "b.tif: TIFF, 40000 x 1024, RGB, 24 bits per pixel, "},
      {"c.tif", kWideRow, "c.tif: TIFF, 2000000 x 1, RGB, 24 bits per pixel, "},
  };
  for (const auto& c : cases) {
    WriteBytes(dir / c.file, c.bytes);
    const RunResult run = RunCtconv(dir.path(), {"info", c.file}, kBounded);
    EXPECT_EQ(run.exitCode, 0) << c.file << run.err;
    EXPECT_EQ(run.out.rfind(c.described, 0), 0u) << run.out;
  }
}

// ---- Profiles that are not regular files of a sensible size ----

TEST(ProfileFiles, SpecialOrHugeFilesAreRefusedByEveryCommand) {
  TempDir dir;
  WriteHostileCt(dir / "a.ct", {});
  fs::create_directory(dir / "sub");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  { std::ofstream(dir / "huge.icc"); }
  fs::resize_file(dir / "huge.icc", (std::uintmax_t{64} << 20) + 1);  // sparse
  const struct {
    const char* file;
    const char* error;
  } cases[] = {
      {"sub", "cannot read: Is a directory (status -1001)"},
      {"/dev/zero", "a profile must be a regular file (status -1001)"},
      {"fifo", "a profile must be a regular file (status -1001)"},
      {"huge.icc", "the profile is larger than the 64 MiB that ctconv reads (status -1004)"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"info", "a.ct"}, {"convert", "a.ct", "out.png"}, {"profiles"}};
  for (const auto& c : cases) {
    for (const char* option : {"--cmyk-profile", "--rgb-profile"}) {
      for (const std::vector<std::string>& command : commands) {
        std::vector<std::string> arguments = {option, c.file};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const RunResult run = RunCtconv(dir.path(), arguments, kBounded);
        EXPECT_EQ(run.exitCode, 1) << c.file << " " << command[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("ctconv: ") + c.file + ": " + c.error + "\n")
            << command[0];
      }
    }
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.ct", "fifo", "huge.icc", "sub"}));
}

// ---- What OUT is, and "-" for IN and OUT ----

TEST(SpecialOutput, DevicesAndLinksStayWhatTheyAre) {
  TempDir dir;
  WriteHostileCt(dir / "a.ct", {});
  fs::create_symlink("/dev/null", dir / "null");
  fs::create_symlink("/dev/stdout", dir / "stdout");
  WriteBytes(dir / "target.png", {'o', 'l', 'd'});
  fs::create_symlink("target.png", dir / "link.png");
  fs::create_symlink("missing.png", dir / "dangling.png");

  WritePng(dir / "in.png", PngOf(Pattern(2, 2, 3)));
  for (const char* format : {"png", "tif", "ct"}) {
    const char* in = std::string(format) == "ct" ? "in.png" : "a.ct";
    const RunResult run = RunCtconv(dir.path(), {"-f", format, "convert", in, "null"});
    EXPECT_EQ(run.exitCode, 0) << format << run.err;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "null"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // The links stay; what they point to is replaced.
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "a.ct", "link.png"}).exitCode, 0);
  ASSERT_EQ(RunCtconv(dir.path(), {"convert", "a.ct", "dangling.png"}).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
  EXPECT_EQ(ReadPng(dir / "target.png").pixels.width, 4);
  EXPECT_EQ(ReadPng(dir / "missing.png").pixels.width, 4);

  // Standard output, by "-" and through the /dev/stdout link, streamed or copied.
  const RunResult ppm = RunCtconv(dir.path(), {"-f", "ppm", "convert", "a.ct", "-"});
  ASSERT_EQ(ppm.exitCode, 0) << ppm.err;
  EXPECT_EQ(ppm.out, "P6\n4 3\n255\n" + std::string(36, '\0'));
  const RunResult tif = RunCtconv(dir.path(), {"-f", "tif", "convert", "a.ct", "stdout"});
  ASSERT_EQ(tif.exitCode, 0) << tif.err;
  EXPECT_EQ(tif.out.substr(0, 4), std::string("II*\0", 4));
  EXPECT_TRUE(fs::is_symlink(dir / "stdout"));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.ct", "dangling.png", "in.png", "link.png",
                                                   "missing.png", "null", "stdout",
                                                   "target.png"}));
}

TEST(SpecialOutput, FifoReceivesTheImageAndPipesWork) {
  TempDir dir;
  WriteHostileCt(dir / "a.ct", {});
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* format : {"ppm", "tif"}) {
    // A reader on the FIFO first, so that opening it for writing returns.
    const int status = Shell(dir.path(), "{ cat fifo > got & } && " + kCtconv + " -f " + format +
                                             " convert a.ct fifo && wait");
    ASSERT_EQ(status, 0) << format;
    const std::vector<std::uint8_t> got = ReadBytes(dir / "got");
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], std::string(format) == "ppm" ? 'P' : 'I') << format;
  }
  EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);

  // "-" as IN reads standard input; its format comes from its content.
  ASSERT_EQ(Shell(dir.path(), "cat a.ct | " + kCtconv + " -f png convert - - | " + kCtconv +
                                  " convert - back.ct"),
            0);
  EXPECT_EQ(ReadCt(dir / "back.ct"), (Pixels{4, 3, 3, std::vector<std::uint8_t>(36, 0)}));
}

TEST(SpecialOutput, DirectoryIsAnError) {
  TempDir dir;
  WriteHostileCt(dir / "a.ct", {});
  fs::create_directory(dir / "d");
  const RunResult run = RunCtconv(dir.path(), {"-f", "png", "convert", "a.ct", "d"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "ctconv: d: cannot replace: Is a directory (status -1005)\n");
  EXPECT_TRUE(fs::is_empty(dir / "d"));
}

TEST(SpecialOutput, KillLeavesNoTemporaryFile) {
  TempDir dir;
  WriteHostileCt(dir / "big.ct", {4000, 3000, 3, 4000 * 3000 * 3});
  const RunResult run =
      RunCtconv(dir.path(), {"convert", "big.ct", "big.png"}, SignalWhenWriting("KILL"));
  if (run.exitCode == 0) GTEST_SKIP() << "the conversion ended before the signal";
  EXPECT_EQ(run.exitCode, 128 + SIGKILL);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.ct"});
}

// ---- A file that changes while it is read ----

TEST(ChangingInput, ShrinkingDuringTheConversionFails) {
  TempDir dir;
  WriteHostileCt(dir / "big.ct", {1000, 1000, 3, 1000 * 1000 * 3});
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The reader of the FIFO takes one byte, so ctconv is stuck on a full pipe
  // in the middle of its rows while the input is cut to a tenth.
  const std::string script = "{ " + kCtconv + " -f ppm convert big.ct fifo 2>err; echo $? >rc; } & " +
                             "exec 3<fifo && head -c 1 <&3 >/dev/null && truncate -s 300000 big.ct && "
                             "cat <&3 >/dev/null && wait";
  ASSERT_EQ(Shell(dir.path(), script), 0);
  EXPECT_EQ(ReadBytes(dir / "rc"), (std::vector<std::uint8_t>{'1', '\n'}));
  const std::vector<std::uint8_t> err = ReadBytes(dir / "err");
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "ctconv: big.ct: the file changed while it was read (status -1001)\n");
}

// ---- Standard input, special files as IN, names, embedded profiles ----

// Runs `script` in `directory`, its standard error and exit status kept
// apart so that the folder's listing shows only what ctconv left there.
RunResult ShellRun(const fs::path& directory, const std::string& script) {
  TempDir capture;
  const std::string err = ShellQuote((capture / "err").string());
  RunResult run;
  run.exitCode = Shell(directory, "{ " + script + "; } 2>" + err);
  const std::vector<std::uint8_t> bytes = ReadBytes(capture / "err");
  run.err.assign(bytes.begin(), bytes.end());
  return run;
}

TEST(StandardInput, RefusedFromItsHeadOrBeyondTheBoundAndNothingKept) {
  TempDir dir;
  const std::string ppmThenZeros = "{ printf 'P6\\n1 1\\n255\\n'; cat /dev/zero; }";
  const struct {
    std::string feed;     // a shell command writing standard input
    std::string options;  // before the command
    std::string error;    // after "ctconv: -: "
  } cases[] = {
      // Endless, and nothing ctconv reads: refused from its first bytes.
      {"cat /dev/zero", "", "not a Scitex CT, PNG, TIFF or PNM file (status -1002)"},
      {"printf 'GIF89a'", "", "not a Scitex CT, PNG, TIFF or PNM file (status -1002)"},
      // Endless behind a PNM header: refused at 8 bytes a pixel and 64 MiB.
      {ppmThenZeros, "--max-pixels 1",
       "standard input holds more than the 67108872 bytes ctconv keeps of it (8 for each pixel "
       "--max-pixels allows, and 64 MiB) (status -1007)"},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"info -", "convert - out.ct"}) {
      const RunResult run =
          ShellRun(dir.path(), c.feed + " | { export TMPDIR=" + ShellQuote(dir.path().string()) + "; " +
                                   kBounded + " " + kCtconv + " " + c.options + " " + command + "; }");
      EXPECT_EQ(run.exitCode, 1) << c.feed << " " << command;
      EXPECT_EQ(run.err, "ctconv: -: " + c.error + "\n") << c.feed << " " << command;
      EXPECT_TRUE(dir.Names().empty()) << c.feed << " " << command;
    }
  }
  // A short stream is kept whole, the last byte too.
  const RunResult small = ShellRun(dir.path(), "printf 'P5\\n2 1\\n255\\n\\001\\002' | " + kCtconv +
                                                   " --max-pixels 2 convert - out.pgm.ct");
  ASSERT_EQ(small.exitCode, 0) << small.err;
  EXPECT_EQ(ReadCt(dir / "out.pgm.ct"), (Pixels{2, 1, 1, {1, 2}}));
}

TEST(SpecialInput, FifosAndDevicesAreNotRegularFiles) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* in : {"fifo", "/dev/null", "/dev/zero"}) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", in}, std::vector<std::string>{"convert", in, "out.ct"}}) {
      const RunResult run = RunCtconv(dir.path(), arguments, kBounded);
      EXPECT_EQ(run.exitCode, 1) << in;
      EXPECT_EQ(run.err, std::string("ctconv: ") + in + ": not a regular file (status -1001)\n");
    }
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"fifo"});
}

TEST(Names, EscapedInEveryMessageAsInfoEscapesTheNameField) {
  TempDir dir;
  const std::string control = "a\nb\x1b[31m";  // a line break and a colour sequence
  WriteBytes(dir / (control + ".png"), Text("GIF89a"));
  WriteHostileCt(dir / "t\tab.ct", {});
  WriteHostileCt(dir / "neg\x7f.ct", {4, 3, 3, 36, "+-1.0000000000"});
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;  // the start of standard output
    std::string err;  // the start of standard error
  } cases[] = {
      {{"info", control + ".png"}, 1, "",
       "ctconv: a\\x0ab\\x1b[31m.png: not a Scitex CT, PNG, TIFF or PNM file (status -1002)\n"},
      {{"convert", "q\"\\.ct", "out.png"}, 1, "",
       "ctconv: q\\x22\\x5c.ct: cannot open: No such file or directory (status -1001)\n"},
      {{"info", "t\tab.ct"}, 0, "t\\x09ab.ct: 4 x 3, 24 bits per pixel, ", ""},
      {{"convert", "t\tab.ct", "o\nut"}, 2, "",
       "ctconv: cannot tell the format of o\\x0aut from its extension; use -f\n"},
      {{"convert", "t\tab.ct", "o\nut.png"}, 0, "", ""},
      {{"convert", "neg\x7f.ct", "out.png"}, 0, "",
       "ctconv: neg\\x7f.ct: warning: the header gives a resolution of -4 x -3 pixels per inch; "
       "taken as unknown\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunCtconv(dir.path(), c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.err;
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(run.err.empty(), c.err.empty()) << run.err;
  }
  EXPECT_TRUE(fs::exists(dir / "o\nut.png"));
}

// A PNG file with an iCCP chunk of `profile` deflated after its IHDR, which
// libpng would not write for bytes that are no ICC profile.
std::vector<std::uint8_t> WithIccpChunk(std::vector<std::uint8_t> png, const std::vector<std::uint8_t>& profile) {
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  std::vector<std::uint8_t> deflated(size);
  compress(deflated.data(), &size, profile.data(), static_cast<uLong>(profile.size()));
  deflated.resize(size);
  // The name "icc", its NUL and compression method 0, then the stream.
  std::vector<std::uint8_t> chunk;
  PutBigEndian(chunk, static_cast<std::uint32_t>(5 + size));
  for (const std::uint8_t byte : {'i', 'C', 'C', 'P', 'i', 'c', 'c', '\0', '\0'}) chunk.push_back(byte);
  chunk.insert(chunk.end(), deflated.begin(), deflated.end());
  PutBigEndian(chunk, Crc32(chunk, 4));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
  return png;
}

TEST(EmbeddedProfiles, UnreadableOnesAreNamedAndTheConversionGoesOnWithout) {
  TempDir dir;
  const Pixels image = Pattern(6, 5, 3);
  const std::vector<std::uint8_t> garbage(300, 'A');  // no ICC header
  WritePng(dir / "plain.png", PngOf(image));
  WriteBytes(dir / "in.png", WithIccpChunk(ReadBytes(dir / "plain.png"), garbage));
  TiffPlan tiff = TiffOf(image);
  tiff.iccProfile = garbage;
  WriteTiff(dir / "in.tif", tiff);
  WriteTiff(dir / "plain.tif", TiffOf(image));
  const std::string unreadable = "warning: the embedded ICC profile cannot be read; it is ignored\n";
  const struct {
    const char* ext;
    const char* separations;  // 4: through the profiles, RGB to CMYK
    std::string warning;      // after "ctconv: in.EXT: "
  } cases[] = {
      {"png", "4", unreadable},
      {"png", "3", unreadable},
      {"tif", "4", unreadable},
      {"tif", "3",
       "warning: the embedded ICC profile is ignored; the samples are converted as they are\n"},
  };
  for (const auto& c : cases) {
    const std::string in = std::string("in.") + c.ext;
    const RunResult run = RunCtconv(dir.path(), {"--separations", c.separations, "convert", in, "out.ct"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "ctconv: " + in + ": " + c.warning) << c.separations;
    // The pixels are those of the same image without a profile.
    const std::vector<std::uint8_t> withGarbage = ReadBytes(dir / "out.ct");
    const RunResult plain = RunCtconv(
        dir.path(), {"--separations", c.separations, "convert", std::string("plain.") + c.ext, "out.ct"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(withGarbage, ReadBytes(dir / "out.ct")) << in << " " << c.separations;
  }
}

}  // namespace
