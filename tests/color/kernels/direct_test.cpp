// The handle-less direct conversion: copies, swaps, routing through the
// hub, pads, and its failure statuses.
#include <gtest/gtest.h>

#include "color/kernels/kernels.h"
#include "ctkit/host.h"
#include "host_diagnostics.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

// Both hub orders, RGB and BGR, are in the list, so a loop meant for the other spaces has to skip
// them with IsHub. A space left out here is left out of the hub-order, two-step and pad tests as
// well.
constexpr ColorSpaceId kAll[] = {CS_RGB, CS_YUV, CS_CMYK, CS_HSV,  CS_HLS,  CS_YIQ,  CS_CMY,  CS_LAB, CS_XYZ,
                                 CS_YUY2, CS_YVU9, CS_YCCK, CS_BGR, CS_Y41P, CS_UYVY, CS_YCBCR, CS_HSI};

// A width and row count every layout accepts.
constexpr std::int32_t kWidth = 8, kRows = 4;

// Bytes of a block of id without pads.
std::size_t BlockBytes(ColorSpaceId id, std::int32_t width, std::int32_t rows) {
  // BitsPerPixel gives 0 for the planar YVU9, so its size is worked out here at 9 bits a pixel: a
  // block of 8 by 4 takes 32 * 9 / 8 = 36 bytes.
  if (id == CS_YVU9) return static_cast<std::size_t>(width) * rows * 9 / 8;
  // The cast comes first so that the product is formed in size_t. The division comes last, which
  // keeps 12-bit Y41P exact: 8 * 4 * 12 / 8 = 48 bytes.
  return static_cast<std::size_t>(width) * rows * cc::BitsPerPixel(id) / 8;
}

// Random source bytes; XYZ sources hold finite doubles.
kt::Bytes Source(ColorSpaceId id, std::int32_t width, std::int32_t rows, std::uint32_t seed) {
  // The seed fixes the bytes, so a failure repeats with the same input on the next run.
  kt::Bytes bytes = kt::RandomBytes(BlockBytes(id, width, rows), seed);
  if (id == CS_XYZ) {
    // Random bit patterns could form a NaN or an infinity, so each group of 8 bytes is replaced by
    // a double made from its own first byte. The values run from 0 to 255 / 200 = 1.275. The byte
    // is read before memcpy overwrites it, and memcpy avoids reaching into a byte buffer through a
    // double pointer.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const double v = bytes[i] / 200.0;
      std::memcpy(&bytes[i], &v, sizeof v);
    }
  }
  return bytes;
}

// Converts a block without pads on either side, since both alignments are 0, and returns the
// output. The status is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value; after a failure the caller goes on with whatever the zero-filled buffer holds.
kt::Bytes Convert(ColorSpaceId from, ColorSpaceId to, const kt::Bytes& src, std::int32_t width,
                  std::int32_t rows) {
  kt::Bytes out(BlockBytes(to, width, rows), 0);
  EXPECT_EQ(ConvertDirect(from, to, src.data(), out.data(), width, rows, 0, 0), CT_OK)
      << from << " -> " << to;
  return out;
}

// Takes the block by value, so the caller's copy keeps its order. Swapping the first and third
// byte of each pixel is its own inverse, which lets the tests use it from RGB to BGR and back.
kt::Bytes SwapHub(kt::Bytes rgb) {
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  return rgb;
}

}  // namespace

