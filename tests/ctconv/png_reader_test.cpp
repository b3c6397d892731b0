// The PNG reader's own decoding of image data that is not interlaced: every
// colour type, depth and filter gives the rows libpng gives for the same
// pixels interlaced; damaged image data fails at the row it concerns, with
// the inflating thread of a large image stopping and leaving nothing behind.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image_files.h"
#include "io/png_io.h"
#include "support/random_bytes.h"
#include "support/rendezvous.h"

namespace ctconv_test {
namespace {

namespace fs = std::filesystem;
using ctconv::Error;
using ctconv::RowReader;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Every row the reader gives, and the failure that ended them.
struct Decoded {
  std::vector<std::vector<std::uint8_t>> rows;
  Error error;
};

Decoded Decode(const fs::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) throw std::runtime_error("cannot open " + path.string());
  std::unique_ptr<RowReader> reader;
  Decoded decoded;
  if ((decoded.error = ctconv::OpenPngReader(file.get(), {}, reader))) return decoded;
  const ctconv::ImageInfo& info = reader->info();
  const std::size_t bytes = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(BytesPerPixel(info.kind));
  for (std::int32_t y = 0; y < info.height; ++y) {
    std::vector<std::uint8_t> row(bytes);
    if ((decoded.error = reader->ReadRow(y, row.data()))) break;
    decoded.rows.push_back(std::move(row));
  }
  return decoded;
}

// Threads of this process now.
std::size_t Threads() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Samples as libpng takes them: random bytes, with runs repeated so that
// every filter meets both flat and busy stretches.
std::vector<std::uint8_t> Samples(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes = ctkit::test_support::RandomBytes(count, seed);
  for (std::size_t i = 64; i < count; i += 97) bytes[i] = bytes[i - 64];
  for (std::size_t i = 0; i + 40 < count; i += 1000) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), 40, bytes[i]);
  return bytes;
}

std::size_t StoredRowBytes(int width, int colorType, int depth) {
  const int channels = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE ? 1
                       : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                               ? 2
                       : colorType == PNG_COLOR_TYPE_RGB                                      ? 3
                                                                                              : 4;
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(channels * depth) + 7) / 8;
}

TEST(PngReader, EveryKindDepthAndFilterAsLibpngDecodesItInterlaced) {
  struct Kind {
    int colorType;
    int depth;
  } kinds[] = {
      {PNG_COLOR_TYPE_GRAY, 1},       {PNG_COLOR_TYPE_GRAY, 2},       {PNG_COLOR_TYPE_GRAY, 4},
      {PNG_COLOR_TYPE_GRAY, 8},       {PNG_COLOR_TYPE_GRAY, 16},      {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_RGB, 8},       {PNG_COLOR_TYPE_RGB, 16},
      {PNG_COLOR_TYPE_RGBA, 8},       {PNG_COLOR_TYPE_RGBA, 16},      {PNG_COLOR_TYPE_PALETTE, 1},
      {PNG_COLOR_TYPE_PALETTE, 2},    {PNG_COLOR_TYPE_PALETTE, 4},    {PNG_COLOR_TYPE_PALETTE, 8},
  };
  const int filters[] = {PNG_ALL_FILTERS, PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                         PNG_FILTER_PAETH};
  TempDir dir;
  // A small image decoded on the caller's thread; large ones inflated on a
  // thread of their own (more than a mebibyte of filtered rows).
  struct Size {
    int width, height;
  } sizes[] = {{37, 6}, {1, 3}, {701, 530}};
  for (const Kind& kind : kinds) {
    for (const Size& size : sizes) {
      if (size.width == 701 && kind.depth < 16 && kind.colorType != PNG_COLOR_TYPE_RGB) continue;
      const int height = size.height;
      for (int filter : filters) {
        SCOPED_TRACE(testing::Message() << "colour type " << kind.colorType << ", depth " << kind.depth
                                        << ", " << size.width << " x " << height << ", filters " << filter);
        PngPlan plan;
        plan.width = size.width;
        plan.height = height;
        plan.colorType = kind.colorType;
        plan.bitDepth = kind.depth;
        plan.filters = filter;
        plan.rows = Samples(StoredRowBytes(size.width, kind.colorType, kind.depth) * static_cast<std::size_t>(height),
                            static_cast<std::uint32_t>(kind.colorType * 100 + kind.depth));
        // A full palette: every index is one of its entries.
        if (kind.colorType == PNG_COLOR_TYPE_PALETTE) plan.palette = Samples(3 * (std::size_t{1} << kind.depth), 7);
        WritePng(dir / "plain.png", plan);
        plan.interlaced = true;
        WritePng(dir / "interlaced.png", plan);
        const Decoded plain = Decode(dir / "plain.png");
        const Decoded interlaced = Decode(dir / "interlaced.png");
        ASSERT_FALSE(interlaced.error) << interlaced.error->message;
        ASSERT_FALSE(plain.error) << plain.error->message;
        ASSERT_EQ(plain.rows.size(), static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) ASSERT_EQ(plain.rows[y], interlaced.rows[y]) << "row " << y;
        if (size.width == 701) break;  // the large images with adaptive filters only
      }
    }
  }
}

