// ctconv's writers driven directly: the SIMD row swaps against the scalar
// one, PNG and TIFF output that does not depend on the number of worker
// threads, PNG that libpng reads back and that stays as small as libpng's
// own single stream, TIFF identical to libtiff writing row by row, and the
// flushes to disk that a conversion makes.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image_files.h"
#include "io/png_io.h"
#include "io/pnm_io.h"
#include "io/row_swap.h"
#include "io/tiff_io.h"

namespace {

using namespace ctconv_test;
namespace fs = std::filesystem;

// ---- Row swaps ----

// `bytes` bytes that end against an inaccessible page, so a read or write
// past the end faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (bytes + page - 1) / page * page + page;
    base_ = static_cast<std::uint8_t*>(
        mmap(nullptr, pages_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    mprotect(base_ + pages_ - page, page, PROT_NONE);
    data_ = base_ + pages_ - page - bytes;
  }
  ~GuardedBuffer() { munmap(base_, pages_); }
  std::uint8_t* data() { return data_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t pages_ = 0;
};

TEST(RowSwap, EveryVersionMatchesTheScalarOneInAndOutOfPlace) {
  struct Version {
    const char* name;
    ctconv::SwapRowFunction swap;
  };
  const Version versions[] = {{"SSSE3", ctconv::SwapRedBlueSsse3Function()},
                              {"AVX2", ctconv::SwapRedBlueAvx2Function()},
                              {"chosen", ctconv::ChosenSwapRedBlue()}};
  std::uint32_t seed = 7;
  for (const Version& version : versions) {
    if (version.swap == nullptr) continue;
    for (std::size_t width : {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 31, 33, 1001}) {
      const std::size_t bytes = 3 * width;
      GuardedBuffer in(bytes), out(bytes), inPlace(bytes);
      for (std::size_t i = 0; i < bytes; ++i) {
        seed = seed * 1664525u + 1013904223u;
        in.data()[i] = inPlace.data()[i] = static_cast<std::uint8_t>(seed >> 24);
      }
      std::vector<std::uint8_t> expected(bytes + 1);
      ctconv::SwapRedBlueScalar(in.data(), expected.data(), width);
      version.swap(in.data(), out.data(), width);
      version.swap(inPlace.data(), inPlace.data(), width);
      EXPECT_TRUE(std::equal(out.data(), out.data() + bytes, expected.begin()))
          << version.name << " width " << width;
      EXPECT_TRUE(std::equal(inPlace.data(), inPlace.data() + bytes, expected.begin()))
          << version.name << " in place, width " << width;
    }
  }
}

// ---- PNG and TIFF writers ----

// A smooth picture with edges and a little noise, as a photograph
// compresses: 1 (grey) or 3 channels (R, G, B).
Pixels Smooth(int width, int height, int channels) {
  Pixels pixels{width, height, channels, {}};
  std::uint32_t seed = 99;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const double u = static_cast<double>(x) / width;
        const double v = static_cast<double>(y) / height;
        double level = 110 + 70 * std::sin(6.0 * u + 2.0 * c) * std::cos(4.0 * v - c) +
                       ((x / 97 + y / 61) % 3 == 0 ? 25 : 0) + static_cast<int>(seed >> 30) - 2;
        pixels.data.push_back(static_cast<std::uint8_t>(std::clamp(level, 0.0, 255.0)));
      }
    }
  }
  return pixels;
}

ctconv::ImageInfo InfoOf(const Pixels& pixels, ctconv::Resolution resolution = {}) {
  ctconv::ImageInfo info;
  info.width = pixels.width;
  info.height = pixels.height;
  info.kind = pixels.channels == 1 ? ctconv::PixelKind::kGrey : ctconv::PixelKind::kRgb;
  info.resolution = resolution;
  return info;
}