TEST(ConvertDirect, SameSpaceCopies) {
  // Rows of 15 bytes (RGB, width 5): pad 1 at alignment 4, none at 1.
  const kt::Bytes input = kt::RandomBytes(32, 1);
  // With one buffer for both sides, source rows start 16 bytes apart and destination rows 15
  // apart, so this request is refused and the buffer must stay as it was. With equal pads, as in
  // the next call, the same copy in place succeeds.
  kt::Bytes inPlace = input;
  EXPECT_EQ(ConvertDirect(CS_RGB, CS_RGB, inPlace.data(), inPlace.data(), 5, 2, 4, 1), CT_IN_PLACE_PADS_DIFFER);
  EXPECT_EQ(inPlace, input);
  EXPECT_EQ(ConvertDirect(CS_RGB, CS_RGB, inPlace.data(), inPlace.data(), 5, 2, 4, 4), CT_OK);
  EXPECT_EQ(inPlace, input);

  // The buffer has room for two padded rows but the output is packed: the second row is read from
  // byte 16 and lands at byte 15. The copy ends after 30 bytes, so byte 30 must keep its fill.
  kt::Bytes out(32, 0xCD);
  EXPECT_EQ(ConvertDirect(CS_RGB, CS_RGB, input.data(), out.data(), 5, 2, 4, 1), CT_OK);
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + 15, out.begin()));
  EXPECT_TRUE(std::equal(input.begin() + 16, input.begin() + 31, out.begin() + 15));
  EXPECT_EQ(out[30], 0xCD);

  // Planar YVU9 copies its whole buffer.
  const kt::Bytes planar = kt::RandomBytes(36, 2);
  // A block of 8 by 4 fills 36 bytes exactly, and the alignment of 4 adds no pads to it.
  kt::Bytes copy(36, 0);
  EXPECT_EQ(ConvertDirect(CS_YVU9, CS_YVU9, planar.data(), copy.data(), 8, 4, 4, 4), CT_OK);
  EXPECT_EQ(copy, planar);
}

TEST(ConvertDirect, SwapsRgbAndBgr) {
  // The odd width of 7 gives rows of 21 bytes, so the swap is also tried where a row does not end
  // on a multiple of 4 or 8.
  const kt::Bytes rgb = kt::RandomBytes(3 * 7 * 3, 3);
  const kt::Bytes bgr = Convert(CS_RGB, CS_BGR, rgb, 7, 3);
  EXPECT_EQ(bgr, SwapHub(rgb));
  EXPECT_EQ(Convert(CS_BGR, CS_RGB, bgr, 7, 3), rgb);
}

TEST(ConvertDirect, RefusesBadArguments) {
  // The destination has a known fill, so the loop can show that a refused call wrote nothing.
  kt::Bytes src(96, 1), dst(96, 0x42);
  // The cases cover unknown identifiers, null buffers, an empty width, and sizes the layouts
  // reject: Y41P needs a width in multiples of 8, YUY2 an even width, and YVU9 a row count in
  // multiples of 4.
  struct Case {
    ColorSpaceId from, to;
    const void* s;
    void* d;
    std::int32_t width, rows, status;
  } cases[] = {
      {CS_RGB, 200, src.data(), dst.data(), 4, 1, CT_UNSUPPORTED_SPACE},
      {-3, CS_RGB, src.data(), dst.data(), 4, 1, CT_UNSUPPORTED_SPACE},
      {CS_RGB, CS_CMY, nullptr, dst.data(), 4, 1, CT_INVALID_ARGUMENT},
      {CS_RGB, CS_CMY, src.data(), nullptr, 4, 1, CT_INVALID_ARGUMENT},
      {CS_RGB, CS_CMY, src.data(), dst.data(), 0, 1, CT_INVALID_ARGUMENT},
      {CS_RGB, CS_Y41P, src.data(), dst.data(), 12, 1, CT_INVALID_ARGUMENT},
      {CS_YUY2, CS_RGB, src.data(), dst.data(), 3, 1, CT_INVALID_ARGUMENT},
      {CS_RGB, CS_YVU9, src.data(), dst.data(), 8, 6, CT_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertDirect(c.from, c.to, c.s, c.d, c.width, c.rows, 0, 0), c.status) << c.from << "->" << c.to;
    EXPECT_EQ(dst, kt::Bytes(96, 0x42));
  }
}

