// The kernel frame: pads, probes, the colour-space check, the capability
// level and the pack/unpack helpers.
#include <gtest/gtest.h>

#include "color/kernels/kernels.h"
#include "platform/platform.h"
#include "support.h"

namespace cc = ctkit::color;

// The pad fills a row up to the next multiple of the alignment: 5 bytes at 8 need 3 more, and 16
// at 4 need none. Alignments of 0, 1 and below zero all mean no pad.
TEST(Frame, RowPadFollowsTheAlignment) {
  struct Case {
    std::int64_t row;
    std::int32_t alignment;
    std::int64_t pad;
  } cases[] = {{3, 4, 1}, {15, 4, 1}, {16, 4, 0}, {3, 0, 0}, {3, 1, 0}, {5, 8, 3}, {3, -4, 0}};
  for (const auto& c : cases) EXPECT_EQ(cc::RowPad(c.row, c.alignment), c.pad) << c.row << "/" << c.alignment;
}

TEST(Frame, ColorSpaceCheck) {
  std::uint8_t byte = 0;
  // The table also fixes the order of the checks: an unknown identifier with a null buffer reports
  // the unsupported space, not the bad argument. Y41P needs a width in multiples of 8, YUY2 and
  // UYVY an even one, and YVU9 multiples of 4 in both directions, so 8 by 6 and 6 by 8 each break
  // one side. The single byte serves every size, as only the pointer is judged here and not the
  // room behind it.
  struct Case {
    ColorSpaceId id;
    std::int32_t width, rows;
    const void* buffer;
    std::int32_t status;
  } cases[] = {
      {CS_RGB, 1, 1, &byte, CT_OK},           {-1, 1, 1, &byte, CT_UNSUPPORTED_SPACE},
      {16, 1, 1, &byte, CT_UNSUPPORTED_SPACE}, {127, 1, 1, &byte, CT_UNSUPPORTED_SPACE},
      {CS_HSI, 1, 1, &byte, CT_OK},            {CS_RGB, 1, 1, nullptr, CT_INVALID_ARGUMENT},
      {16, 1, 1, nullptr, CT_UNSUPPORTED_SPACE}, {CS_RGB, 0, 1, &byte, CT_INVALID_ARGUMENT},
      {CS_RGB, 1, -1, &byte, CT_INVALID_ARGUMENT}, {CS_Y41P, 12, 1, &byte, CT_INVALID_ARGUMENT},
      {CS_Y41P, 16, 1, &byte, CT_OK},          {CS_YUY2, 3, 1, &byte, CT_INVALID_ARGUMENT},
      {CS_UYVY, 3, 1, &byte, CT_INVALID_ARGUMENT}, {CS_UYVY, 4, 1, &byte, CT_OK},
      {CS_YVU9, 8, 6, &byte, CT_INVALID_ARGUMENT}, {CS_YVU9, 6, 8, &byte, CT_INVALID_ARGUMENT},
      {CS_YVU9, 8, 4, &byte, CT_OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cc::ColorSpaceCheck(c.id, c.width, c.rows, c.buffer), c.status)
        << "id " << c.id << " " << c.width << "x" << c.rows;
  }
}

TEST(Frame, CapabilityLevelFromFeatures) {
  using ctkit::platform::kCpuMmx;
  using ctkit::platform::kCpuSse;
  EXPECT_EQ(cc::CapabilityFromFeatures(0), 0);
  EXPECT_EQ(cc::CapabilityFromFeatures(kCpuMmx), 1);
  EXPECT_EQ(cc::CapabilityFromFeatures(kCpuSse), 2);
  // SSE alone already gives level 2, so adding MMX to it changes nothing.
  EXPECT_EQ(cc::CapabilityFromFeatures(kCpuMmx | kCpuSse), 2);
  // SimdLevel is the kept capability unless forced; a conversion does not
  // undo a forced level.
  EXPECT_EQ(cc::SimdLevel(), cc::ProcessorCapability());
  EXPECT_EQ(cc::ProcessorCapability(), cc::CapabilityFromFeatures(ctkit::platform::CpuFeatures()));
  {
    // The inner block limits the forced level's lifetime, so the check after it sees the
    // processor's own level again.
    kt::SimdScope scope(0);
    std::uint8_t px[3] = {1, 2, 3}, out[3];
    ASSERT_EQ(ConvertDirect(CS_RGB, CS_BGR, px, out, 1, 1, 0, 0), CT_OK);
    EXPECT_EQ(cc::SimdLevel(), 0);
  }
  EXPECT_EQ(cc::SimdLevel(), cc::ProcessorCapability());
}

