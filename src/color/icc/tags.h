// The tag types the engine reads: "curv" curves, "XYZ " triples and the
// lut8/lut16 table types, plus the constructors of their records.
#pragma once

#include <cstdint>
#include <memory>

#include "color/icc/records.h"
#include "runtime/host_block.h"

namespace ctkit::icc {

IccCurve* IccReadCurve(IccProfile* profile, std::uint32_t signature);
// True with X, Y, Z written; false when the tag is absent, unreadable or of
// another type, or without a profile or destination.
bool IccReadXyz(IccProfile* profile, std::uint32_t signature, double* xyz);
// The media white (black) point: true when read from its tag, false when
// the default (D50 white, zero black) was written instead.
bool IccMediaWhite(IccProfile* profile, double* xyz);
bool IccMediaBlack(IccProfile* profile, double* xyz);
// Row-major, the colorants as columns; false when a colorant is missing.
bool IccReadColorantMatrix(IccProfile* profile, double* matrix);
IccLut* IccReadLut(IccProfile* profile, std::uint32_t signature);

IccLut* LutNew();
// A zeroed grid of points^inputs nodes of `outputs` samples, replacing any
// grid the record had; false for counts outside 2..65536 points, 3 or 4
// inputs, 1..kMaxChannels outputs, or when memory runs out.
// Zero entries an allocated grid has after its last node, so that the vector
// row evaluators may load a whole node of four samples even when it has three.
inline constexpr std::size_t kGridSpareEntries = 4;
bool LutAllocGrid(IccLut* lut, std::uint32_t points, std::uint32_t inputs, std::uint32_t outputs);
void LutRelease(IccLut* lut);

IccCurve* CurveNew(std::int32_t n);
IccCurve* CurveGamma(std::int32_t n, double gamma);
// Whether n entries are the identity ramp (no entries count as one).
bool CurveIsIdentity(const std::uint16_t* entries, std::int32_t n);

using CurvePtr = runtime::HostPtr<IccCurve>;
struct LutReleaser {
  void operator()(IccLut* lut) const { LutRelease(lut); }
};
using LutPtr = std::unique_ptr<IccLut, LutReleaser>;

}  // namespace ctkit::icc
