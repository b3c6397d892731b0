// Every AVX2 row of the YUV-family kernels against its scalar row, byte for
// byte: over all 2^24 RGB inputs where a row takes 3-byte pixels in, over
// seeded random rows otherwise, at widths around the 8-pixel step, on
// buffers that end against an inaccessible page (a read or write past the
// row faults) and start filled with the same marker bytes (a stray write
// inside the buffer shows as a difference).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "color/kernels/kernels.h"
#include "color/kernels/yuv_fast.h"
#include "platform/platform.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

using Row = std::function<void(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t)>;
using BytesFor = std::int64_t (*)(std::int32_t width);

std::int64_t Three(std::int32_t w) { return 3 * static_cast<std::int64_t>(w); }
std::int64_t Two(std::int32_t w) { return 2 * static_cast<std::int64_t>(w); }
std::int64_t Y41p(std::int32_t w) { return 12 * static_cast<std::int64_t>(w) / 8; }

const cc::YuvRows* Avx2() {
  const cc::YuvRows* rows = cc::Avx2YuvRows();
  if (rows == nullptr || (ctkit::platform::CpuFeatures() & ctkit::platform::kCpuAvx2) == 0) return nullptr;
  return rows;
}

// Runs both rows over `input` cut into rows of `width` pixels and compares
// every destination byte.
void Compare(const kt::Bytes& input, std::int32_t width, std::int32_t hub, BytesFor in, BytesFor out,
             const Row& fast, const Row& reference, const char* what) {
  const std::int64_t inRow = in(width), outRow = out(width);
  const std::size_t rows = input.size() / static_cast<std::size_t>(inRow);
  ASSERT_GT(rows, 0u);
  kt::Guarded src(rows * inRow), a(rows * outRow), b(rows * outRow);
  std::memcpy(src.data(), input.data(), src.size());
  std::memset(a.data(), 0xA5, a.size());
  std::memset(b.data(), 0xA5, b.size());
  for (std::size_t y = 0; y < rows; ++y) {
    fast(src.data() + y * inRow, a.data() + y * outRow, width, hub);
    reference(src.data() + y * inRow, b.data() + y * outRow, width, hub);
  }
  ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0) << what << " width " << width << " hub " << hub;
}

struct Case3 {
  const char* name;
  cc::YuvRow3Fn cc::YuvRows::*row;
  BytesFor in, out;
  std::int32_t unit;  // whole groups a decoder row takes (1: any width)
};

// Rows that take 3-byte pixels in.
const Case3 kFromThree[] = {
    {"RgbToYuv", &cc::YuvRows::rgbToYuv, Three, Three, 1},
    {"YuvToRgb", &cc::YuvRows::yuvToRgb, Three, Three, 1},
    {"RgbToYiq", &cc::YuvRows::rgbToYiq, Three, Three, 1},
    {"YiqToRgb", &cc::YuvRows::yiqToRgb, Three, Three, 1},
    {"YiqToRgbPacked", &cc::YuvRows::yiqToRgbPacked, Three, Three, 1},
    {"RgbToYcbcr", &cc::YuvRows::rgbToYcbcr, Three, Three, 1},
    {"YcbcrToRgb", &cc::YuvRows::ycbcrToRgb, Three, Three, 1},
    {"RgbToYuy2", &cc::YuvRows::rgbToYuy2, Three, Two, 1},
    {"RgbToUyvy", &cc::YuvRows::rgbToUyvy, Three, Two, 1},
    {"RgbToY41p", &cc::YuvRows::rgbToY41p, Three, Y41p, 1},
};

// Packed sub-sampled decoders: whole pairs or groups of 8.
const Case3 kDecoders[] = {
    {"Yuy2ToRgb", &cc::YuvRows::yuy2ToRgb, Two, Three, 2},
    {"UyvyToRgb", &cc::YuvRows::uyvyToRgb, Two, Three, 2},
    {"Y41pToRgb", &cc::YuvRows::y41pToRgb, Y41p, Three, 8},
};

Row RowOf(const cc::YuvRows& rows, const Case3& c) { return rows.*(c.row); }

}  // namespace