// Every kernel reads and writes the hub through the order flag: a BGR block
// converts exactly as the same colours in RGB order.
TEST(ConvertDirect, BgrAndRgbGiveTheSameColours) {
  for (ColorSpaceId id : kAll) {
    if (cc::IsHub(id)) continue;
    // Adding the identifier to the seed gives each space its own input.
    const kt::Bytes rgb = kt::RandomBytes(3 * kWidth * kRows, 10 + id);
    EXPECT_EQ(Convert(CS_RGB, id, rgb, kWidth, kRows), Convert(CS_BGR, id, SwapHub(rgb), kWidth, kRows))
        << "to " << id;
    // The other direction starts from one source block and writes both hub orders, which may
    // differ only by the swap.
    const kt::Bytes src = Source(id, kWidth, kRows, 20 + id);
    EXPECT_EQ(SwapHub(Convert(id, CS_RGB, src, kWidth, kRows)), Convert(id, CS_BGR, src, kWidth, kRows))
        << "from " << id;
  }
}

// Between two non-hub spaces the result equals the two steps through RGB
// (HSV to CMYK among them).
TEST(ConvertDirect, TwoStepsThroughTheHub) {
  for (ColorSpaceId from : kAll) {
    for (ColorSpaceId to : kAll) {
      // Pairs with a hub space take a single step and equal spaces are a plain copy, so neither
      // has two steps to compare.
      if (cc::IsHub(from) || cc::IsHub(to) || from == to) continue;
      const kt::Bytes src = Source(from, kWidth, kRows, 100 + from);
      // Equality is exact, which holds the direct route to the same 8-bit RGB values between its
      // steps. A route that kept more precision on the way could round differently and fail here.
      EXPECT_EQ(Convert(from, to, src, kWidth, kRows),
                Convert(CS_RGB, to, Convert(from, CS_RGB, src, kWidth, kRows), kWidth, kRows))
          << from << " -> " << to;
    }
  }
}

TEST(ConvertDirect, HsvToCmykWithPadsEqualsTwoSteps) {
  // Width 5 at alignment 4: HSV rows of 15 + 1, CMYK rows of 20 + 0; RGB 15 + 1.
  const kt::Bytes hsv = kt::RandomBytes(16 * 3, 7);
  // The three layouts have strides of 16, 20 and 16 bytes. The HSV pads hold random bytes, so a
  // step that took a pad for pixel data would shift the colours after it.
  kt::Bytes direct(20 * 3, 0), rgb(16 * 3, 0), twoSteps(20 * 3, 0);
  ASSERT_EQ(ConvertDirect(CS_HSV, CS_CMYK, hsv.data(), direct.data(), 5, 3, 4, 4), CT_OK);
  ASSERT_EQ(ConvertDirect(CS_HSV, CS_RGB, hsv.data(), rgb.data(), 5, 3, 4, 4), CT_OK);
  ASSERT_EQ(ConvertDirect(CS_RGB, CS_CMYK, rgb.data(), twoSteps.data(), 5, 3, 4, 4), CT_OK);
  EXPECT_EQ(direct, twoSteps);
}

