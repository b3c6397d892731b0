// The faster colour-table rows against the scalar rows, byte for byte, with
// random tables of exactly the bytes the rows use placed against an
// inaccessible page (a read past the table's end faults).
#include <gtest/gtest.h>

#include <cstring>

#include "color/kernels/table_fast.h"
#include "platform/platform.h"
#include "support.h"

namespace cc = ctkit::color;

namespace {

constexpr auto& kWidths = kt::kStepWidths;

// Both rows over `table` with the hub order `hub`, compared over every row
// of `input`.
void CompareRows(const std::uint8_t* table, const kt::Bytes& input, int inBytes, std::int32_t width,
                 cc::TableRowFn fast, cc::TableRowFn reference, std::int32_t hub) {
  kt::CompareRows(
      input, static_cast<std::size_t>(inBytes), 3, width,
      [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { fast(table, s, d, w, hub); },
      [&](const std::uint8_t* s, std::uint8_t* d, std::int32_t w) { reference(table, s, d, w, hub); },
      "hub " + std::to_string(hub));
}

}  // namespace

TEST(TableFastRows, Avx2RowsMatchScalarRows) {
  const cc::TableRows* avx2 = cc::TableRowsAvx2();
  if (avx2 == nullptr || (ctkit::platform::CpuFeatures() & ctkit::platform::kCpuAvx2) == 0) {
    GTEST_SKIP() << "no AVX2";
  }
  kt::Guarded t33(static_cast<std::size_t>(cc::kTable33Bytes)), t17(static_cast<std::size_t>(cc::kTable17Bytes));
  t33.Fill(kt::RandomBytes(t33.size(), 31));
  t17.Fill(kt::RandomBytes(t17.size(), 32));
  const kt::Bytes all = kt::AllRgb();
  for (std::int32_t hub : {1, 0}) {
    // Three bytes in: every input once (255 reaches the last node).
    CompareRows(t33.data(), all, 3, 4096 + 3, avx2->rgbToLab, cc::RgbToLabByTableRow, hub);
    CompareRows(t33.data(), all, 3, 4096 + 3, avx2->labToRgb, cc::LabToRgbByTableRow, hub);
    // Four bytes in: a seeded sample, plus the all-255 pixel (last entry).
    kt::Bytes cmyk = kt::RandomBytes(4 * (1 << 20), 33);
    std::memset(cmyk.data() + 4 * 100, 255, 4);
    CompareRows(t17.data(), cmyk, 4, 4096 + 1, avx2->cmykToRgb, cc::CmykToRgbByTableRow, hub);
    for (std::int32_t width : kWidths) {
      kt::Bytes three = kt::RandomBytes(3 * width * 4, 34), four = kt::RandomBytes(4 * width * 4, 35);
      std::memset(three.data() + 3 * (width - 1), 255, 3);
      std::memset(four.data() + 4 * (width - 1), 255, 4);
      CompareRows(t33.data(), three, 3, width, avx2->rgbToLab, cc::RgbToLabByTableRow, hub);
      CompareRows(t33.data(), three, 3, width, avx2->labToRgb, cc::LabToRgbByTableRow, hub);
      CompareRows(t17.data(), four, 4, width, avx2->cmykToRgb, cc::CmykToRgbByTableRow, hub);
    }
  }
}