TEST(Frame, ProbesRefuseUnmappedAndReadOnlyPages) {
  // Three neighbouring pages: one left writable, one without access and one that can only be read.
  // As they adjoin, a range can begin in the first and run into the second.
  kt::Pages pages(3);
  const std::size_t page = kt::Pages::PageSize();
  pages.Protect(1, PROT_NONE);
  pages.Protect(2, PROT_READ);
  std::uint8_t* ok = pages.Page(0);
  std::uint8_t* none = pages.Page(1);
  std::uint8_t* readOnly = pages.Page(2);
  std::memset(ok, 0x5A, page);

  // Unreadable source: -13, destination untouched.
  EXPECT_EQ(cc::RgbToCmy(none, ok, 4, 1, 0, 0, 1), CT_INVALID_ARGUMENT);
  EXPECT_EQ(ok[0], 0x5A);
  // Source running into the unmapped page.
  EXPECT_EQ(cc::RgbToCmy(none - 6, ok, 4, 1, 0, 0, 1), CT_INVALID_ARGUMENT);
  EXPECT_EQ(ok[0], 0x5A);
  // Read-only destination: -13; readable as a source it is fine.
  EXPECT_EQ(cc::RgbToCmy(ok, readOnly, 4, 1, 0, 0, 1), CT_INVALID_ARGUMENT);
  // This call succeeds and so writes to the first page, which is why the page is filled again
  // before the direct conversions.
  EXPECT_EQ(cc::RgbToCmy(readOnly, ok, 4, 1, 0, 0, 1), CT_OK);
  // A zero-length range always passes.
  EXPECT_EQ(cc::RgbToCmy(none, none, 0, 1, 0, 0, 1), CT_OK);
  // The direct conversion reports the same ranges with -60.
  std::memset(ok, 0x5A, page);
  EXPECT_EQ(ConvertDirect(CS_RGB, CS_CMY, none, ok, 4, 1, 0, 0), CT_BAD_POINTER);
  EXPECT_EQ(ConvertDirect(CS_RGB, CS_CMY, ok, readOnly, 4, 1, 0, 0), CT_BAD_POINTER);
  // The source needs 12 bytes but starts 11 before the end of the page, so just its last byte is
  // out of reach.
  EXPECT_EQ(ConvertDirect(CS_CMY, CS_HSV, ok + page - 11, ok, 4, 1, 0, 0), CT_BAD_POINTER);
  EXPECT_EQ(ok[0], 0x5A);
}

TEST(Frame, OverflowingRangesAreRefused) {
  std::uint8_t buffer[64] = {};
  // The square of INT32_MAX is about 4.6e18. Three bytes a pixel bring that to about 1.4e19, past
  // the signed 64-bit limit of about 9.2e18, so the size cannot be held before any memory is
  // looked at.
  const std::int32_t huge = INT32_MAX;
  EXPECT_EQ(cc::RgbToXyz(buffer, buffer, huge, huge, 4, 4, 1), CT_INVALID_ARGUMENT);
  EXPECT_EQ(cc::RgbToCmy(buffer, buffer, huge, huge, 0, 0, 1), CT_INVALID_ARGUMENT);
  EXPECT_EQ(cc::RgbToCmy(buffer, buffer, -1, 1, 0, 0, 1), CT_INVALID_ARGUMENT);
  // The direct conversion reports a size that overflows as a bad argument, not with the
  // bad-pointer status it has for ranges that fail the probe.
  EXPECT_EQ(ConvertDirect(CS_RGB, CS_XYZ, buffer, buffer, huge, huge, 0, 0), CT_INVALID_ARGUMENT);
  EXPECT_EQ(ConvertDirect(CS_RGB, CS_CMYK, buffer, buffer, huge, huge, 0, 0), CT_INVALID_ARGUMENT);
}

