// The table row of RgbToCmyk and the once-only choice of the CmykToRgb rows.
#include "color/kernels/cmyk_fast.h"

#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::color {
namespace {

// The channel offsets are template arguments, so the hub order is settled once per row and not
// tested per pixel.
template <int R, int G, int B>
void RgbToCmykTableRowIn(const RgbToCmykTable& table, const std::uint8_t* s, std::uint8_t* d,
                         std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 4) {
    const unsigned c = 255u - s[R], m = 255u - s[G], y = 255u - s[B];
    const unsigned lo = c < m ? (c < y ? c : y) : (m < y ? m : y);
    const unsigned hi = c > m ? (c > y ? c : y) : (m > y ? m : y);
    // hi - lo and lo add up to hi, at most 255, so the lookup stays within the pairs
    // BuildRgbToCmykTable fills. R, G, B of 200, 150, 100 give C, M, Y of 55, 105, 155 and read
    // removed[100][55], which is 20 at a blackRatio of 1000; the output is 35, 85, 135 with K =
    // 55.
    const unsigned u = table.removed[hi - lo][lo];
    // u is only a low byte, but the cast keeps only the low byte too, so the result equals the
    // wrapping subtraction in RgbToCmykRow.
    d[0] = static_cast<std::uint8_t>(c - u);
    d[1] = static_cast<std::uint8_t>(m - u);
    d[2] = static_cast<std::uint8_t>(y - u);
    d[3] = table.black[lo];
  }
}

}  // namespace

// The AVX2 row also calls this for the last width % 8 pixels, so both must produce the same bytes.
void RgbToCmykTableRow(const RgbToCmykTable& table, const std::uint8_t* s, std::uint8_t* d,
                       std::int32_t width, std::int32_t hubRgb) {
  if (hubRgb != 0) {
    RgbToCmykTableRowIn<0, 1, 2>(table, s, d, width);
  } else {
    RgbToCmykTableRowIn<2, 1, 0>(table, s, d, width);
  }
}

RgbToCmykTableRowFn RgbToCmykTableRowFor(std::uint32_t features) {
  const platform::RowForm<RgbToCmykTableRowFn> chain[] = {{platform::kCpuAvx2, RgbToCmykTableRowAvx2()}};
  return platform::ChooseRows<RgbToCmykTableRowFn>(features, &RgbToCmykTableRow, chain);
}

CmykRowFn CmykToRgbRowFor(std::uint32_t features) {
  const platform::RowForm<CmykRowFn> chain[] = {{platform::kCpuAvx2, CmykToRgbRowAvx2()}};
  return platform::ChooseRows<CmykRowFn>(features, &CmykToRgbRow, chain);
}

CmykRowFn CmykToRgbPackedRowFor(std::uint32_t features) {
  // Asks for the SSE2 row by its own flag, not by features; the flag paired with it is what
  // ChooseRows gets to weigh against the CPU.
  const platform::RowForm<CmykRowFn> chain[] = {{platform::kCpuSse2, PackedRowsFor(platform::kCpuSse2).cmykToRgb},
                                      {platform::kCpuAvx2, CmykToRgbPackedRowAvx2()}};
  return platform::ChooseRows<CmykRowFn>(features, kPortablePackedRows.cmykToRgb, chain);
}

RgbToCmykTableRowFn ChosenRgbToCmykTableRow() {
  // A function-local static is initialised once, even when threads race to the first call, so
  // later blocks reuse the same row.
  static const RgbToCmykTableRowFn chosen = RgbToCmykTableRowFor(platform::CpuFeatures());
  return chosen;
}

CmykRowFn ChosenCmykToRgbRow() {
  static const CmykRowFn chosen = CmykToRgbRowFor(platform::CpuFeatures());
  return chosen;
}

// CmykToRgb takes this row when SimdLevel() is nonzero and ChosenCmykToRgbRow otherwise; the
// packed formula works in 16-bit words, so the two are not interchangeable.
CmykRowFn ChosenCmykToRgbPackedRow() {
  static const CmykRowFn chosen = CmykToRgbPackedRowFor(platform::CpuFeatures());
  return chosen;
}

#if !CTKIT_X86
// The choosers above name these functions on every platform, so builds without x86 still need
// definitions to link.
RgbToCmykTableRowFn RgbToCmykTableRowAvx2() { return nullptr; }
CmykRowFn CmykToRgbRowAvx2() { return nullptr; }
CmykRowFn CmykToRgbPackedRowAvx2() { return nullptr; }
#endif

}  // namespace ctkit::color
