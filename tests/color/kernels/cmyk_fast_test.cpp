// The faster CMYK rows against the scalar rows they stand for, byte for
// byte, on buffers that end against an inaccessible page.
#include <gtest/gtest.h>

#include <functional>

#include "color/kernels/cmyk_fast.h"
#include "color/kernels/kernels.h"
#include "ctkit/host.h"
#include "host_diagnostics.h"
#include "platform/platform.h"
#include "runtime/host_block.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

using kt::CompareRows;
using kt::RowFn;

constexpr auto& kWidths = kt::kStepWidths;

// Ratios: none, small, the usual, above 1000 (u above the channel), far
// above (wrapping), negative.
constexpr std::int32_t kRatios[] = {0, 1, 500, 1000, 1700, 40000, 10000000, -800};

// `row` against the scalar formula for every ratio and hub order: every
// input once at two ratios, a seeded sample otherwise.
void CheckTableRow(cc::RgbToCmykTableRowFn row, const char* name) {
  const kt::Bytes all = kt::AllRgb();
  ctkit::runtime::HostPtr<cc::RgbToCmykTable> table(
      static_cast<cc::RgbToCmykTable*>(HostAlloc(sizeof(cc::RgbToCmykTable))));
  ASSERT_TRUE(table);
  for (std::int32_t ratio : kRatios) {
    cc::BuildRgbToCmykTable(ratio, *table);
    for (std::int32_t hub : {1, 0}) {
      auto fast = [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { row(*table, s, d, w, hub); };
      auto ref = [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) {
        cc::RgbToCmykRow(s, d, w, ratio, hub);
      };
      SCOPED_TRACE(testing::Message() << name << " ratio " << ratio << " hub " << hub);
      const bool everything = (ratio == 1000 || ratio == 10000000) && hub == 1;
      CompareRows(everything ? all : kt::RandomBytes(3 * 200000, 11), 3, 4, 4096 + 3, fast, ref, "RgbToCmyk");
      for (std::int32_t width : kWidths) {
        CompareRows(kt::RandomBytes(3 * width * 4, 12), 3, 4, width, fast, ref, "RgbToCmyk");
      }
    }
  }
}

}  // namespace

// The portable table row runs on every processor.
TEST(CmykFastRows, PortableTableRowOverAllRgbInputs) {
  ASSERT_EQ(cc::RgbToCmykTableRowFor(0), &cc::RgbToCmykTableRow);
  CheckTableRow(&cc::RgbToCmykTableRow, "portable");
}

TEST(CmykFastRows, FasterTableRowOverAllRgbInputs) {
  const cc::RgbToCmykTableRowFn row = cc::RgbToCmykTableRowFor(ctkit::platform::CpuFeatures());
  if (row == &cc::RgbToCmykTableRow) GTEST_SKIP() << "no faster table row for this processor";
  CheckTableRow(row, "avx2");
}

// The kernel takes the table row on large blocks and the scalar row on
// small ones or when the table cannot be had; all give the scalar bytes.
TEST(CmykFastRows, RgbToCmykKernelMatchesScalarRowOnEveryPath) {
  constexpr std::int32_t kWidth = 1031, kRows = 17;  // above the table threshold
  static_assert(static_cast<std::int64_t>(kWidth) * kRows >= cc::kRgbToCmykTableMinPixels);
  const kt::Bytes input = kt::RandomBytes(3 * kWidth * kRows, 13);
  kt::Bytes expected(4 * kWidth * kRows);
  for (std::int32_t y = 0; y < kRows; ++y) {
    cc::RgbToCmykRow(&input[3 * kWidth * y], &expected[4 * kWidth * y], kWidth, 1000, 1);
  }
  const std::int64_t live = HostDiagLiveBlocks();
  for (bool failTable : {false, true}) {
    kt::Bytes out(expected.size(), 0xEE);
    if (failTable) HostDiagFailAllocation(1);
    ASSERT_EQ(cc::RgbToCmyk(input.data(), out.data(), kWidth, kRows, 1, 1, 1000, 1), CT_OK);
    HostDiagFailAllocation(0);
    EXPECT_EQ(out, expected) << "table allocation failed: " << failTable;
    EXPECT_EQ(HostDiagLiveBlocks(), live);
  }
  kt::Bytes small(4 * 5);
  ASSERT_EQ(cc::RgbToCmyk(input.data(), small.data(), 5, 1, 1, 1, 1000, 1), CT_OK);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), expected.begin()));
}

TEST(CmykFastRows, CmykToRgbAvx2RowsOnSeededInputs) {
  if (cc::CmykToRgbRowFor(ctkit::platform::CpuFeatures()) == &cc::CmykToRgbRow) {
    GTEST_SKIP() << "no AVX2 rows for this processor";
  }
  ASSERT_NE(cc::CmykToRgbRowAvx2(), nullptr);
  // Black factors of ratios 0 .. 1000 and beyond, and wrapped ones.
  for (std::int32_t factor : {0, 1, 16, 104, 256, 300, 4096, -1, 32767, -32768, 65535, -70000}) {
    for (std::int32_t hub : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "factor " << factor << " hub " << hub);
      auto scalar = [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) {
        cc::CmykRowFn fast = cc::CmykToRgbRowAvx2();
        fast(s, d, w, factor, hub);
      };
      auto scalarRef = [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) {
        cc::CmykToRgbRow(s, d, w, factor, hub);
      };
      auto packed = [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) {
        cc::CmykRowFn fast = cc::CmykToRgbPackedRowAvx2();
        fast(s, d, w, factor, hub);
      };
      auto packedRef = [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) {
        cc::kPortablePackedRows.cmykToRgb(s, d, w, factor, hub);
      };
      const kt::Bytes input = kt::RandomBytes(4 * (1 << 18), 20 + static_cast<std::uint32_t>(factor));
      CompareRows(input, 4, 3, 4096 + 1, scalar, scalarRef, "CmykToRgb");
      CompareRows(input, 4, 3, 4096 + 1, packed, packedRef, "CmykToRgb packed");
      for (std::int32_t width : kWidths) {
        const kt::Bytes small = kt::RandomBytes(4 * width * 4, 21);
        CompareRows(small, 4, 3, width, scalar, scalarRef, "CmykToRgb");
        CompareRows(small, 4, 3, width, packed, packedRef, "CmykToRgb packed");
      }
      // The packed row steps 16 pixels at a time, then one group of 8.
      for (std::int32_t width : {15, 16, 17, 24, 31, 33}) {
        const kt::Bytes small = kt::RandomBytes(4 * width * 4, 22);
        CompareRows(small, 4, 3, width, packed, packedRef, "CmykToRgb packed");
      }
    }
  }
}
