// The layout a file is read in when its pixel data fits neither the padded
// nor the unpadded size: files of both kinds cut short at many offsets, and
// with bytes left over, read through fltDescribe, fltLoadSeparations and
// fltLoad; what the evidence may read; data whose bytes cannot tell.
#include <cmath>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "ctkit/describe.h"
#include "ctkit/separations.h"
#include "filter/ct_fixture.h"
#include "filter/layout.h"

namespace ctkit::test {
namespace {

using filter::CtLayout;
using filter::LayoutBasis;
using filter::MeasureLayout;
using filter::PixelDataSampler;

// A photograph-like image: smooth in both directions, with some noise.
// Samples as stored (CMYK too), indexed [line][separation][pixel].
struct Image {
  int separations, width, lines;
  std::vector<std::uint8_t> samples;
  std::uint8_t at(int line, int c, int k) const {
    return samples[static_cast<std::size_t>((line * separations + c) * width + k)];
  }
};

Image PhotoLike(int separations, int width, int lines, std::uint32_t seed) {
  Image image{separations, width, lines, {}};
  for (int j = 0; j < lines; ++j) {
    for (int c = 0; c < separations; ++c) {
      for (int k = 0; k < width; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 28) - 7.5;
        const double v = 128 + 60 * std::sin(k * 0.07 + c) + 50 * std::cos(j * 0.11 - c * 0.5) + noise;
        image.samples.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return image;
}

// The file's pixel data, with a zero pad byte after each run when `padded`.
std::vector<std::uint8_t> Data(const Image& image, bool padded) {
  std::vector<std::uint8_t> data;
  for (int j = 0; j < image.lines; ++j) {
    for (int c = 0; c < image.separations; ++c) {
      for (int k = 0; k < image.width; ++k) data.push_back(image.at(j, c, k));
      if (padded) data.push_back(0);
    }
  }
  return data;
}

// The interleaved row fltLoadSeparations delivers for `line`.
std::vector<std::uint8_t> Row(const Image& image, int line) {
  std::vector<std::uint8_t> row;
  for (int k = 0; k < image.width; ++k) {
    for (int c = 0; c < image.separations; ++c) {
      const std::uint8_t stored = image.at(line, c, k);
      row.push_back(image.separations == 4 ? static_cast<std::uint8_t>(255 - stored) : stored);
    }
  }
  return row;
}

struct Separations {
  std::int32_t status = 0;
  std::vector<std::vector<std::uint8_t>> rows;
  std::size_t rowBytes = 0;
};

int32_t KeepRow(void* context, uint8_t* row, int32_t) {
  auto& loaded = *static_cast<Separations*>(context);
  loaded.rows.emplace_back(row, row + loaded.rowBytes);
  return 1;
}

Separations LoadFilled(const std::string& path, const Image& image) {
  Separations loaded;
  loaded.rowBytes = static_cast<std::size_t>(image.width * image.separations);
  FltSeparationLoadRecord record{};
  record.fileName = path.c_str();
  record.rowCallback = KeepRow;
  record.context = &loaded;
  record.flags = FLT_SEPARATIONS_FILL_MISSING;
  loaded.status = fltLoadSeparations(&record);
  return loaded;
}

FltDescription Describe(const std::string& path) {
  FltDescription d{};
  d.size = sizeof d;
  EXPECT_EQ(fltDescribe(path.c_str(), &d), FLT_OK);
  return d;
}

class Layout : public LeakCheckedTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PrepareCmykLoads());
    LeakCheckedTest::SetUp();
  }
  std::string Write(const Image& image, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes = CtHeaderBytes(CtHeaderFor(image.separations, image.width, image.lines));
    bytes.insert(bytes.end(), data.begin(), data.end());
    const std::string path = dir_.Path("f.ct");
    WriteBytes(path, bytes);
    return path;
  }

