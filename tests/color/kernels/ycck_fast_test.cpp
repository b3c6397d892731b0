// The faster YCCK rows against the scalar rows they stand for, byte for
// byte, on buffers that end against an inaccessible page; and the kernels
// that take them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "color/kernels/kernels.h"
#include "color/kernels/ycck_fast.h"
#include "ctkit/host.h"
#include "platform/platform.h"
#include "runtime/host_block.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

using kt::CompareRows;

constexpr auto& kWidths = kt::kStepWidths;

// Two conditions must hold: the processor reports AVX2, and YcckRowsAvx2() returns a row set at
// all. The tests dereference that pointer without a further check, so each must call this first.
bool HaveAvx2() {
  return (ctkit::platform::CpuFeatures() & ctkit::platform::kCpuAvx2) != 0 && cc::YcckRowsAvx2() != nullptr;
}

}  // namespace

// The AVX2 row has to give the same bytes as the scalar row for each width and both pixel orders.
// CompareRows takes rows of three arguments, so the lambdas bind hub.
TEST(YcckFastRows, RgbStepOverAllInputs) {
  if (!HaveAvx2()) GTEST_SKIP() << "no AVX2";
  const cc::YcckRows& fast = *cc::YcckRowsAvx2();
  const kt::Bytes all = kt::AllRgb();
  for (std::int32_t hub : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "hub " << hub);
    for (std::int32_t width : kWidths) {
      CompareRows(
          all, 3, 4, width, [&](auto s, auto d, auto w) { fast.rgbToCmyk(s, d, w, hub); },
          [&](auto s, auto d, auto w) { cc::RgbToYcckCmykRow(s, d, w, hub); }, "RgbToYcckCmyk");
    }
  }
}

// Four-byte pixels have 2^32 values, too many to walk, so a fixed seed supplies a sample that is
// the same on each run.
TEST(YcckFastRows, FourByteRowsOnSeededInputs) {
  if (!HaveAvx2()) GTEST_SKIP() << "no AVX2";
  const cc::YcckRows& fast = *cc::YcckRowsAvx2();
  const cc::YcckTables& standard = cc::DefaultYcckTables();
  const kt::Bytes input = kt::RandomBytes(4u << 22, 41);  // 4 Mi pixels
  for (std::int32_t width : kWidths) {
    // The fast row has no table argument, so it can match the scalar row only when that one reads
    // the standard record.
    CompareRows(input, 4, 4, width, fast.cmykToYcck,
                [&](auto s, auto d, auto w) { cc::CmykToYcckRow(standard, s, d, w); }, "CmykToYcck");
    CompareRows(input, 4, 4, width, fast.ycckToCmyk,
                [&](auto s, auto d, auto w) { cc::YcckToCmykRow(standard, s, d, w); }, "YcckToCmyk");
    for (std::int32_t hub : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "hub " << hub);
      CompareRows(
          input, 4, 3, width, [&](auto s, auto d, auto w) { fast.cmykRunToRgb(s, d, w, hub); },
          [&](auto s, auto d, auto w) { cc::CmykRunToRgbRow(s, d, w, hub); }, "CmykRunToRgb");
      // The packed row is held to the portable packed row, not to CmykRunToRgbRow, because the two
      // divide differently: C = 250 with K = 10 gives 4 in packed form and 5 in scalar form.
      CompareRows(
          input, 4, 3, width, [&](auto s, auto d, auto w) { fast.cmykRunToRgbPacked(s, d, w, hub); },
          [&](auto s, auto d, auto w) { cc::kPortablePackedRows.cmykRunToRgb(s, d, w, hub); },
          "CmykRunToRgb packed");
    }
  }
}

