// The table row of RgbToCmyk and the once-only choice of the CmykToRgb rows.
#include "color/kernels/cmyk_fast.h"

#include "platform/platform.h"

namespace ctkit::color {
namespace {

template <int R, int G, int B>
void RgbToCmykTableRowIn(const RgbToCmykTable& table, const std::uint8_t* s, std::uint8_t* d,
                         std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 4) {
    const unsigned c = 255u - s[R], m = 255u - s[G], y = 255u - s[B];
    const unsigned lo = c < m ? (c < y ? c : y) : (m < y ? m : y);
    const unsigned hi = c > m ? (c > y ? c : y) : (m > y ? m : y);
    const unsigned u = table.removed[hi - lo][lo];
    d[0] = static_cast<std::uint8_t>(c - u);
    d[1] = static_cast<std::uint8_t>(m - u);
    d[2] = static_cast<std::uint8_t>(y - u);
    d[3] = table.black[lo];
  }
}

}  // namespace

void RgbToCmykTableRow(const RgbToCmykTable& table, const std::uint8_t* s, std::uint8_t* d,
                       std::int32_t width, std::int32_t hubRgb) {
  if (hubRgb != 0) {
    RgbToCmykTableRowIn<0, 1, 2>(table, s, d, width);
  } else {
    RgbToCmykTableRowIn<2, 1, 0>(table, s, d, width);
  }
}

RgbToCmykTableRowFn ChosenRgbToCmykTableRow() {
  static const RgbToCmykTableRowFn chosen = [] {
    const RgbToCmykTableRowFn avx2 = RgbToCmykTableRowAvx2();
    return avx2 != nullptr && (platform::CpuFeatures() & platform::kCpuAvx2) != 0 ? avx2 : &RgbToCmykTableRow;
  }();
  return chosen;
}

CmykRowFn ChosenCmykToRgbRow() {
  static const CmykRowFn chosen = [] {
    const CmykRowFn avx2 = CmykToRgbRowAvx2();
    return avx2 != nullptr && (platform::CpuFeatures() & platform::kCpuAvx2) != 0 ? avx2 : &CmykToRgbRow;
  }();
  return chosen;
}

CmykRowFn ChosenCmykToRgbPackedRow() {
  static const CmykRowFn chosen = [] {
    const CmykRowFn avx2 = CmykToRgbPackedRowAvx2();
    return avx2 != nullptr && (platform::CpuFeatures() & platform::kCpuAvx2) != 0 ? avx2
                                                                                 : ChosenPackedRows().cmykToRgb;
  }();
  return chosen;
}

#if !(defined(__x86_64__) || defined(__i386__))
RgbToCmykTableRowFn RgbToCmykTableRowAvx2() { return nullptr; }
CmykRowFn CmykToRgbRowAvx2() { return nullptr; }
CmykRowFn CmykToRgbPackedRowAvx2() { return nullptr; }
#endif

}  // namespace ctkit::color