TEST(Frame, PackAndUnpackRows) {
  // 2 rows of 3 pixels of 3 bytes at alignment 4: rows of 9 bytes + 3 pad.
  kt::Bytes padded(24, 0xEE);
  // The second row starts at byte 12, after 9 bytes of pixels and 3 of pad, and at byte 9 once
  // packed. Values from 100 up keep it apart from the first.
  for (int i = 0; i < 9; ++i) {
    padded[i] = static_cast<std::uint8_t>(i);
    padded[12 + i] = static_cast<std::uint8_t>(100 + i);
  }
  kt::Bytes run(18, 0);
  cc::PackRows(padded.data(), run.data(), 2, 3, 3, 4);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(run[i], i);
    EXPECT_EQ(run[9 + i], 100 + i);
  }
  kt::Bytes back(24, 0x77);
  cc::UnpackRows(run.data(), back.data(), 2, 3, 3, 4);
  // Positions 9 to 11 of each 12-byte row are pad and must keep the 0x77 fill; the 0xEE pads of
  // the first buffer must not come back.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(back[i], (i % 12) < 9 ? padded[i] : 0x77) << i;
  cc::PackRows(nullptr, run.data(), 2, 3, 3, 4);  // nothing happens
  cc::UnpackRows(run.data(), nullptr, 2, 3, 3, 4);
}

// The sides the direct conversion and the run measure: truncated rows, a
// rounded-up extent, the planar layout, and figures that overflow.
TEST(Frame, MeasuredSides) {
  // The extent is the total of pixel bits in bytes plus one pad for each row. For 12 bits, 3 by 2
  // at alignment 8, a row of 36 bits truncates to 4 bytes with a pad of 4, yet the extent is 72 /
  // 8 + 2 * 4 = 17, one more than two rows of 8. With 0 bits the planar formula applies, 8 * 4 * 9
  // / 8 = 36, and the alignment is ignored.
  struct Case {
    std::int32_t bits, width, rows, alignment;
    std::int64_t rowBytes, pad;
    std::size_t extent;
  } cases[] = {
      {24, 5, 2, 4, 15, 1, 32},  {24, 4, 2, 4, 12, 0, 24}, {12, 3, 2, 0, 4, 0, 9},
      {12, 3, 2, 8, 4, 4, 17},   {0, 8, 4, 16, 0, 0, 36},  {192, 1, 1, 16, 24, 8, 32},
      {16, 3, 1, 1, 6, 0, 6},
  };
  for (const Case& c : cases) {
    cc::Side side;
    ASSERT_TRUE(cc::MeasureSide(c.bits, c.width, c.rows, c.alignment, side)) << c.bits << " " << c.width;
    EXPECT_EQ(side.rowBytes, c.rowBytes) << c.bits << " " << c.width;
    EXPECT_EQ(side.pad, c.pad) << c.bits << " " << c.width;
    EXPECT_EQ(side.extent, c.extent) << c.bits << " " << c.width;
  }
  cc::Side side;
  // Both calls must return false instead of a wrapped or negative size that a caller might go on
  // to use.
  EXPECT_FALSE(cc::MeasureSide(192, INT32_MAX, INT32_MAX, 0, side));
  EXPECT_FALSE(cc::MeasureSide(24, -1, 1, 0, side));
}

// One entry per identifier: the hub spaces have no kernels, every other
// known space has both, and unknown identifiers have no entry.
TEST(Frame, SpaceTable) {
  // The range starts below zero and runs past the known identifiers, so lookups outside the table
  // on either side are tried too.
  for (ColorSpaceId id = -2; id <= 130; ++id) {
    const cc::SpaceKernels* entry = cc::SpaceKernelsOf(id);
    if (!cc::IsKnownSpace(id)) {
      EXPECT_EQ(entry, nullptr) << id;
      EXPECT_EQ(cc::BitsPerPixel(id), 0) << id;
      continue;
    }
    // ASSERT and not EXPECT, because the lines below read through the pointer.
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(entry->id, id);
    EXPECT_EQ(entry->fromHub == nullptr, cc::IsHub(id)) << id;
    EXPECT_EQ(entry->toHub == nullptr, cc::IsHub(id)) << id;
  }
  EXPECT_EQ(cc::BitsPerPixel(CS_XYZ), 192);
  EXPECT_EQ(cc::BitsPerPixel(CS_Y41P), 12);
  // YVU9 is a known space with 0 bits a pixel; MeasureSide takes that 0 as the sign of the planar
  // layout.
  EXPECT_EQ(cc::BitsPerPixel(CS_YVU9), 0);
  EXPECT_EQ(cc::SpaceKernelsOf(CS_CMYK)->options, cc::kTakesBlackRatio);
}
