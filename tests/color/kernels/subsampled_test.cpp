// YUY2, UYVY, Y41P and YVU9 kernels.
#include <gtest/gtest.h>

#include "color/kernels/kernels.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

// Forward values of a few colours: red (81, 90, 240), blue (40, 240, 109),
// white (234, 128, 128), black (15, 128, 128).
const kt::Bytes kRedBlue = {255, 0, 0, 0, 0, 255};

// Appends the whole list `n` times, so a colour triple with n = 4 gives 12 bytes, four pixels.
kt::Bytes Repeat(std::initializer_list<std::uint8_t> px, int n) {
  kt::Bytes out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), px);
  return out;
}

}  // namespace

TEST(Packed422, KnownPairs) {
  const kt::Bytes blackWhite = {0, 0, 0, 255, 255, 255};
  kt::Bytes out(4);
  ASSERT_EQ(cc::RgbToYuy2(blackWhite.data(), out.data(), 2, 1, 0, 0, 1), CT_OK);
  // YUY2 stores a pair as Y0, U, Y1, V: black's 15 and white's 234 sit around a shared neutral
  // chroma of 128.
  EXPECT_EQ(out, (kt::Bytes{15, 128, 234, 128}));
  ASSERT_EQ(cc::RgbToYuy2(kRedBlue.data(), out.data(), 2, 1, 0, 0, 1), CT_OK);
  // U is (90 + 240) / 2 = 165, and V is (240 + 109) / 2 = 174 after truncation.
  EXPECT_EQ(out, (kt::Bytes{81, 165, 40, 174}));  // U, V: halved sums
  ASSERT_EQ(cc::RgbToUyvy(kRedBlue.data(), out.data(), 2, 1, 0, 0, 1), CT_OK);
  EXPECT_EQ(out, (kt::Bytes{165, 81, 174, 40}));

  kt::Bytes rgb(6);
  ASSERT_EQ(cc::Yuy2ToRgb(kt::Bytes{81, 90, 81, 240}.data(), rgb.data(), 2, 1, 0, 0, 1), CT_OK);
  EXPECT_EQ(rgb, (kt::Bytes{254, 0, 0, 254, 0, 0}));
  // UYVY puts each chroma byte before its luma. The final 0 selects the other hub order, so red
  // comes out in byte 2.
  ASSERT_EQ(cc::UyvyToRgb(kt::Bytes{90, 81, 240, 81}.data(), rgb.data(), 2, 1, 0, 0, 0), CT_OK);
  EXPECT_EQ(rgb, (kt::Bytes{0, 0, 254, 0, 0, 254}));
}

TEST(Packed422, OddWidths) {
  const kt::Bytes rgb = Repeat({255, 0, 0}, 3);
  kt::Bytes out(6, 0xEE);
  // The encoder reports the odd width yet still writes the one whole pair; the 0xEE filler shows
  // that the third pixel stored nothing. The decoders below refuse such a width and leave their
  // output untouched.
  EXPECT_EQ(cc::RgbToYuy2(rgb.data(), out.data(), 3, 1, 0, 0, 1), CT_YUV_WIDTH_NOT_MULTIPLE);
  EXPECT_EQ(out, (kt::Bytes{81, 90, 81, 240, 0xEE, 0xEE}));
  kt::Bytes back(9, 0xEE);
  EXPECT_EQ(cc::Yuy2ToRgb(out.data(), back.data(), 3, 1, 0, 0, 1), CT_YUV_DECODER_REFUSED);
  EXPECT_EQ(cc::UyvyToRgb(out.data(), back.data(), 3, 1, 0, 0, 1), CT_YUV_DECODER_REFUSED);
  EXPECT_EQ(back, kt::Bytes(9, 0xEE));
}

TEST(Y41p, GroupsOfEight) {
  // Group 1: four red, four blue; group 2: white.
  kt::Bytes rgb = Repeat({255, 0, 0}, 4);
  for (auto b : Repeat({0, 0, 255}, 4)) rgb.push_back(b);
  for (auto b : Repeat({255, 255, 255}, 8)) rgb.push_back(b);
  kt::Bytes y41p(24);
  ASSERT_EQ(cc::RgbToY41p(rgb.data(), y41p.data(), 16, 1, 0, 0, 1), CT_OK);
  // Eight pixels take 12 bytes: U, Y0, V, Y1 for the first four pixels' chroma, U, Y2, V, Y3 for
  // the last four's, then Y4 to Y7.
  EXPECT_EQ(y41p, (kt::Bytes{90, 81, 240, 81, 240, 81, 109, 81, 40, 40, 40, 40,  //
                             128, 234, 128, 234, 128, 234, 128, 234, 234, 234, 234, 234}));
  kt::Bytes back(48);
  ASSERT_EQ(cc::Y41pToRgb(y41p.data(), back.data(), 16, 1, 0, 0, 1), CT_OK);
  EXPECT_EQ(back[0], 254);
  EXPECT_EQ(back[3 * 3 + 1], 0);
  EXPECT_EQ(back[3 * 15], 254);  // white comes back as 254 (234 × 1192 ...)

  kt::Bytes out(18, 0xEE);
  // Width 12 holds one whole group, so bytes 0 to 11 are written, ending with the blue luma 40,
  // and the four pixels left over store nothing.
  EXPECT_EQ(cc::RgbToY41p(rgb.data(), out.data(), 12, 1, 0, 0, 1), CT_YUV_WIDTH_NOT_MULTIPLE);
  EXPECT_EQ(out[11], 40);
  EXPECT_EQ(out[12], 0xEE);
  kt::Bytes none(36, 0xEE);
  EXPECT_EQ(cc::Y41pToRgb(y41p.data(), none.data(), 12, 1, 0, 0, 1), CT_YUV_DECODER_REFUSED);
  EXPECT_EQ(none, kt::Bytes(36, 0xEE));
}

