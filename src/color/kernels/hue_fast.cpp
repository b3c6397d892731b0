// The once-only choice of the HSV and HLS rows.
#include "color/kernels/hue_fast.h"

#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::color {
namespace {

const HueRows kScalarHueRows{RgbToHsvRow, HsvToRgbRow, RgbToHlsRow, HlsToRgbRow};

}  // namespace

const HueRows& HueRowsFor(std::uint32_t features) {
  const platform::RowForm<const HueRows*> chain[] = {{platform::kCpuAvx2, HueRowsAvx2()}};
  // The returned reference stays valid after the local chain is gone, because the row tables
  // themselves have static storage.
  return *platform::ChooseRows<const HueRows*>(features, &kScalarHueRows, chain);
}

const HueRows& ChosenHueRows() {
  static const HueRows& chosen = HueRowsFor(platform::CpuFeatures());
  return chosen;
}

#if !CTKIT_X86
// HueRowsFor calls this function in any build, so builds without x86 need a definition to link.
const HueRows* HueRowsAvx2() { return nullptr; }
#endif

}  // namespace ctkit::color