  // Checks the file `data` of `image`, written `padded` and then cut or
  // extended: the description gives the layout written and the lines whose
  // pixels are there, and both loaders deliver those lines as written.
  // `whole` holds fltLoad's rows of the complete file; fltLoad is left out
  // when `withLoad` is false.
  void Check(const Image& image, bool padded, const std::vector<std::uint8_t>& data,
             const std::vector<LoadedRow>& whole, bool withLoad = true) {
    const std::string path = Write(image, data);
    const auto s = static_cast<std::uint64_t>(image.separations);
    const auto w = static_cast<std::uint64_t>(image.width);
    const auto h = static_cast<std::uint64_t>(image.lines);
    const std::uint64_t lineBytes = s * (w + (padded ? 1 : 0));
    const std::uint64_t present = std::min<std::uint64_t>(h, (data.size() + (padded ? 1 : 0)) / lineBytes);
    const FltDescription d = Describe(path);
    EXPECT_EQ(d.padded, padded ? 1 : 0);
    EXPECT_EQ(d.lineBytes, lineBytes);
    EXPECT_EQ(d.promisedSize, 2048 + h * lineBytes);
    EXPECT_EQ(static_cast<std::uint64_t>(d.linesPresent), present);
    EXPECT_EQ(d.dataState, present == h       ? FLT_DATA_COMPLETE
                           : present + 1 == h ? FLT_DATA_LAST_LINE_SHORT
                                              : FLT_DATA_TRUNCATED);

    const Separations filled = LoadFilled(path, image);
    ASSERT_EQ(filled.status, FLT_OK);
    ASSERT_EQ(filled.rows.size(), h);
    for (std::uint64_t j = 0; j < present; ++j) {
      ASSERT_EQ(filled.rows[j], Row(image, static_cast<int>(j))) << "line " << j;
    }

    if (!withLoad) return;
    LoadResult loaded = Load(path);
    HostReleaseBitmap(&loaded.bitmap);
    ASSERT_EQ(loaded.status, FLT_OK);
    ASSERT_EQ(loaded.rows.size(), h);
    for (std::uint64_t j = 0; j < present; ++j) ASSERT_EQ(loaded.rows[j].bytes, whole[j].bytes) << "line " << j;
  }
};

// Every cut from the first line's pixels to one byte short of the file:
// each line's end and its neighbours, the middle of each line and of its
// runs, and a spread of other offsets.
std::set<std::size_t> Cuts(std::size_t lineBytes, std::size_t run, std::size_t size, std::size_t first) {
  std::set<std::size_t> cuts;
  for (std::size_t end = lineBytes; end <= size; end += lineBytes) {
    for (std::size_t at : {end - 1, end, end + 1, end - lineBytes / 2, end - run / 2 - 1}) cuts.insert(at);
  }
  for (std::size_t at = first; at < size; at += size / 11 + 1) cuts.insert(at);
  std::erase_if(cuts, [&](std::size_t at) { return at < first || at >= size; });
  return cuts;
}

TEST_F(Layout, FilesCutShortKeepTheirLines) {
  for (int separations : {1, 3, 4}) {
    for (int width : {1, 2, 5, 6, 33, 64}) {
      const int lines = 7;
      const Image image = PhotoLike(separations, width, lines, static_cast<std::uint32_t>(separations * 100 + width));
      LoadResult whole = Load(Write(image, Data(image, false)));
      HostReleaseBitmap(&whole.bitmap);
      ASSERT_EQ(whole.status, FLT_OK);
      const auto plain = static_cast<std::size_t>(separations * width);
      for (bool padded : {false, true}) {
        const std::vector<std::uint8_t> full = Data(image, padded);
        const std::size_t lineBytes = full.size() / lines;
        const std::size_t run = lineBytes / static_cast<std::size_t>(separations);
        int n = 0;
        for (std::size_t cut : Cuts(lineBytes, run, full.size(), plain)) {
          // A padded file cut to the unpadded size fits that exactly: read
          // unpadded (below). Data that holds fewer than two of the padded
          // layout's pad positions shows neither layout (below).
          if (padded && cut == plain * lines) continue;
          if (cut <= 2 * static_cast<std::size_t>(width) + 1) continue;
          SCOPED_TRACE(testing::Message() << separations << " separations, width " << width
                                          << (padded ? ", padded" : "") << ", cut to " << cut);
          const std::vector<std::uint8_t> data(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
          // A CMYK load sets up a colour conversion: every third cut.
          ASSERT_NO_FATAL_FAILURE(Check(image, padded, data, whole.rows, separations != 4 || n++ % 3 == 0));
        }
      }
    }
  }
}

TEST_F(Layout, BytesLeftOverAreIgnored) {
  struct Case {
    int separations, width;
    bool padded;
    std::size_t extra;
    std::uint8_t value;  // every byte left over
  };
  const Case cases[] = {
      {1, 5, false, 1, 0x00},  {1, 5, false, 3, 0xFF},   {3, 7, false, 2, 0x00},  {3, 8, false, 100, 0x41},
      {4, 9, false, 5, 0x00},  {4, 64, false, 4095, 7},  {3, 7, true, 1, 0x00},   {4, 10, true, 33, 0x99},
      {1, 64, true, 1000, 0},  {1, 1, false, 3, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.separations << " separations, width " << c.width
                                    << (c.padded ? ", padded" : "") << ", " << c.extra << " more");
    const Image image = PhotoLike(c.separations, c.width, 9, 5);
    LoadResult whole = Load(Write(image, Data(image, false)));
    HostReleaseBitmap(&whole.bitmap);
    std::vector<std::uint8_t> data = Data(image, c.padded);
    data.insert(data.end(), c.extra, c.value);
    ASSERT_NO_FATAL_FAILURE(Check(image, c.padded, data, whole.rows));
  }
}

TEST_F(Layout, ExactSizesAndBytesThatCannotTell) {
  const Image image = PhotoLike(3, 5, 4, 9);
  // A padded file cut to exactly the unpadded size is read as unpadded, as
  // any file of that size is.
  std::vector<std::uint8_t> cut = Data(image, true);
  cut.resize(3 * 5 * 4);
  EXPECT_EQ(Describe(Write(image, cut)).padded, 0);
  // Data of one value shows neither layout: padded (the data differs from
  // the unpadded size), whatever it was written as.
  for (std::size_t size : {61u, 62u, 64u, 70u}) {
    SCOPED_TRACE(size);
    const FltDescription d = Describe(Write(image, std::vector<std::uint8_t>(size, 0x80)));
    EXPECT_EQ(d.padded, 1);
    EXPECT_EQ(d.lineBytes, 18u);
  }
  // Unless it is cut short on one layout's line end only.
  EXPECT_EQ(Describe(Write(image, std::vector<std::uint8_t>(45, 0x80))).padded, 0);
  EXPECT_EQ(Describe(Write(image, std::vector<std::uint8_t>(54, 0x80))).padded, 1);
  // A grey file cut inside its second line holds one pad position of the
  // padded layout and no two lines to compare: padded.
  const Image grey = PhotoLike(1, 40, 4, 3);
  std::vector<std::uint8_t> two = Data(grey, false);
  two.resize(60);
  EXPECT_EQ(Describe(Write(grey, two)).padded, 1);
}

// Pixel data in memory, counting what the evidence reads.
class CountingSampler final : public PixelDataSampler {
 public:
  CountingSampler(std::uint64_t size, std::uint32_t seed) : size_(size), seed_(seed) {}
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override {
    ++reads;
    const std::size_t got = offset >= size_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    for (std::size_t i = 0; i < got; ++i) buffer[i] = static_cast<std::uint8_t>((offset + i) * seed_ >> 3);
    bytes += got;
    return got;
  }
  std::uint64_t bytes = 0;
  int reads = 0;

 private:
  std::uint64_t size_;
  std::uint32_t seed_;
};

TEST(LayoutEvidence, ReadsAFewBlocksWhateverTheFile) {
  struct Case {
    int separations;
    std::int32_t width, height;
    std::uint64_t dataBytes;
  };
  const Case cases[] = {
      {1, 3, 1000000, 2999999},          // narrow lines, a long file
      {4, 2000000000, 2, 12000000000},   // lines of gigabytes
      {3, 100000, 1000, 150000000},      // a cut in the middle
      {3, 640, 480, 640 * 3 * 480 + 7},  // bytes left over
      {255, 20, 3, 12000},               // as many separations as the byte holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    CountingSampler data(c.dataBytes, 2654435761u);
    const CtLayout layout =
        MeasureLayout(c.separations, c.width, c.height, static_cast<std::int64_t>(c.dataBytes + 2048), &data);
    EXPECT_EQ(layout.basis, LayoutBasis::Bytes);
    EXPECT_GT(data.bytes, 0u);
    EXPECT_LE(data.bytes, 3u * (2 * 4096 + 255));
    EXPECT_LE(data.reads, 6);
  }
  // Exact sizes read nothing.
  CountingSampler exact(640 * 3 * 480, 3);
  EXPECT_EQ(MeasureLayout(3, 640, 480, 640 * 3 * 480 + 2048, &exact).basis, LayoutBasis::ExactFit);
  EXPECT_EQ(exact.reads, 0);
}

}  // namespace
}  // namespace ctkit::test