TEST(YuvFastRows, ThreeByteInputsOverAllRgbValues) {
  const cc::YuvRows* fast = Avx2();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2 rows on this processor";
  const kt::Bytes all = kt::AllRgb();
  for (const Case3& c : kFromThree) {
    for (std::int32_t hub : {1, 0}) {
      Compare(all, 8192, hub, c.in, c.out, RowOf(*fast, c), RowOf(cc::kScalarYuvRows, c), c.name);
    }
  }
}

TEST(YuvFastRows, ThreeByteInputsAtWidthsAroundTheStep) {
  const cc::YuvRows* fast = Avx2();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2 rows on this processor";
  for (const Case3& c : kFromThree) {
    // Around the 8-pixel step and the 16-pixel step of Y41P.
    for (std::int32_t width : {1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 8 * 513 + 3}) {
      for (std::int32_t hub : {1, 0}) {
        const kt::Bytes input = kt::RandomBytes(static_cast<std::size_t>(Three(width)) * 7, 11 + width);
        Compare(input, width, hub, c.in, c.out, RowOf(*fast, c), RowOf(cc::kScalarYuvRows, c), c.name);
      }
    }
  }
}

TEST(YuvFastRows, PackedDecodersOnSeededRows) {
  const cc::YuvRows* fast = Avx2();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2 rows on this processor";
  for (const Case3& c : kDecoders) {
    // 1, step - 1, step, step + 1 groups and a large odd number of them.
    for (std::int32_t groups : {1, 3, 4, 5, 8 / c.unit * 513 + 1}) {
      const std::int32_t width = groups * c.unit;
      for (std::int32_t hub : {1, 0}) {
        const kt::Bytes input = kt::RandomBytes(static_cast<std::size_t>(c.in(width)) * 9, 23 + width);
        Compare(input, width, hub, c.in, c.out, RowOf(*fast, c), RowOf(cc::kScalarYuvRows, c), c.name);
      }
    }
    // Many rows of seeded data: 2^22 pixels.
    const kt::Bytes many = kt::RandomBytes(static_cast<std::size_t>(c.in(4096)) * 1024, 5);
    Compare(many, 4096, 1, c.in, c.out, RowOf(*fast, c), RowOf(cc::kScalarYuvRows, c), c.name);
  }
}

namespace {

// The planar encoder's row: luma bytes and per-group U and V sums, the sums
// of each row in guarded buffers of exactly the groups' size.
void CompareYvu9Encode(const kt::Bytes& input, std::int32_t width, std::int32_t hub, cc::Yvu9EncodeRowFn fast) {
  const std::size_t rows = input.size() / static_cast<std::size_t>(Three(width));
  const std::size_t sumBytes = static_cast<std::size_t>(width / 4) * sizeof(std::int32_t);
  kt::Guarded src(rows * Three(width)), lumaA(rows * width), lumaB(rows * width);
  kt::Guarded ua(sumBytes), va(sumBytes), ub(sumBytes), vb(sumBytes);
  std::memcpy(src.data(), input.data(), src.size());
  std::memset(lumaA.data(), 0xA5, lumaA.size());
  std::memset(lumaB.data(), 0xA5, lumaB.size());
  auto ints = [](kt::Guarded& g) { return reinterpret_cast<std::int32_t*>(g.data()); };
  for (std::size_t y = 0; y < rows; ++y) {
    for (kt::Guarded* g : {&ua, &va, &ub, &vb}) std::memset(g->data(), 0xA5, g->size());
    fast(src.data() + y * Three(width), lumaA.data() + y * width, ints(ua), ints(va), width, hub);
    cc::RgbToYvu9Row(src.data() + y * Three(width), lumaB.data() + y * width, ints(ub), ints(vb), width, hub);
    ASSERT_EQ(std::memcmp(ua.data(), ub.data(), sumBytes), 0) << "U sums, width " << width << " row " << y;
    ASSERT_EQ(std::memcmp(va.data(), vb.data(), sumBytes), 0) << "V sums, width " << width << " row " << y;
  }
  ASSERT_EQ(std::memcmp(lumaA.data(), lumaB.data(), lumaA.size()), 0) << "luma, width " << width;
}

}  // namespace

