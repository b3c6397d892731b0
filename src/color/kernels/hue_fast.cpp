// The once-only choice of the HSV and HLS rows.
#include "color/kernels/hue_fast.h"

#include "platform/platform.h"

namespace ctkit::color {
namespace {

const HueRows kScalarHueRows{RgbToHsvRow, HsvToRgbRow, RgbToHlsRow, HlsToRgbRow};

}  // namespace

const HueRows& ChosenHueRows() {
  static const HueRows* const chosen = [] {
    const HueRows* avx2 = HueRowsAvx2();
    return avx2 != nullptr && (platform::CpuFeatures() & platform::kCpuAvx2) != 0 ? avx2 : &kScalarHueRows;
  }();
  return *chosen;
}

#if !(defined(__x86_64__) || defined(__i386__))
const HueRows* HueRowsAvx2() { return nullptr; }
#endif

}  // namespace ctkit::color
