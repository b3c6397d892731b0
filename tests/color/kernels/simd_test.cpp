// Every SSE2 row against the portable row it stands for, byte for byte, at
// widths around the 8-pixel step, on buffers that end against a guard page.
#include <gtest/gtest.h>

#include "color/kernels/hub_fast.h"
#include "color/kernels/cmyk_fast.h"
#include "color/kernels/packed.h"
#include "color/kernels/yuv_fast.h"
#include "platform/platform.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

// Widths 1 and 7 never fill an 8-pixel group, 8 and 16 leave no tail, and 9 and 4107 (8 * 513 + 3)
// leave tails of one and three pixels, so both the group loop and the tail code run.
constexpr std::int32_t kWidths[] = {1, 7, 8, 9, 16, 8 * 513 + 3};

const cc::PackedRows* Sse2() {
  // May be null when there are no SSE2 rows, so each test checks the result and skips before it
  // dereferences the pointer.
  const cc::PackedRows* rows = cc::Sse2PackedRows();
  return rows;
}

// Runs `fast` and `reference` over `pixels` pixels of `in` bytes each, row by
// row at `width`, into guarded outputs.
template <typename Fast, typename Ref>
void Compare(const kt::Bytes& input, int inBytes, std::int32_t width, Fast fast, Ref reference,
             const char* what) {
  // Both divisions round down, so pixels beyond the last whole row are dropped. An input shorter
  // than one row gives zero rows and nothing to compare, so callers must pass at least `width`
  // pixels.
  const std::size_t pixels = input.size() / inBytes;
  const std::size_t rows = pixels / width;
  // All rows lie back to back, so only the last one touches the guard page. An access past the end
  // of an earlier row lands in the next row instead of faulting.
  kt::Guarded src(rows * width * inBytes), a(rows * width * 3), b(rows * width * 3);
  std::memcpy(src.data(), input.data(), src.size());
  for (std::size_t y = 0; y < rows; ++y) {
    fast(src.data() + y * width * inBytes, a.data() + y * width * 3, width);
    reference(src.data() + y * width * inBytes, b.data() + y * width * 3, width);
  }
  // A failed ASSERT returns from this function only. The calling test goes on with its next width
  // or factor, so one run can report several failing combinations.
  ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0) << what << " width " << width;
}

}  // namespace

TEST(Sse2Rows, CmyToRgbOverAllRgbInputs) {
  if (Sse2() == nullptr) GTEST_SKIP() << "no SSE2 rows on this processor";
  const kt::Bytes all = kt::AllRgb();
  for (std::int32_t hub : {1, 0}) {
    // 32768 divides the 2^24 pixels into 512 rows without a tail, so every triple goes through
    // whole groups. 32767 is 8 * 4095 + 7, which gives each row a seven-pixel tail.
    for (std::int32_t width : {8 * 4096, 8 * 4096 - 1}) {
      // Trims the input to whole rows: at width 32767 that keeps 512 rows and drops the last 512
      // pixels, while at 32768 nothing is lost.
      const kt::Bytes input(all.begin(), all.begin() + 3 * (all.size() / 3 / width) * width);
      // The reference here is the plain scalar row, so whole groups and tails alike must give the
      // scalar bytes. The loop over kWidths below compares with the portable packed row instead.
      Compare(input, 3, width, [&](auto s, auto d, auto w) { Sse2()->cmyToRgb(s, d, w, hub); },
              [&](auto s, auto d, auto w) { cc::CmyToRgbRow(s, d, w, hub); }, "CmyToRgb");
    }
  }
  for (std::int32_t width : kWidths) {
    const kt::Bytes input = kt::RandomBytes(3 * width * 5, 1);
    Compare(input, 3, width, [&](auto s, auto d, auto w) { Sse2()->cmyToRgb(s, d, w, 1); },
            [&](auto s, auto d, auto w) { cc::kPortablePackedRows.cmyToRgb(s, d, w, 1); }, "CmyToRgb");
  }
}

