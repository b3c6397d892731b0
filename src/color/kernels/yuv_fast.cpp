// The once-only choice between the scalar and the AVX2 rows of the
// YUV-family kernels.
#include "color/kernels/yuv_fast.h"

#include "platform/platform.h"

namespace ctkit::color {

const YuvRows kScalarYuvRows{
    RgbToYuvRow,  YuvToRgbRow,  RgbToYiqRow,  YiqToRgbRow,  YiqToRgbPackedRow,
    RgbToYcbcrRow, YcbcrToRgbRow, RgbToYuy2Row, RgbToUyvyRow, RgbToY41pRow,
    Yuy2ToRgbRow, UyvyToRgbRow, Y41pToRgbRow, RgbToYvu9Row, Yvu9ToRgbRow, RgbToYvu9Band};

#if defined(__x86_64__) || defined(__i386__)
const YuvRows* Avx2YuvRows() {
  static const YuvRows rows = [] {
    YuvRows r = kScalarYuvRows;
    FillYuvAvx2Rows(r);
    FillSubsampledAvx2Rows(r);
    return r;
  }();
  return &rows;
}
#else
const YuvRows* Avx2YuvRows() { return nullptr; }
#endif

const YuvRows& ChosenYuvRows() {
  static const YuvRows* const chosen = [] {
    const YuvRows* avx2 = Avx2YuvRows();
    return avx2 != nullptr && (platform::CpuFeatures() & platform::kCpuAvx2) != 0 ? avx2 : &kScalarYuvRows;
  }();
  return *chosen;
}

}  // namespace ctkit::color