// ---- Image data written here, byte by byte, to be damaged ----

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
  PutBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  PutBigEndian(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// An 8-bit RGB PNG of `width` pixels whose IDAT chunks, at most `chunkBytes`
// each, hold `stream`.
std::vector<std::uint8_t> RgbPng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& stream,
                                 std::size_t chunkBytes) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PutChunk(png, "IHDR", header.data(), header.size());
  for (std::size_t at = 0; at < stream.size(); at += chunkBytes) {
    PutChunk(png, "IDAT", stream.data() + at, std::min(chunkBytes, stream.size() - at));
  }
  PutChunk(png, "IEND", nullptr, 0);
  return png;
}

std::vector<std::uint8_t> Compressed(const std::vector<std::uint8_t>& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

// Where the last IDAT chunk's CRC lies: before IEND's 12 bytes.
std::size_t LastImageCrc(const std::vector<std::uint8_t>& png) { return png.size() - 12 - 4; }

TEST(PngReader, DamagedImageDataFailsAtTheRowItConcerns) {
  struct Damage {
    const char* name;
    // Changes the filtered rows (a filter byte before each) before they are
    // compressed, then the stream, then the file.
    std::function<void(std::vector<std::uint8_t>& filtered, std::size_t stride)> rows;
    std::function<void(std::vector<std::uint8_t>& stream)> stream;
    std::function<void(std::vector<std::uint8_t>& png)> file;
    int rowsGiven;  // of `height`: -1 all, -2 all but the last, -3 some (not all)
    const char* message;  // null: none
  };
  constexpr int kAll = -1;
  constexpr int kAllButLast = -2;
  constexpr int kSome = -3;
  const Damage damages[] = {
      {"none", {}, {}, {}, kAll, nullptr},
      {"image data beyond the last row (accepted, as libpng does)",
       [](std::vector<std::uint8_t>& f, std::size_t stride) { f.insert(f.end(), 3 * stride, 0); }, {}, {}, kAll,
       nullptr},
      {"a filter byte of 5 in row 3",
       [](std::vector<std::uint8_t>& f, std::size_t stride) { f[3 * stride] = 5; }, {}, {}, 3,
       "PNG: bad adaptive filter value"},
      {"a stream that ends after 4 rows",
       [](std::vector<std::uint8_t>& f, std::size_t stride) { f.resize(4 * stride); }, {}, {}, 4,
       "PNG: Not enough image data"},
      {"the stream's Adler-32 wrong", {}, [](std::vector<std::uint8_t>& s) { s.back() ^= 1; }, {}, kAllButLast,
       "PNG: IDAT: incorrect data check"},
      {"the stream's Adler-32 missing", {}, [](std::vector<std::uint8_t>& s) { s.resize(s.size() - 4); }, {},
       kAllButLast, "PNG: Not enough image data"},
      {"a zlib header that fails its check", {}, [](std::vector<std::uint8_t>& s) { s[1] ^= 1; }, {}, 0,
       "PNG: IDAT: incorrect header check"},
      {"a zlib header with a preset dictionary", {},
       [](std::vector<std::uint8_t>& s) {
         s[1] = static_cast<std::uint8_t>((s[1] | 0x20) & 0xe0);
         s[1] = static_cast<std::uint8_t>(s[1] + (31 - ((s[0] << 8) | s[1]) % 31) % 31);
       },
       {}, 0, "PNG: IDAT: missing LZ dictionary"},
      {"the last IDAT chunk's CRC wrong", {}, {}, [](std::vector<std::uint8_t>& p) { p[LastImageCrc(p)] ^= 1; },
       kAllButLast, "PNG: IDAT: CRC error"},
      {"the file cut in its image data", {}, {},
       [](std::vector<std::uint8_t>& p) { p.resize(p.size() / 2); }, kSome, "PNG: Read Error"},
  };
  struct Size {
    std::uint32_t width, height;
    std::size_t chunkBytes;
  } sizes[] = {
      {9, 7, 1},             // every byte an IDAT chunk of its own: header and sum split across chunks
      {700, 600, 100000},    // inflated on a thread of its own
  };
  TempDir dir;
  for (const Size& size : sizes) {
    const std::size_t stride = size.width * 3 + 1;
    std::vector<std::uint8_t> pixels = Samples(size.width * 3 * size.height, 3);
    std::vector<std::uint8_t> filtered;
    for (std::uint32_t y = 0; y < size.height; ++y) {
      filtered.push_back(static_cast<std::uint8_t>(y % 5));
      filtered.insert(filtered.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * (stride - 1)),
                      pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * (stride - 1)));
    }
    for (const Damage& damage : damages) {
      SCOPED_TRACE(testing::Message() << damage.name << ", " << size.width << " x " << size.height);
      std::vector<std::uint8_t> rows = filtered;
      if (damage.rows) damage.rows(rows, stride);
      std::vector<std::uint8_t> stream = Compressed(rows);
      if (damage.stream) damage.stream(stream);
      std::vector<std::uint8_t> png = RgbPng(size.width, size.height, stream, size.chunkBytes);
      if (damage.file) damage.file(png);
      WriteBytes(dir / "a.png", png);
      const std::size_t before = Threads();
      const Decoded decoded = Decode(dir / "a.png");
      // The inflating thread, when there was one, is gone with the reader.
      EXPECT_TRUE(ctkit::test::WaitUntil([&] { return Threads() == before; }));
      if (damage.message == nullptr) {
        ASSERT_FALSE(decoded.error) << decoded.error->message;
      } else {
        ASSERT_TRUE(decoded.error);
        EXPECT_EQ(decoded.error->message, damage.message);
        EXPECT_EQ(decoded.error->status, static_cast<std::int32_t>(ctconv::Status::kBadInput));
      }
      const std::size_t height = size.height;
      const std::size_t given = damage.rowsGiven == kAll           ? height
                                : damage.rowsGiven == kAllButLast ? height - 1
                                : damage.rowsGiven == kSome       ? decoded.rows.size()
                                                                  : static_cast<std::size_t>(damage.rowsGiven);
      ASSERT_EQ(decoded.rows.size(), given);
      if (damage.rowsGiven == kSome) {
        EXPECT_LT(given, height);
      }
      // The rows given are the pixels: the filters (by row number) undone.
      for (std::size_t y = 0; y < given; ++y) {
        const std::size_t from = y * (stride - 1);
        std::vector<std::uint8_t> expected(stride - 1);
        // The stored bytes are `pixels` as filtered with filter y % 5;
        // undone here the plain way.
        for (std::size_t i = 0; i < expected.size(); ++i) {
          const int a = i >= 3 ? expected[i - 3] : 0;
          const int b = y > 0 ? decoded.rows[y - 1][i] : 0;
          const int c = y > 0 && i >= 3 ? decoded.rows[y - 1][i - 3] : 0;
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          const int predictors[] = {0, a, b, (a + b) / 2, paeth};
          expected[i] = static_cast<std::uint8_t>(pixels[from + i] + predictors[y % 5]);
        }
        ASSERT_EQ(decoded.rows[y], expected) << "row " << y;
      }
    }
  }
}