TEST(YuvFastRows, PlanarEncoderRow) {
  const cc::YuvRows* fast = Avx2();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2 rows on this processor";
  const kt::Bytes all = kt::AllRgb();
  for (std::int32_t hub : {1, 0}) CompareYvu9Encode(all, 4096, hub, fast->rgbToYvu9);
  // 1, 3, 4 and 5 groups of 4 (the step is 2 groups) and a large odd count.
  for (std::int32_t width : {4, 12, 16, 20, 4 * 1023}) {
    for (std::int32_t hub : {1, 0}) {
      CompareYvu9Encode(kt::RandomBytes(static_cast<std::size_t>(Three(width)) * 5, 31 + width), width, hub,
                        fast->rgbToYvu9);
    }
  }
}

TEST(YuvFastRows, PlanarDecoderRow) {
  const cc::YuvRows* fast = Avx2();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2 rows on this processor";
  for (std::int32_t width : {4, 12, 16, 20, 4 * 1025}) {
    for (std::int32_t hub : {1, 0}) {
      const std::size_t chroma = static_cast<std::size_t>(width / 4);
      for (std::uint32_t seed = 0; seed < 64; ++seed) {
        const kt::Bytes bytes = kt::RandomBytes(width + 2 * chroma, seed * 977 + width);
        kt::Guarded luma(width), u(chroma), v(chroma), a(Three(width)), b(Three(width));
        std::memcpy(luma.data(), bytes.data(), width);
        std::memcpy(u.data(), bytes.data() + width, chroma);
        std::memcpy(v.data(), bytes.data() + width + chroma, chroma);
        std::memset(a.data(), 0xA5, a.size());
        std::memset(b.data(), 0xA5, b.size());
        fast->yvu9ToRgb(luma.data(), u.data(), v.data(), a.data(), width, hub);
        cc::Yvu9ToRgbRow(luma.data(), u.data(), v.data(), b.data(), width, hub);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0) << "width " << width << " hub " << hub;
      }
    }
  }
}

namespace {

// The planar encoder's band (4 rows, `columns` blocks) against the scalar
// band: source rows `pad` bytes longer than their pixels, every plane in a
// guarded buffer of exactly its size.
void CompareYvu9Band(const kt::Bytes& input, std::int32_t columns, std::int32_t pad, std::int32_t hub,
                     cc::Yvu9EncodeBandFn fast) {
  const std::int64_t width = 4 * columns, stride = 3 * width + pad;
  const std::size_t bands = input.size() / static_cast<std::size_t>(12 * width);
  ASSERT_GT(bands, 0u);
  kt::Guarded src(bands * 4 * stride), lumaA(bands * 4 * width), lumaB(bands * 4 * width);
  kt::Guarded ua(bands * columns), va(bands * columns), ub(bands * columns), vb(bands * columns);
  std::memset(src.data(), 0x5A, src.size());
  for (std::size_t y = 0; y < 4 * bands; ++y) {
    std::memcpy(src.data() + y * stride, input.data() + y * 3 * width, 3 * width);
  }
  for (kt::Guarded* g : {&lumaA, &lumaB, &ua, &va, &ub, &vb}) std::memset(g->data(), 0xA5, g->size());
  for (std::size_t band = 0; band < bands; ++band) {
    const std::uint8_t* s = src.data() + band * 4 * stride;
    fast(s, stride, lumaA.data() + band * 4 * width, width, ua.data() + band * columns,
         va.data() + band * columns, columns, hub);
    cc::RgbToYvu9Band(s, stride, lumaB.data() + band * 4 * width, width, ub.data() + band * columns,
                      vb.data() + band * columns, columns, hub);
  }
  const std::string what = "columns " + std::to_string(columns) + " pad " + std::to_string(pad) + " hub " +
                           std::to_string(hub);
  ASSERT_EQ(std::memcmp(lumaA.data(), lumaB.data(), lumaA.size()), 0) << "luma, " << what;
  ASSERT_EQ(std::memcmp(ua.data(), ub.data(), ua.size()), 0) << "U, " << what;
  ASSERT_EQ(std::memcmp(va.data(), vb.data(), va.size()), 0) << "V, " << what;
}

}  // namespace

