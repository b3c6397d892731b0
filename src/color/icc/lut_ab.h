// The version-4 table types lutAtoBType ("mAB ") and lutBtoAType ("mBA "):
// reading them into IccLutAB records, evaluating them, and the transform
// stages built on them.
#pragma once

#include <cstdint>
#include <memory>

#include "color/icc/records.h"

namespace ctkit::icc {

IccLutAB* LutABNew();
void LutABRelease(IccLutAB* lut);
struct LutABReleaser {
  void operator()(IccLutAB* lut) const { LutABRelease(lut); }
};
using LutABPtr = std::unique_ptr<IccLutAB, LutABReleaser>;

// The table of the first tag with the signature when it is of either
// version-4 table type; none when it is absent, of another type, malformed,
// or memory runs out.
IccLutAB* IccReadLutAB(IccProfile* profile, std::uint32_t signature);

// One pixel through the elements in the table's order, on values 0..1.
// `in` holds inputCount values, `out` receives outputCount.
void EvalLutABNormalized(const IccLutAB* lut, const double* in, double* out);
// One pixel of 16-bit samples, the PCS side in the engine's 16-bit encodings
// (Lab as in version 2, L 100 = 0xFF00; XYZ 1.0 = 32768). The table's own
// PCS values are the version-4 ones: Lab scaled to 0..65535, XYZ to 0..65535
// for 0..1 + 32767/32768. 1, or -13 without a table.
std::int32_t EvalLutAB(const IccLutAB* lut, const Sample* in, Sample* out);

std::int32_t InputStageLutAB(const IccTransform* t, const Sample* in, Sample* out);
std::int32_t OutputStageLutAB(const IccTransform* t, const Sample* in, Sample* out);

}  // namespace ctkit::icc
