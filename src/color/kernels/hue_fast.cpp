// The once-only choice of the HSV and HLS rows.
#include "color/kernels/hue_fast.h"

#include "color/kernels/row_choice.h"
#include "platform/platform.h"

namespace ctkit::color {
namespace {

const HueRows kScalarHueRows{RgbToHsvRow, HsvToRgbRow, RgbToHlsRow, HlsToRgbRow};

}  // namespace

const HueRows& HueRowsFor(std::uint32_t features) {
  const RowForm<const HueRows*> chain[] = {{platform::kCpuAvx2, HueRowsAvx2()}};
  return *ChooseRows<const HueRows*>(features, &kScalarHueRows, chain);
}

const HueRows& ChosenHueRows() {
  static const HueRows& chosen = HueRowsFor(platform::CpuFeatures());
  return chosen;
}

#if !(defined(__x86_64__) || defined(__i386__))
const HueRows* HueRowsAvx2() { return nullptr; }
#endif

}  // namespace ctkit::color
