// YUV read through a packed or planar layout.
#include <gtest/gtest.h>

#include "color/kernels/yuv_layout.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

YuvLayout Packed422(const std::int32_t* table) {
  return {CT_YUV_LAYOUT_SIZE, 0, 2, 1, 2, 1, table, 2, 0, 0};
}

}  // namespace

TEST(YuvLayout, VideoRangeBlackAndWhite) {
  const std::int32_t offsets[] = {0, 2, 1, 3};
  const YuvLayout layout = Packed422(offsets);
  const kt::Bytes src = {235, 128, 16, 128};
  kt::Bytes out(6, 0);
  EXPECT_EQ(cc::YuvLayoutToHub(layout, src.data(), out.data(), 2, 1, 0, 0, 1), CT_OK);
  EXPECT_EQ(out, (kt::Bytes{254, 254, 254, 0, 0, 0}));
  YuvLayout full = layout;
  full.fullRange = 1;
  // Full range takes the samples as they are: Cb = Cr = 0 is neutral.
  EXPECT_EQ(cc::YuvLayoutToHub(full, kt::Bytes{100, 0, 100, 0}.data(), out.data(), 2, 1, 0, 0, 1), CT_OK);
  EXPECT_EQ(out, (kt::Bytes{116, 116, 116, 116, 116, 116}));  // (1192 × 100) >> 10
}

TEST(YuvLayout, PackedPairsShareChroma) {
  const std::int32_t offsets[] = {0, 2, 1, 3};  // Y0, U, Y1, V
  const YuvLayout layout = Packed422(offsets);
  // Two groups: Cb/Cr at offsets 1 and 3 of each; Cr 240 makes red.
  const kt::Bytes src = {81, 90, 81, 240, 128, 128, 128, 128};
  kt::Bytes out(12, 0);
  ASSERT_EQ(cc::YuvLayoutToHub(layout, src.data(), out.data(), 4, 1, 0, 0, 0), CT_OK);
  // BGR order: red lands in byte 2.
  EXPECT_EQ(out[2], out[5]);
  EXPECT_GT(out[2], 200);
  EXPECT_EQ(out[0], out[3]);
  EXPECT_EQ(out[6], out[8]);  // the second group is grey
}

TEST(YuvLayout, Planar420) {
  const std::int32_t code[] = {0};
  const YuvLayout layout{CT_YUV_LAYOUT_SIZE, 0, 2, 2, 2, 2, code, 0, 1, 1};
  // 4 × 2: 8 Y bytes, then 2 Cb, then 2 Cr; both rows use the same chroma.
  const kt::Bytes src = {100, 100, 100, 100, 100, 100, 100, 100, 0, 200, 0, 60};
  kt::Bytes out(24, 0);
  ASSERT_EQ(cc::YuvLayoutToHub(layout, src.data(), out.data(), 4, 2, 0, 0, 1), CT_OK);
  EXPECT_EQ((kt::Bytes(out.begin(), out.begin() + 12)), (kt::Bytes(out.begin() + 12, out.end())));
  EXPECT_EQ((kt::Bytes(out.begin(), out.begin() + 6)), kt::Bytes(6, 116));  // Cb = Cr = 0, full range
  EXPECT_NE(out[6], out[0]);  // pixels 2 and 3 use Cb 200, Cr 60

  // Order code 2 (Cb, Y, Cr) reads the same pixels from a rearranged buffer.
  const std::int32_t code2[] = {2};
  YuvLayout other = layout;
  other.layoutTable = code2;
  const kt::Bytes src2 = {0, 200, 100, 100, 100, 100, 100, 100, 100, 100, 0, 60};
  kt::Bytes out2(24, 0);
  ASSERT_EQ(cc::YuvLayoutToHub(other, src2.data(), out2.data(), 4, 2, 0, 0, 1), CT_OK);
  EXPECT_EQ(out2, out);
}

TEST(YuvLayout, RefusedLayoutsConvertNothing) {
  const std::int32_t offsets[] = {0, 2, 1, 3};
  const std::int32_t badCode[] = {6};
  const std::int32_t code[] = {0};
  const std::int32_t negative[] = {0, 2, -1, 3};
  YuvLayout cb2cr3 = Packed422(offsets);
  cb2cr3.crColumns = 3;
  YuvLayout rowsOnPacked = Packed422(offsets);
  rowsOnPacked.cbRows = 2;
  const YuvLayout planar{CT_YUV_LAYOUT_SIZE, 0, 2, 2, 2, 2, code, 0, 1, 1};
  YuvLayout badOrder = planar;
  badOrder.layoutTable = badCode;
  YuvLayout zeroColumns = Packed422(offsets);
  zeroColumns.cbColumns = 0;
  struct Case {
    const char* what;
    YuvLayout layout;
    std::int32_t srcAlign;
  } cases[] = {
      {"cb 2, cr 3", cb2cr3, 0},
      {"row sub-sampling on a packed layout", rowsOnPacked, 0},
      {"planar with source alignment 4", planar, 4},
      {"plane order code 6", badOrder, 0},
      {"zero columns", zeroColumns, 0},
      {"negative offset", Packed422(negative), 0},
  };
  const kt::Bytes src = kt::RandomBytes(64, 3);
  for (const auto& c : cases) {
    kt::Bytes out(24, 0x55);
    EXPECT_EQ(cc::YuvLayoutToHub(c.layout, src.data(), out.data(), 4, 2, c.srcAlign, 0, 1), CT_OK) << c.what;
    EXPECT_EQ(out, kt::Bytes(24, 0x55)) << c.what;
  }
}

TEST(YuvLayout, SourceIsProbedOverTheWalk) {
  const std::int32_t offsets[] = {0, 2, 1, 3};
  const YuvLayout layout = Packed422(offsets);
  // 4 pixels need 8 source bytes; a buffer of 7 ending at a guard page is refused.
  kt::Guarded src(7);
  std::memset(src.data(), 128, 7);
  kt::Bytes out(12, 0x55);
  EXPECT_EQ(cc::YuvLayoutToHub(layout, src.data(), out.data(), 4, 1, 0, 0, 1), CT_OK);
  EXPECT_EQ(out, kt::Bytes(12, 0x55));
  kt::Guarded exact(8);
  std::memset(exact.data(), 128, 8);
  EXPECT_EQ(cc::YuvLayoutToHub(layout, exact.data(), out.data(), 4, 1, 0, 0, 1), CT_OK);
  EXPECT_NE(out, kt::Bytes(12, 0x55));
}