TEST(Sse2Rows, YiqToRgbOverAllInputs) {
  if (Sse2() == nullptr) GTEST_SKIP() << "no SSE2 rows on this processor";
  const kt::Bytes all = kt::AllRgb();
  // The width is a multiple of 8, so every triple is converted in a whole group and none in a
  // tail. The narrower widths below reach the tail code.
  Compare(all, 3, 8 * 4096, [&](auto s, auto d, auto w) { Sse2()->yiqToRgb(s, d, w, 1); },
          [&](auto s, auto d, auto w) { cc::kPortablePackedRows.yiqToRgb(s, d, w, 1); }, "YiqToRgb");
  for (std::int32_t width : kWidths) {
    for (std::int32_t hub : {0, 1}) {
      const kt::Bytes input = kt::RandomBytes(3 * width * 5, 2);
      // The reference has to be the portable packed row, not the scalar one, because it changes
      // from the packed to the scalar formula at the same pixel as the row under test.
      Compare(input, 3, width, [&](auto s, auto d, auto w) { Sse2()->yiqToRgb(s, d, w, hub); },
              [&](auto s, auto d, auto w) { cc::kPortablePackedRows.yiqToRgb(s, d, w, hub); }, "YiqToRgb");
    }
  }
}

TEST(Sse2Rows, CmykToRgbOnSeededInputs) {
  if (Sse2() == nullptr) GTEST_SKIP() << "no SSE2 rows on this processor";
  // S = 0, 1, 16, 104, 256 and wrapped factors from huge ratios.
  for (std::int32_t factor : {0, 1, 16, 104, 256, -1, 32767, -32768}) {
    // The cast keeps the sum in unsigned arithmetic, where a negative factor wraps harmlessly: -1
    // gives seed 2. Each factor therefore gets its own seed. The sample is 2^20 pixels, or 128
    // rows of 8192.
    const kt::Bytes input = kt::RandomBytes(4 * (1 << 20), 3 + static_cast<std::uint32_t>(factor));
    Compare(input, 4, 8 * 1024, [&](auto s, auto d, auto w) { Sse2()->cmykToRgb(s, d, w, factor, 1); },
            [&](auto s, auto d, auto w) { cc::kPortablePackedRows.cmykToRgb(s, d, w, factor, 1); },
            "CmykToRgb");
    for (std::int32_t width : kWidths) {
      const kt::Bytes small = kt::RandomBytes(4 * width * 3, 4);
      // The long rows above use hub order 1 and these short ones 0, so both orders run for each
      // factor.
      Compare(small, 4, width, [&](auto s, auto d, auto w) { Sse2()->cmykToRgb(s, d, w, factor, 0); },
              [&](auto s, auto d, auto w) { cc::kPortablePackedRows.cmykToRgb(s, d, w, factor, 0); },
              "CmykToRgb");
    }
  }
}

TEST(Sse2Rows, YcckCmykStepOnSeededInputs) {
  if (Sse2() == nullptr) GTEST_SKIP() << "no SSE2 rows on this processor";
  const kt::Bytes input = kt::RandomBytes(4 * (1 << 20), 5);
  // This step takes no factor, so only the width and the hub order vary: order 1 on 128 long rows,
  // order 0 on three rows of each width in kWidths.
  Compare(input, 4, 8 * 1024, [&](auto s, auto d, auto w) { Sse2()->cmykRunToRgb(s, d, w, 1); },
          [&](auto s, auto d, auto w) { cc::kPortablePackedRows.cmykRunToRgb(s, d, w, 1); }, "YcckToRgb");
  for (std::int32_t width : kWidths) {
    const kt::Bytes small = kt::RandomBytes(4 * width * 3, 6);
    Compare(small, 4, width, [&](auto s, auto d, auto w) { Sse2()->cmykRunToRgb(s, d, w, 0); },
            [&](auto s, auto d, auto w) { cc::kPortablePackedRows.cmykRunToRgb(s, d, w, 0); }, "YcckToRgb");
  }
}

// The portable packed rows follow the packed formulas on whole groups and
// the scalar ones on the tail.
TEST(PackedRows, WholeGroupsPackedTailScalar) {
  // Thirteen pixels make one whole group of eight and a tail of five, the smallest mix that needs
  // both formulas to be checked separately.
  const kt::Bytes yiq = kt::RandomBytes(3 * 13, 7);
  kt::Bytes packed(3 * 13), scalar(3 * 13);
  cc::kPortablePackedRows.yiqToRgb(yiq.data(), packed.data(), 13, 1);
  cc::YiqToRgbRow(yiq.data(), scalar.data(), 13, 1);
  for (int x = 0; x < 8; ++x) {
    const cc::Rgb3 p = cc::YiqToRgbPackedPixel(&yiq[3 * x]);
    EXPECT_EQ(packed[3 * x], p.r);
    EXPECT_EQ(packed[3 * x + 1], p.g);
    EXPECT_EQ(packed[3 * x + 2], p.b);
  }
  // Byte 24 is 3 * 8, the first byte of the tail. From there the output must equal the scalar
  // row's, while the loop above checked the first eight pixels against the packed formula.
  EXPECT_TRUE(std::equal(packed.begin() + 24, packed.end(), scalar.begin() + 24));
  // YIQ (0, 0, 0): packed R = |0 + 0 - 228| = 228, like the scalar 228.
  const std::uint8_t black[3] = {0, 0, 0};
  EXPECT_EQ(cc::YiqToRgbPackedPixel(black).r, 228);
  EXPECT_EQ(cc::YiqToRgbPackedPixel(black).g, 128);
  EXPECT_EQ(cc::YiqToRgbPackedPixel(black).b, 59);
}