// Only a record equal to the built one takes the computed rows; any other
// is read entry by entry.
TEST(YcckFastRows, NonStandardTablesAreLookedUp) {
  ctkit::runtime::HostPtr<cc::YcckTables> own(static_cast<cc::YcckTables*>(HostAlloc(sizeof(cc::YcckTables))));
  ASSERT_TRUE(own);
  // The record is filled in place because its limit member is a pointer into a record. A struct
  // copy keeps the old pointer and is not accepted as standard, as moved shows below.
  cc::BuildYcckTables(*own);
  EXPECT_TRUE(cc::IsStandardYcckTables(cc::DefaultYcckTables()));
  // A second record at another address still counts as standard, so the check cannot simply
  // compare against the address of the default one.
  EXPECT_TRUE(cc::IsStandardYcckTables(*own));

  constexpr std::int32_t kWidth = 37, kRows = 3;
  kt::Bytes input = kt::RandomBytes(4 * kWidth * kRows, 42);
  // The first pixel is set by hand so that it surely reaches both changed entries: read as CMYK it
  // has r = 255 - 10 = 245, and read as YCCK its third byte is cr = 128.
  input[0] = 10;  // r = 245: a forward entry changed below
  input[1] = 128;
  input[2] = 128;  // cr = 128: an inverse entry changed below
  // One entry is changed for each direction, as the loop below sends the same record through both
  // conversions.
  own->forward[cc::kYr][245] += 5 << 16;
  own->inverse[cc::kCrToR][128] += 7;
  EXPECT_FALSE(cc::IsStandardYcckTables(*own));
  cc::YcckTables moved = cc::DefaultYcckTables();  // limit still points into the default record
  EXPECT_FALSE(cc::IsStandardYcckTables(moved));

  for (bool forward : {true, false}) {
    kt::Bytes out(input.size()), expected(input.size()), standard(input.size());
    for (std::int32_t y = 0; y < kRows; ++y) {
      // Rows follow each other without padding, matching the alignments of 0 passed to the
      // kernels: row 2 starts at 4 * 37 * 2 = 296.
      const std::size_t at = 4 * static_cast<std::size_t>(kWidth) * y;
      if (forward) {
        cc::CmykToYcckRow(*own, &input[at], &expected[at], kWidth);
        cc::CmykToYcckRow(cc::DefaultYcckTables(), &input[at], &standard[at], kWidth);
      } else {
        cc::YcckToCmykRow(*own, &input[at], &expected[at], kWidth);
        cc::YcckToCmykRow(cc::DefaultYcckTables(), &input[at], &standard[at], kWidth);
      }
    }
    // If both records gave the same bytes, a kernel that ignored the caller's tables would also
    // pass the comparison below.
    ASSERT_NE(expected, standard);  // the changed entries show
    const cc::Status status = forward ? cc::CmykToYcck(own.get(), input.data(), out.data(), kWidth, kRows, 0, 0)
                                      : cc::YcckToCmyk(own.get(), input.data(), out.data(), kWidth, kRows, 0, 0);
    ASSERT_EQ(status, CT_OK);
    EXPECT_EQ(out, expected) << (forward ? "CmykToYcck" : "YcckToCmyk");
  }
}

// The formula-method kernels, row by row with pads on both sides, give the
// scalar steps' bytes on both the scalar and the packed path.
TEST(YcckFastRows, KernelsMatchScalarStepsWithPads) {
  // 45 pixels are five steps of 8 and a remainder of 5, so the packed path also runs its scalar
  // tail.
  constexpr std::int32_t kWidth = 45, kRows = 4, kAlign = 16;
  constexpr std::int32_t kRgbStride = 144, kYcckStride = 192;  // 135 and 180 bytes padded to 16
  const cc::YcckTables& t = cc::DefaultYcckTables();
  const kt::Bytes rgb = kt::RandomBytes(kRgbStride * kRows, 43);
  const kt::Bytes ycck = kt::RandomBytes(kYcckStride * kRows, 44);
  // Holds one row of the intermediate CMYK step and is overwritten for each row.
  kt::Bytes cmyk(4 * kWidth);
  for (std::int32_t hub : {1, 0}) {
    // Both buffers start with the same marker and the scalar rows write only pixels, so a kernel
    // that touches the 12 pad bytes of a row shows up as a difference.
    kt::Bytes out(kYcckStride * kRows, 0x5A), expected(kYcckStride * kRows, 0x5A);
    for (std::int32_t y = 0; y < kRows; ++y) {
      cc::RgbToYcckCmykRow(&rgb[kRgbStride * y], cmyk.data(), kWidth, hub);
      cc::CmykToYcckRow(t, cmyk.data(), &expected[kYcckStride * y], kWidth);
    }
    // Null tables must give the same bytes as the default record used for the expected rows.
    ASSERT_EQ(cc::RgbToYcck(nullptr, rgb.data(), out.data(), kWidth, kRows, kAlign, kAlign, hub), CT_OK);
    EXPECT_EQ(out, expected) << "RgbToYcck hub " << hub;

    for (int level : {0, 2}) {
      const kt::SimdScope simd(level);
      kt::Bytes back(kRgbStride * kRows, 0x5A), want(kRgbStride * kRows, 0x5A);
      for (std::int32_t y = 0; y < kRows; ++y) {
        cc::YcckToCmykRow(t, &ycck[kYcckStride * y], cmyk.data(), kWidth);
        // The level decides which rounding is expected: level 0 takes the scalar division, level 2
        // the packed one. One reference for both would fail on pixels where the two differ by one.
        if (level == 0) {
          cc::CmykRunToRgbRow(cmyk.data(), &want[kRgbStride * y], kWidth, hub);
        } else {
          cc::kPortablePackedRows.cmykRunToRgb(cmyk.data(), &want[kRgbStride * y], kWidth, hub);
        }
      }
      ASSERT_EQ(cc::YcckToRgb(nullptr, ycck.data(), back.data(), kWidth, kRows, kAlign, kAlign, hub), CT_OK);
      EXPECT_EQ(back, want) << "YcckToRgb hub " << hub << " level " << level;
    }
  }
}