TEST(Yvu9, PlanesAndBlocks) {
  // 8 × 4: left block red, right block blue.
  kt::Bytes rgb;
  for (int y = 0; y < 4; ++y) {
    for (auto b : Repeat({255, 0, 0}, 4)) rgb.push_back(b);
    for (auto b : Repeat({0, 0, 255}, 4)) rgb.push_back(b);
  }
  // 32 luma bytes, then two V and two U bytes, one of each per 4 × 4 block: 36 in all.
  kt::Guarded planes(36);
  ASSERT_EQ(cc::RgbToYvu9(rgb.data(), planes.data(), 8, 4, 0, 0, 1), CT_OK);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(planes.data()[i], i % 8 < 4 ? 81 : 40) << i;
  EXPECT_EQ(planes.data()[32], 240);  // V, left block
  EXPECT_EQ(planes.data()[33], 109);  // V, right block
  EXPECT_EQ(planes.data()[34], 90);   // U
  EXPECT_EQ(planes.data()[35], 240);
  kt::Bytes back(96);
  ASSERT_EQ(cc::Yvu9ToRgb(planes.data(), back.data(), 8, 4, 0, 1), CT_OK);
  EXPECT_EQ((kt::Bytes(back.begin(), back.begin() + 3)), (kt::Bytes{254, 0, 0}));
  // An 8 × 6 picture would need 54 plane bytes and 144 output bytes, more than these buffers hold,
  // so the refusal has to come before any conversion.
  EXPECT_EQ(cc::Yvu9ToRgb(planes.data(), back.data(), 8, 6, 0, 1), CT_YUV_DECODER_REFUSED);
  EXPECT_EQ(cc::Yvu9ToRgb(planes.data(), back.data(), 6, 4, 0, 1), CT_YUV_DECODER_REFUSED);
}

TEST(Yvu9, BlockAverageRunsRowByRow) {
  // Rows red, blue, white, black: U 90 -> (960 + 90) / 5 = 210 ->
  // (512 + 210) / 5 = 144 -> (512 + 144) / 5 = 131; V 240 -> 135 -> 129 -> 128.
  kt::Bytes rgb = Repeat({255, 0, 0}, 4);
  for (auto b : Repeat({0, 0, 255}, 4)) rgb.push_back(b);
  for (auto b : Repeat({255, 255, 255}, 4)) rgb.push_back(b);
  for (auto b : Repeat({0, 0, 0}, 4)) rgb.push_back(b);
  kt::Bytes planes(18);
  ASSERT_EQ(cc::RgbToYvu9(rgb.data(), planes.data(), 4, 4, 0, 0, 1), CT_OK);
  // V comes before U after the 16 luma bytes. A plain mean of the four rows would give about 151
  // and 146, so these values hold only for the running average, in which later rows weigh more.
  EXPECT_EQ(planes[16], 128);
  EXPECT_EQ(planes[17], 131);
}

TEST(Yvu9, PartialBlocksStayInsideThePlanes) {
  struct Case {
    std::int32_t width, rows, status;
  } cases[] = {{8, 6, CT_YUV_ROWS_NOT_MULTIPLE}, {6, 8, CT_YUV_WIDTH_NOT_MULTIPLE}, {6, 6, CT_YUV_BOTH_NOT_MULTIPLE},
               {3, 3, CT_YUV_BOTH_NOT_MULTIPLE}};
  // The encoder reports which dimension is not a multiple of four, unlike the decoder, which
  // refuses.
  for (const auto& c : cases) {
    const kt::Bytes rgb = kt::RandomBytes(3 * c.width * c.rows, 8);
    // The buffer ends against a guard page: a write past it would fault.
    kt::Guarded planes((static_cast<std::size_t>(c.width) * c.rows * 9 + 7) / 8);
    std::memset(planes.data(), 0xEE, planes.size());
    EXPECT_EQ(cc::RgbToYvu9(rgb.data(), planes.data(), c.width, c.rows, 0, 0, 1), c.status);
    // The 3 × 3 case has no whole block, so only its status and the guard page are checked.
    // Elsewhere the first luma byte must have replaced the filler: 0xEE is 238, above white's 234.
    if (c.width >= 4 && c.rows >= 4) {
      EXPECT_NE(planes.data()[0], 0xEE);
    }
  }
}