// Hands the rows to `writer` as the filter does (B, G, R); `rows` of them,
// and Finish only when all were given.
void Feed(ctconv::RowWriter& writer, const Pixels& pixels, const ctconv::ImageInfo& info,
          int rows) {
  ASSERT_FALSE(writer.Begin(info));
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * pixels.channels;
  std::vector<std::uint8_t> row(rowBytes);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* source = pixels.data.data() + y * rowBytes;
    for (std::size_t i = 0; i < rowBytes; i += pixels.channels) {
      for (int c = 0; c < pixels.channels; ++c) row[i + c] = source[i + pixels.channels - 1 - c];
    }
    ASSERT_FALSE(writer.WriteRow(row.data()));
  }
  if (rows == pixels.height) {
    ASSERT_FALSE(writer.Finish());
  }
}

enum class Kind { kPng, kTiff };

std::vector<std::uint8_t> Written(Kind kind, const fs::path& path, const Pixels& pixels,
                                  unsigned threads, ctconv::Resolution resolution = {}) {
  std::unique_ptr<ctconv::RowWriter> writer = kind == Kind::kPng
                                                  ? ctconv::MakePngWriter(path.string(), threads)
                                                  : ctconv::MakeTiffWriter(path.string(), threads);
  Feed(*writer, pixels, InfoOf(pixels, resolution), pixels.height);
  return ReadBytes(path);
}

// What libtiff writes row by row with the layout ctconv's writer uses.
std::vector<std::uint8_t> LibtiffRowByRow(const fs::path& path, const Pixels& pixels,
                                          ctconv::Resolution resolution) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  const bool grey = pixels.channels == 1;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pixels.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(pixels.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, pixels.channels);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (resolution.known()) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(resolution.x));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(resolution.y));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * pixels.channels;
  std::vector<std::uint8_t> row(rowBytes);
  for (int y = 0; y < pixels.height; ++y) {
    std::copy_n(pixels.data.begin() + static_cast<std::ptrdiff_t>(y * rowBytes), rowBytes, row.begin());
    EXPECT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 1);
  }
  TIFFClose(tif);
  return ReadBytes(path);
}

struct ImageCase {
  const char* name;
  int width;
  int height;
  int channels;
};

// Several pieces and strips, a short last one, rows wider than a piece,
// and images of a row or a pixel.
constexpr ImageCase kImages[] = {
    {"RgbManyPieces", 300, 1000, 3}, {"GreyShortLastPiece", 257, 2101, 1},
    {"RgbRowsWiderThanAPiece", 90001, 7, 3}, {"RgbOneRow", 5000, 1, 3},
    {"GreyOnePixel", 1, 1, 1}, {"RgbOneColumn", 1, 3000, 3},
};

TEST(ParallelWriters, PngIsTheSameForAnyThreadCountAndReadsBackExactly) {
  TempDir dir;
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.name);
    const Pixels pixels = Smooth(c.width, c.height, c.channels);
    const std::vector<std::uint8_t> single = Written(Kind::kPng, dir / "1.png", pixels, 1, {300, 150});
    for (unsigned threads : {2u, 3u, 8u}) {
      EXPECT_EQ(Written(Kind::kPng, dir / "n.png", pixels, threads, {300, 150}), single) << threads;
    }
    const PngImage png = ReadPng(dir / "1.png");
    EXPECT_EQ(png.pixels, pixels);
    EXPECT_EQ(png.colorType, c.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.xPerMetre, 11811u);
    EXPECT_EQ(png.yPerMetre, 5906u);
  }
}

TEST(ParallelWriters, PngStaysWithinOnePercentOfOneLibpngStream) {
  TempDir dir;
  for (int channels : {1, 3}) {
    const Pixels pixels = Smooth(1200, 900, channels);
    const std::size_t ours = Written(Kind::kPng, dir / "ours.png", pixels, 4).size();
    WritePng(dir / "libpng.png", PngOf(pixels));
    const std::size_t libpng = ReadBytes(dir / "libpng.png").size();
    EXPECT_LE(static_cast<double>(ours), 1.01 * static_cast<double>(libpng)) << channels;
  }
}

