// The once-only choice between the scalar and the AVX2 rows of the
// YUV-family kernels.
#include "color/kernels/yuv_fast.h"

#include "color/kernels/packed.h"
#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::color {

// Holds the scalar row table and derives the SSE2 and AVX2 tables from copies of it, so an entry
// without a faster form keeps its scalar row. The initializer is positional and many members share
// one pointer type, so a swapped pair would still compile; keep it in the order of YuvRows.
const YuvRows kScalarYuvRows{
    RgbToYuvRow,  YuvToRgbRow,  RgbToYiqRow,  YiqToRgbRow,  YiqToRgbPackedRow,
    RgbToYcbcrRow, YcbcrToRgbRow, RgbToYuy2Row, RgbToUyvyRow, RgbToY41pRow,
    Yuy2ToRgbRow, UyvyToRgbRow, Y41pToRgbRow, RgbToYvu9Row, Yvu9ToRgbRow, RgbToYvu9Band};

const YuvRows* Sse2YuvRows() {
  static const YuvRows* const rows = []() -> const YuvRows* {
    const PackedRows* sse2 = Sse2PackedRows();
    if (sse2 == nullptr) return nullptr;
    static YuvRows r = kScalarYuvRows;
    r.yiqToRgbPacked = sse2->yiqToRgb;
    return &r;
  }();
  return rows;
}

#if CTKIT_X86
const YuvRows* Avx2YuvRows() {
  static const YuvRows rows = [] {
    YuvRows r = kScalarYuvRows;
    // Both fill functions work on the scalar copy, so no entry is left unset.
    FillYuvAvx2Rows(r);
    FillSubsampledAvx2Rows(r);
    return r;
  }();
  return &rows;
}
#else
const YuvRows* Avx2YuvRows() { return nullptr; }
#endif

const YuvRows& YuvRowsFor(std::uint32_t features) {
  const platform::RowForm<const YuvRows*> chain[] = {{platform::kCpuSse2, Sse2YuvRows()},
                                           {platform::kCpuAvx2, Avx2YuvRows()}};
  return *platform::ChooseRows<const YuvRows*>(features, &kScalarYuvRows, chain);
}

const YuvRows& ChosenYuvRows() {
  // Processor features are read on the first call only; later calls return the same table.
  static const YuvRows& chosen = YuvRowsFor(platform::CpuFeatures());
  return chosen;
}

}  // namespace ctkit::color
