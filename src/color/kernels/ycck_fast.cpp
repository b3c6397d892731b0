// The standard-table test and the once-only choice of the YCCK rows.
#include "color/kernels/ycck_fast.h"

#include <cstring>

#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::color {
namespace {

// Builds the sets of row functions behind the YCCK kernels and picks one set for the running
// processor. The scalar set binds the standard tables into rows that take no table argument, and
// the SSE2 set is a copy of it with one entry replaced. Each choice sits in a function-local
// static, so it is made on the first call and then reused.
void CmykToYcckStandard(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  CmykToYcckRow(DefaultYcckTables(), s, d, width);
}
void YcckToCmykStandard(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  YcckToCmykRow(DefaultYcckTables(), s, d, width);
}

const YcckRows kScalarYcckRows{RgbToYcckCmykRow, CmykToYcckStandard, YcckToCmykStandard, CmykRunToRgbRow,
                               kPortablePackedRows.cmykRunToRgb};

}  // namespace

bool IsStandardYcckTables(const YcckTables& tables) {
  const YcckTables& standard = DefaultYcckTables();
  if (&tables == &standard) return true;
  // The limit pointer must point into this record's own rangeLimit. A plain member copy of a
  // standard record still points into the original's array, so it fails here although its bytes
  // match.
  return tables.limit == tables.rangeLimit + 256 &&
         std::memcmp(tables.rangeLimit, standard.rangeLimit, sizeof standard.rangeLimit) == 0 &&
         std::memcmp(tables.forward, standard.forward, sizeof standard.forward) == 0 &&
         std::memcmp(tables.inverse, standard.inverse, sizeof standard.inverse) == 0;
}

const YcckRows* YcckRowsSse2() {
  static const YcckRows* const rows = []() -> const YcckRows* {
    const PackedRows* sse2 = Sse2PackedRows();
    if (sse2 == nullptr) return nullptr;
    static YcckRows r = kScalarYcckRows;
    // Only the packed CMYK step changes; the other entries stay scalar.
    r.cmykRunToRgbPacked = sse2->cmykRunToRgb;
    return &r;
  }();
  return rows;
}

const YcckRows& YcckRowsFor(std::uint32_t features) {
  const platform::RowForm<const YcckRows*> chain[] = {{platform::kCpuSse2, YcckRowsSse2()},
                                            {platform::kCpuAvx2, YcckRowsAvx2()}};
  return *platform::ChooseRows<const YcckRows*>(features, &kScalarYcckRows, chain);
}

const YcckRows& ChosenYcckRows() {
  static const YcckRows& chosen = YcckRowsFor(platform::CpuFeatures());
  return chosen;
}

#if !CTKIT_X86
const YcckRows* YcckRowsAvx2() { return nullptr; }
#endif

}  // namespace ctkit::color
