// Colour-table kernels.
#include <gtest/gtest.h>

#include "color/kernels/kernels.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

// Entry (i, j, k) of a 33-node table holds (7i, 7j, 7k).
kt::Bytes Table33() {
  kt::Bytes t(108300, 0);  // table files carry 108300 bytes; 107811 are used
  for (int i = 0; i < 33; ++i)
    for (int j = 0; j < 33; ++j)
      for (int k = 0; k < 33; ++k) {
        const std::size_t at = 3 * static_cast<std::size_t>(i * 1089 + j * 33 + k);
        t[at] = static_cast<std::uint8_t>(7 * i);
        t[at + 1] = static_cast<std::uint8_t>(7 * j);
        t[at + 2] = static_cast<std::uint8_t>(7 * k);
      }
  return t;
}

// Entry (c, m, y, k) of the 17-node table holds (15c, 15m, 15k).
kt::Bytes Table17() {
  kt::Bytes t(250563, 0);
  for (int c = 0; c < 17; ++c)
    for (int m = 0; m < 17; ++m)
      for (int y = 0; y < 17; ++y)
        for (int k = 0; k < 17; ++k) {
          const std::size_t at = 3 * static_cast<std::size_t>(c * 4913 + m * 289 + y * 17 + k);
          t[at] = static_cast<std::uint8_t>(15 * c);
          t[at + 1] = static_cast<std::uint8_t>(15 * m);
          t[at + 2] = static_cast<std::uint8_t>(15 * k);
        }
  return t;
}

using Px = std::array<std::uint8_t, 3>;

}  // namespace

TEST(Tables, HubToLabCorners) {
  const kt::Bytes table = Table33();
  struct Case {
    Px in, out;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{255, 255, 255}, {220, 220, 220}},  // (217 + 224) >> 1 at offsets 104439 and 107808
      {{16, 8, 0}, {14, 7, 0}},            // on nodes: the entry itself
      {{12, 0, 250}, {10, 0, 220}},        // between nodes 1 and 2: midpoint
      {{248, 249, 1}, {217, 220, 3}},
  };
  for (const auto& c : cases) {
    Px out{};
    ASSERT_EQ(cc::RgbToLabByTable(c.in.data(), table.data(), 1, 1, 0, 0, out.data(), 1), CT_OK);
    EXPECT_EQ(out, c.out) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
  }
  // Flag 0: red is byte 2 of the hub pixel.
  const Px bgr{0, 8, 16};
  Px out{};
  ASSERT_EQ(cc::RgbToLabByTable(bgr.data(), table.data(), 1, 1, 0, 0, out.data(), 0), CT_OK);
  EXPECT_EQ(out, (Px{14, 7, 0}));
}

TEST(Tables, LabToHubAxesAreOffset) {
  const kt::Bytes table = Table33();
  struct Case {
    Px lab, rgb;
  } cases[] = {
      {{0, 0x80, 0x80}, {0, 0, 0}},          // a = b = -128: axis values 0
      {{0, 0, 0}, {0, 112, 112}},            // a = b = 0: node 16
      {{255, 0x7F, 0x7F}, {220, 220, 220}},  // axis value 255
  };
  for (const auto& c : cases) {
    Px out{};
    ASSERT_EQ(cc::LabToRgbByTable(c.lab.data(), table.data(), 1, 1, 0, 0, out.data(), 1), CT_OK);
    EXPECT_EQ(out, c.rgb);
  }
  Px out{};
  const Px lab{16, 0x80, 0x80};  // entry (2, 0, 0) = (14, 0, 0), written B, G, R
  ASSERT_EQ(cc::LabToRgbByTable(lab.data(), table.data(), 1, 1, 0, 0, out.data(), 0), CT_OK);
  EXPECT_EQ(out, (Px{0, 0, 14}));
}

TEST(Tables, CmykToHub) {
  const kt::Bytes table = Table17();
  struct Case {
    std::array<std::uint8_t, 4> cmyk;
    Px rgb;
  } cases[] = {
      {{16, 0, 0, 0}, {15, 0, 0}},       // on a node: offset 14739
      {{8, 0, 0, 0}, {7, 0, 0}},         // midpoint of entries 0 and 4913
      {{255, 0, 0, 255}, {232, 0, 232}}, // (225 + 240) >> 1
      {{0, 32, 77, 48}, {0, 30, 45}},
  };
  for (const auto& c : cases) {
    Px out{};
    ASSERT_EQ(cc::CmykToRgbByTable(c.cmyk.data(), table.data(), 1, 1, 0, 0, out.data(), 1), CT_OK);
    EXPECT_EQ(out, c.rgb);
  }
}

TEST(Tables, PadsAndProbes) {
  const kt::Bytes table = Table33();
  // Width 3, alignment 4: rows of 9 + 3.
  const kt::Bytes src = kt::RandomBytes(24, 5);
  kt::Bytes dst(24, 0x99);
  ASSERT_EQ(cc::RgbToLabByTable(src.data(), table.data(), 3, 2, 4, 4, dst.data(), 1), CT_OK);
  for (int p : {9, 10, 11, 21, 22, 23}) EXPECT_EQ(dst[p], 0x99);
  kt::Pages pages(1);
  pages.Protect(0, PROT_READ);
  EXPECT_EQ(cc::CmykToRgbByTable(src.data(), table.data(), 3, 2, 0, 0, pages.Page(0), 1), CT_INVALID_ARGUMENT);
}