TEST(ParallelWriters, TiffIsWhatLibtiffWritesRowByRowForAnyThreadCount) {
  TempDir dir;
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.name);
    const Pixels pixels = Smooth(c.width, c.height, c.channels);
    const std::vector<std::uint8_t> reference = LibtiffRowByRow(dir / "ref.tif", pixels, {72, 96});
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      EXPECT_EQ(Written(Kind::kTiff, dir / "n.tif", pixels, threads, {72, 96}), reference) << threads;
    }
  }
}

TEST(ParallelWriters, AbandonedHalfWayUnwritableAndOverlongFailCleanly) {
  TempDir dir;
  const Pixels pixels = Smooth(300, 1000, 3);
  for (Kind kind : {Kind::kPng, Kind::kTiff}) {
    for (unsigned threads : {1u, 4u}) {
      // Destroyed with pieces in flight and without Finish: no crash, no leak.
      auto writer = kind == Kind::kPng ? ctconv::MakePngWriter((dir / "half").string(), threads)
                                       : ctconv::MakeTiffWriter((dir / "half").string(), threads);
      Feed(*writer, pixels, InfoOf(pixels), 600);
    }
    auto writer = kind == Kind::kPng ? ctconv::MakePngWriter((dir / "no/such/dir/x").string())
                                     : ctconv::MakeTiffWriter((dir / "no/such/dir/x").string());
    EXPECT_TRUE(writer->Begin(InfoOf(pixels)));
    // A row past the last is refused rather than written after the end.
    const Pixels small = Smooth(8, 2, 3);
    auto full = kind == Kind::kPng ? ctconv::MakePngWriter((dir / "full").string(), 2)
                                   : ctconv::MakeTiffWriter((dir / "full").string(), 2);
    Feed(*full, small, InfoOf(small), 2);
    EXPECT_TRUE(full->WriteRow(small.data.data()));
  }
}

TEST(ParallelWriters, AFullDiskIsAFailureForEveryWriter) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const Pixels pixels = Smooth(1000, 800, 3);  // 2.4 MB: several PPM blocks
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    std::unique_ptr<ctconv::RowWriter> writer =
        kind == 0   ? ctconv::MakePnmWriter("/dev/full", ctconv::Format::kPpm)
        : kind == 1 ? ctconv::MakePngWriter("/dev/full", 3)
                    : ctconv::MakeTiffWriter("/dev/full", 3);
    if (writer->Begin(InfoOf(pixels))) continue;  // refused at once: also a failure
    bool failed = false;
    std::vector<std::uint8_t> row(3000, 1);
    for (int y = 0; y < pixels.height && !failed; ++y) failed = writer->WriteRow(row.data()).has_value();
    if (!failed) failed = writer->Finish().has_value();
    EXPECT_TRUE(failed);
  }
}

// A file that holds more than the image: PNM and PNG writers leave only
// the image, byte for byte what they write into a new file.
TEST(Writers, AFileThatHoldsBytesIsEmptiedFirst) {
  TempDir dir;
  const Pixels pixels = Smooth(40, 30, 3);
  for (const bool png : {false, true}) {
    SCOPED_TRACE(png ? "png" : "ppm");
    auto write = [&](const fs::path& path) {
      std::unique_ptr<ctconv::RowWriter> writer =
          png ? ctconv::MakePngWriter(path.string(), 2) : ctconv::MakePnmWriter(path.string(), ctconv::Format::kPpm);
      Feed(*writer, pixels, InfoOf(pixels), pixels.height);
      return ReadBytes(path);
    };
    const std::vector<std::uint8_t> fresh = write(dir / "fresh");
    ASSERT_FALSE(fresh.empty());
    {
      std::ofstream old(dir / "old", std::ios::binary);
      const std::string longer(fresh.size() * 3 + 4096, 'x');
      old << longer;
    }
    EXPECT_EQ(write(dir / "old"), fresh);
  }
}

