// The tag types the engine reads: "curv" curves, "XYZ " triples and the
// lut8/lut16 table types, plus the constructors of their records.
#pragma once

#include <cstdint>
#include <memory>

#include "color/icc/records.h"
#include "runtime/host_block.h"

namespace ctkit::icc {

IccCurve* IccReadCurve(IccProfile* profile, std::uint32_t signature);
// 1 with X, Y, Z written; -1 when the tag is absent, unreadable or of another
// type; -13 without a profile or destination.
std::int32_t IccReadXyz(IccProfile* profile, std::uint32_t signature, double* xyz);
std::int32_t IccMediaWhite(IccProfile* profile, double* xyz);
std::int32_t IccMediaBlack(IccProfile* profile, double* xyz);
// Row-major, the colorants as columns.
std::int32_t IccReadColorantMatrix(IccProfile* profile, double* matrix);
IccLut* IccReadLut(IccProfile* profile, std::uint32_t signature);

IccLut* LutNew();
std::int32_t LutAllocGrid(IccLut* lut, std::uint32_t points, std::uint32_t inputs,
                          std::uint32_t outputs);
void LutRelease(IccLut* lut);

IccCurve* CurveNew(std::int32_t n);
IccCurve* CurveGamma(std::int32_t n, double gamma);
std::int32_t CurveIsIdentity(const std::uint16_t* entries, std::int32_t n);

using CurvePtr = runtime::HostPtr<IccCurve>;
struct LutReleaser {
  void operator()(IccLut* lut) const { LutRelease(lut); }
};
using LutPtr = std::unique_ptr<IccLut, LutReleaser>;

}  // namespace ctkit::icc
