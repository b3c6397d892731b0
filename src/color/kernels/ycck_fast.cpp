// The standard-table test and the once-only choice of the YCCK rows.
#include "color/kernels/ycck_fast.h"

#include <cstring>

#include "platform/platform.h"

namespace ctkit::color {
namespace {

void CmykToYcckStandard(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  CmykToYcckRow(DefaultYcckTables(), s, d, width);
}
void YcckToCmykStandard(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  YcckToCmykRow(DefaultYcckTables(), s, d, width);
}

void CmykRunToRgbPackedChosen(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  ChosenPackedRows().cmykRunToRgb(s, d, width, hubRgb);
}

const YcckRows kScalarYcckRows{RgbToYcckCmykRow, CmykToYcckStandard, YcckToCmykStandard, CmykRunToRgbRow,
                               CmykRunToRgbPackedChosen};

}  // namespace

bool IsStandardYcckTables(const YcckTables& tables) {
  const YcckTables& standard = DefaultYcckTables();
  if (&tables == &standard) return true;
  return tables.limit == tables.rangeLimit + 256 &&
         std::memcmp(tables.rangeLimit, standard.rangeLimit, sizeof standard.rangeLimit) == 0 &&
         std::memcmp(tables.forward, standard.forward, sizeof standard.forward) == 0 &&
         std::memcmp(tables.inverse, standard.inverse, sizeof standard.inverse) == 0;
}

const YcckRows& ChosenYcckRows() {
  static const YcckRows* const chosen = [] {
    const YcckRows* avx2 = YcckRowsAvx2();
    return avx2 != nullptr && (platform::CpuFeatures() & platform::kCpuAvx2) != 0 ? avx2 : &kScalarYcckRows;
  }();
  return *chosen;
}

#if !(defined(__x86_64__) || defined(__i386__))
const YcckRows* YcckRowsAvx2() { return nullptr; }
#endif

}  // namespace ctkit::color