// A PPM of rows in several blocks, of rows wider than a block and of a
// file smaller than one: the header and every row, in order.
TEST(Writers, PpmHoldsEveryRowWhateverItsBlocks) {
  TempDir dir;
  for (const ImageCase& c : {ImageCase{"ManyBlocks", 300, 1000, 3}, ImageCase{"RowsWiderThanABlock", 90001, 4, 3},
                             ImageCase{"OneRow", 5000, 1, 3}, ImageCase{"OnePixel", 1, 1, 3}}) {
    SCOPED_TRACE(c.name);
    const Pixels pixels = Smooth(c.width, c.height, c.channels);
    std::unique_ptr<ctconv::RowWriter> writer = ctconv::MakePnmWriter((dir / "out.ppm").string(), ctconv::Format::kPpm);
    Feed(*writer, pixels, InfoOf(pixels), pixels.height);
    writer.reset();
    const std::string header = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
    std::vector<std::uint8_t> expected(header.begin(), header.end());
    expected.insert(expected.end(), pixels.data.begin(), pixels.data.end());
    EXPECT_EQ(ReadBytes(dir / "out.ppm"), expected);
  }
}

// ---- Flushes to disk ----

// The fsync and rename calls of one ctconv run, in order, as strace saw them.
std::vector<std::string> SyncCalls(const fs::path& directory, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"convert"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const std::string log = (directory / "trace").string();
  // The leak checker of a sanitizer build cannot run under ptrace.
  const RunResult run =
      RunCtconv(directory, words,
                "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                "strace -f -qq -e trace=fsync,fdatasync,rename -o " + log);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> calls;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    for (const char* call : {"fsync(", "fdatasync(", "rename("}) {
      if (line.find(call) != std::string::npos) calls.emplace_back(call, std::strlen(call) - 1);
    }
  }
  fs::remove(log);
  return calls;
}

// A new output is opened, written and closed without a truncation: on ext4
// truncating the empty temporary file marks it for a flush of all its data
// when it is closed, which a new output otherwise leaves to the kernel.
TEST(Output, ANewOutputIsNeverTruncated) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here";
  }
  TempDir dir;
  WriteCt(dir / "in.ct", Pattern(64, 32, 3));
  for (const char* out : {"new.ppm", "new.png"}) {
    SCOPED_TRACE(out);
    const std::string log = (dir / "trace").string();
    const RunResult run = RunCtconv(dir.path(), {"convert", "in.ct", out},
                                    "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                                    "strace -f -qq -e trace=open,openat,truncate,ftruncate -o " + log);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::ifstream in(log);
    std::string line;
    int opens = 0;
    while (std::getline(in, line)) {
      if (line.find("/proc/self/fd/") != std::string::npos || line.find(".ctconv-") != std::string::npos) ++opens;
      EXPECT_EQ(line.find("O_TRUNC"), std::string::npos) << line;
      EXPECT_EQ(line.find("truncate("), std::string::npos) << line;
    }
    EXPECT_GE(opens, 1);  // the writer opened the temporary file by name
    fs::remove(log);
  }
  EXPECT_EQ(ReadPnm(dir / "new.ppm"), Pattern(64, 32, 3));
}

TEST(Output, FlushesOnlyWhatReplacesAFileUnlessTold) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here";
  }
  TempDir dir;
  WriteCt(dir / "in.ct", Pattern(64, 32, 3));
  using Calls = std::vector<std::string>;
  const Calls renameOnly = {"rename"};
  const Calls flushFirst = {"fsync", "rename"};
  EXPECT_EQ(SyncCalls(dir.path(), {"in.ct", "new.ppm"}), renameOnly);
  EXPECT_EQ(SyncCalls(dir.path(), {"in.ct", "new.ppm"}), flushFirst);  // now it replaces one
  EXPECT_EQ(SyncCalls(dir.path(), {"--no-sync", "in.ct", "new.ppm"}), renameOnly);
  // --sync flushes a new file, and its directory after the rename.
  EXPECT_EQ(SyncCalls(dir.path(), {"--sync", "in.ct", "other.png"}),
            (Calls{"fsync", "rename", "fsync"}));
  EXPECT_EQ(ReadPnm(dir / "new.ppm"), Pattern(64, 32, 3));
}

}  // namespace