// Pads are skipped on the source and never written on the destination.
TEST(ConvertDirect, PadsAreSkippedAndLeftUntouched) {
  constexpr std::int32_t kAlign = 16;
  for (ColorSpaceId id : kAll) {
    if (cc::IsHub(id)) continue;
    // Each width is one its layout accepts and one that leaves a pad at alignment 16 on both
    // interleaved sides. UYVY at width 6 has rows of 12 + 4 bytes, Y41P at width 8 also 12 + 4,
    // and a 3-byte space at width 5 has 15 + 1.
    const std::int32_t width = id == CS_YUY2 || id == CS_UYVY ? 6 : (id == CS_Y41P ? 8 : (id == CS_YVU9 ? 4 : 5));
    const std::int32_t rows = 4;
    for (bool toHub : {false, true}) {
      const ColorSpaceId from = toHub ? id : CS_RGB, to = toHub ? CS_RGB : id;
      const kt::Bytes plain = Source(from, width, rows, 300 + id);
      // The same pixels converted without pads are the reference for the padded run below.
      const kt::Bytes expected = Convert(from, to, plain, width, rows);
      auto rowOf = [&](ColorSpaceId s) { return static_cast<std::size_t>(width) * cc::BitsPerPixel(s) / 8; };
      auto padOf = [&](ColorSpaceId s) {
        // YVU9 has no interleaved rows, and its 0 bits a pixel make rowOf give 0, so its pad is
        // set to 0 directly.
        return s == CS_YVU9 ? std::size_t{0} : static_cast<std::size_t>(cc::RowPad(static_cast<std::int64_t>(rowOf(s)), kAlign));
      };
      // Source rows spread out with garbage pads (YVU9 keeps its planes).
      kt::Bytes src;
      if (from == CS_YVU9) {
        src = plain;
      } else {
        // The whole buffer is random at first and the rows are then copied over it, which leaves
        // garbage in the pads alone.
        src = kt::RandomBytes((rowOf(from) + padOf(from)) * rows, 400 + id);
        for (std::int32_t y = 0; y < rows; ++y) {
          std::copy_n(plain.begin() + y * rowOf(from), rowOf(from), src.begin() + y * (rowOf(from) + padOf(from)));
        }
      }
      const std::size_t dstRow = to == CS_YVU9 ? 0 : rowOf(to), dstPad = padOf(to);
      kt::Bytes dst(to == CS_YVU9 ? expected.size() : (dstRow + dstPad) * rows, 0xC3);
      ASSERT_EQ(ConvertDirect(from, to, src.data(), dst.data(), width, rows, kAlign, kAlign), CT_OK)
          << from << " -> " << to;
      // Planar output has no rows to step through, so the whole buffer is compared and the pad
      // checks are passed over.
      if (to == CS_YVU9) {
        EXPECT_EQ(dst, expected);
        continue;
      }
      // Without a pad the loop over pad bytes would run zero times and prove nothing. This stops
      // the test if a new space or width brings that about.
      ASSERT_GT(dstPad, 0u);
      for (std::int32_t y = 0; y < rows; ++y) {
        const auto row = dst.begin() + y * (dstRow + dstPad);
        EXPECT_TRUE(std::equal(row, row + dstRow, expected.begin() + y * dstRow)) << from << "->" << to << " row " << y;
        for (std::size_t p = 0; p < dstPad; ++p) EXPECT_EQ(row[dstRow + p], 0xC3) << from << "->" << to;
      }
    }
  }
}

TEST(ConvertDirect, AllocationFailuresLoseNothing) {
  const kt::Bytes src = kt::RandomBytes(4 * kWidth * kRows, 9);
  Convert(CS_HSV, CS_CMYK, src, kWidth, kRows);  // the thread's first engine call is behind us
  // The two sources differ in what the second refused allocation does: from HSV the conversion is
  // expected to succeed, while from YCCK it still fails.
  for (ColorSpaceId from : {CS_HSV, CS_YCCK}) {
    for (std::int64_t n = 1; n <= 2; ++n) {
      kt::Bytes dst(4 * kWidth * kRows, 0x11);
      const std::int64_t live = HostDiagLiveBlocks();
      HostDiagFailAllocation(n);
      const std::int32_t status = ConvertDirect(from, CS_CMYK, src.data(), dst.data(), kWidth, kRows, 0, 0);
      // Cleared before the checks, so that a refusal not yet used up cannot strike a later call.
      HostDiagFailAllocation(0);
      EXPECT_EQ(HostDiagLiveBlocks(), live);
      if (n == 1 || from == CS_YCCK) {
        EXPECT_EQ(status, CT_NO_MEMORY) << from << " n=" << n;
        // A failed allocation must be found before output starts, so the destination still holds
        // its fill.
        EXPECT_EQ(dst, kt::Bytes(4 * kWidth * kRows, 0x11));
      } else {
        EXPECT_EQ(status, CT_OK);
      }
    }
  }
}