// A reader given up part way through a large image stops its inflating
// thread, whether the thread was waiting for room or still inflating.
TEST(PngReader, AReaderGivenUpPartWayLeavesNoThreadBehind) {
  TempDir dir;
  PngPlan plan;
  plan.width = 1200;
  plan.height = 1500;  // about twenty blocks of rows: the thread stays ahead, waiting
  plan.colorType = PNG_COLOR_TYPE_RGB;
  plan.rows = Samples(std::size_t{1200} * 3 * 1500, 11);
  WritePng(dir / "a.png", plan);
  for (int rowsRead : {0, 1, 700}) {
    SCOPED_TRACE(rowsRead);
    const std::size_t before = Threads();
    {
      File file(std::fopen((dir / "a.png").c_str(), "rb"));
      ASSERT_TRUE(file);
      std::unique_ptr<RowReader> reader;
      ASSERT_FALSE(ctconv::OpenPngReader(file.get(), {}, reader));
      std::vector<std::uint8_t> row(3600);
      for (int y = 0; y < rowsRead; ++y) {
        ASSERT_FALSE(reader->ReadRow(y, row.data()));
        ASSERT_EQ(0, std::memcmp(row.data(), plan.rows.data() + static_cast<std::size_t>(y) * 3600, 3600));
      }
      // Inflating ahead (started by the first row), not yet done.
      if (rowsRead > 0) {
        EXPECT_EQ(Threads(), before + 1);
      }
    }
    EXPECT_TRUE(ctkit::test::WaitUntil([&] { return Threads() == before; }));
  }
}

}  // namespace
}  // namespace ctconv_test