// The scalar hub rows against the formulas they carry: the complement of
// each byte, and bytes (s2, s1, s0) for (s0, s1, s2). Runs on every
// processor.
TEST(FastHubRows, ScalarRowsFollowTheFormulas) {
  const kt::Bytes all = kt::AllRgb();
  Compare(all, 3, 16 * 2048, [](auto s, auto d, auto w) { cc::RgbToCmyRgbRow(s, d, w); },
          [](auto s, auto d, auto w) {
            for (std::int32_t i = 0; i < 3 * w; ++i) d[i] = static_cast<std::uint8_t>(255 - s[i]);
          },
          "RgbToCmy");
  Compare(all, 3, 16 * 2048, [](auto s, auto d, auto w) { cc::SwapRgbBgrRow(s, d, w); },
          [](auto s, auto d, auto w) {
            for (std::int32_t x = 0; x < w; ++x) {
              d[3 * x] = s[3 * x + 2];
              d[3 * x + 1] = s[3 * x + 1];
              d[3 * x + 2] = s[3 * x];
            }
          },
          "SwapRgbBgr");
}

// The faster hub rows this processor runs against their scalar rows over all
// RGB inputs and at widths around the 16-pixel step.
struct FastHubRow {
  const char* name;
  // A pointer to a chooser: it takes a mask of processor features and returns the row function to
  // use for them.
  cc::HubRowFn (*forFeatures)(std::uint32_t);
  cc::HubRowFn scalar;
};
class FastHubRowTest : public testing::TestWithParam<FastHubRow> {};

TEST_P(FastHubRowTest, MatchesScalar) {
  const FastHubRow& r = GetParam();
  // Checked first because the skip below recognises a missing faster row by its pointer being
  // equal to `scalar`.
  ASSERT_EQ(r.forFeatures(0), r.scalar);
  const cc::HubRowFn fast = r.forFeatures(ctkit::platform::CpuFeatures());
  if (fast == r.scalar) GTEST_SKIP() << r.name << ": no faster row for this processor";
  const kt::Bytes all = kt::AllRgb();
  Compare(all, 3, 16 * 2048, [&](auto s, auto d, auto w) { fast(s, d, w); },
          [&](auto s, auto d, auto w) { r.scalar(s, d, w); }, r.name);
  // Widths 1 and 15 stay below one 16-pixel step, 16 fills it exactly, 17 adds one pixel, and 4825
  // (16 * 301 + 9) leaves a tail of nine.
  for (std::int32_t width : {1, 15, 16, 17, 16 * 301 + 9}) {
    const kt::Bytes input = kt::RandomBytes(3 * width * 3, static_cast<std::uint32_t>(width));
    Compare(input, 3, width, [&](auto s, auto d, auto w) { fast(s, d, w); },
            [&](auto s, auto d, auto w) { r.scalar(s, d, w); }, r.name);
  }
}

// The last argument turns `name` into the suffix of the test name, so names must be unique and use
// only characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Rows, FastHubRowTest,
                         testing::Values(FastHubRow{"RgbToCmy", cc::RgbToCmyRgbRowFor, cc::RgbToCmyRgbRow},
                                         FastHubRow{"SwapRgbBgr", cc::SwapRgbBgrRowFor, cc::SwapRgbBgrRow}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every family: no features, no faster form.
TEST(RowChoice, NoFeaturesGiveTheScalarForms) {
  // Compares addresses, not contents: with an empty feature mask the choosers must return the
  // portable objects themselves.
  EXPECT_EQ(&cc::PackedRowsFor(0), &cc::kPortablePackedRows);
  EXPECT_EQ(&cc::YuvRowsFor(0), &cc::kScalarYuvRows);
  EXPECT_EQ(cc::CmykToRgbPackedRowFor(0), cc::kPortablePackedRows.cmykToRgb);
}