TEST(YuvFastRows, PlanarEncoderBand) {
  const cc::YuvRows* fast = Avx2();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2 rows on this processor";
  // Every RGB value once, as 1024 bands of 4096 pixels.
  const kt::Bytes all = kt::AllRgb();
  for (std::int32_t hub : {1, 0}) CompareYvu9Band(all, 1024, 0, hub, fast->rgbToYvu9Band);
  // Around the 8-block step, with and without a source pad.
  for (std::int32_t columns : {1, 7, 8, 9, 16, 17, 1023}) {
    for (std::int32_t pad : {0, 3}) {
      for (std::int32_t hub : {1, 0}) {
        const kt::Bytes input = kt::RandomBytes(static_cast<std::size_t>(48 * columns) * 6, 41 + columns);
        CompareYvu9Band(input, columns, pad, hub, fast->rgbToYvu9Band);
      }
    }
  }
}

// Saturated and neutral blocks drive the block samples to their extremes:
// the sums reach 4 * 240 and 4 * 16 and the samples stay fixed through the
// (sum + sample) / 5 steps.
TEST(YuvFastRows, PlanarEncoderBandOnExtremeBlocks) {
  const cc::YuvRows* fast = Avx2();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2 rows on this processor";
  const std::uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {255, 255, 0},
                                     {255, 0, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}};
  constexpr std::int32_t kColumns = 24;  // three steps of 8 blocks
  kt::Bytes image(12 * 4 * kColumns);
  for (std::int32_t y = 0; y < 4; ++y) {
    for (std::int32_t x = 0; x < 4 * kColumns; ++x) {
      // Block c takes colour c % 8, its last row the colour of block c + 1.
      const std::int32_t c = (x / 4 + (y == 3 ? 1 : 0)) % 8;
      std::memcpy(&image[3 * (y * 4 * kColumns + x)], colours[c], 3);
    }
  }
  for (std::int32_t hub : {1, 0}) CompareYvu9Band(image, kColumns, 0, hub, fast->rgbToYvu9Band);
}

// The planar encoder takes the blocks a run of columns at a time; each
// block depends on its own 4 × 4 pixels only, so cutting the image into
// 4-pixel-wide strips must give the same planes.
TEST(YuvFastKernels, PlanarEncoderMatchesItsColumnStrips) {
  constexpr std::int32_t kColumns = 301, kWidth = 4 * kColumns, kRows = 8;
  const kt::Bytes image = kt::RandomBytes(3 * kWidth * kRows, 77);
  kt::Bytes whole(kWidth * kRows * 9 / 8);
  ASSERT_EQ(cc::RgbToYvu9(image.data(), whole.data(), kWidth, kRows, 0, 0, 1), CT_OK);
  const std::uint8_t* v = whole.data() + kWidth * kRows;
  const std::uint8_t* u = v + kColumns * (kRows / 4);
  for (std::int32_t column = 0; column < kColumns; ++column) {
    kt::Bytes strip(3 * 4 * kRows), planes(4 * kRows * 9 / 8);
    for (std::int32_t y = 0; y < kRows; ++y) {
      std::memcpy(&strip[12 * y], &image[3 * (y * kWidth + 4 * column)], 12);
    }
    ASSERT_EQ(cc::RgbToYvu9(strip.data(), planes.data(), 4, kRows, 0, 0, 1), CT_OK);
    for (std::int32_t y = 0; y < kRows; ++y) {
      ASSERT_EQ(std::memcmp(&planes[4 * y], &whole[y * kWidth + 4 * column], 4), 0) << column;
    }
    for (std::int32_t band = 0; band < kRows / 4; ++band) {
      EXPECT_EQ(planes[4 * kRows + band], v[band * kColumns + column]) << "V, column " << column;
      EXPECT_EQ(planes[4 * kRows + 2 + band], u[band * kColumns + column]) << "U, column " << column;
    }
  }
}
