// The in-memory records of the profile engine: profiles, curves, tables,
// matrix-and-curves stages and the transform that ties them together. Plain
// records; the operations live beside them in their own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ctkit/color.h"

namespace ctkit::icc {

using Sample = std::uint16_t;

inline constexpr int kMaxTags = 50;
inline constexpr int kMaxChannels = 16;

// ---- Profiles ----------------------------------------------------------------

struct IccProfile {
  std::intptr_t stream;  // the open file of a file-backed profile, -1 for none
  std::uint32_t colorSpace;
  std::uint32_t pcs;
  std::uint32_t intent;
  double illuminant[3];
  std::int32_t tagCount;
  std::uint32_t tagSignatures[kMaxTags];
  std::uint32_t tagSizes[kMaxTags];
  std::uint32_t tagOffsets[kMaxTags];
  std::int32_t memoryBacked;
  const std::uint8_t* cursor;  // memory-backed: just past the tag directory
  std::uint8_t* copy;          // memory-backed: private copy of the caller's block
  std::uint64_t dataSize;      // bytes in the file or the copy; every tag must fit
  std::uint32_t version;       // header offset 8, as stored
  std::uint32_t deviceClass;   // header offset 12
};

// ---- Curves and tables -----------------------------------------------------------

// One host block: the entry count followed by that many 16-bit entries.
struct IccCurve {
  std::int32_t count;
  std::uint16_t* entries() { return reinterpret_cast<std::uint16_t*>(this + 1); }
  const std::uint16_t* entries() const { return reinterpret_cast<const std::uint16_t*>(this + 1); }
};
static_assert(sizeof(IccCurve) == 4 && alignof(IccCurve) >= alignof(std::uint16_t));

struct GridParams {
  std::uint32_t points;
  std::uint32_t inputs;
  std::uint32_t outputs;
  std::uint16_t lastIndex;
  std::uint32_t strides[4];
};

enum LutFlag : std::uint32_t {
  kLutMatrix = 1,
  kLutInputCurves = 2,
  kLutOutputCurves = 8,
  kLutGrid = 16,
};

struct IccLut {
  std::uint32_t flags;
  std::int32_t matrix[9];
  std::uint32_t inputCount;
  std::uint32_t outputCount;
  std::uint32_t inputEntries;
  std::uint32_t outputEntries;
  std::uint32_t gridPoints;
  std::uint16_t* inputCurves[kMaxChannels];
  std::uint16_t* outputCurves[kMaxChannels];
  std::uint16_t* grid;
  GridParams inputParams;
  GridParams outputParams;
  GridParams gridParams;
};

// ---- Version-4 tables -------------------------------------------------------------

// One curve of a lutAtoBType or lutBtoAType element, evaluated in double
// precision on 0..1: the identity, an ICC parametric function (a "curv"
// gamma is function 0), or a table of 16-bit entries.
enum ToneCurveKind : std::uint32_t { kToneIdentity = 0, kToneParametric = 1, kToneTable = 2 };
struct ToneCurve {
  std::uint32_t kind;
  std::int32_t function;  // 0..4
  double params[7];       // g, a, b, c, d, e, f
  std::uint32_t entries;  // table length, at least 2
  std::uint16_t* table;   // host block, owned by the record that holds the curve
};

// The processing elements a version-4 table carries.
enum LutAbElement : std::uint32_t {
  kAbACurves = 1,
  kAbClut = 2,
  kAbMCurves = 4,
  kAbMatrix = 8,
  kAbBCurves = 16,
};

inline constexpr std::uint32_t kMaxClutInputs = 8;

// A lutAtoBType ("mAB ", device to PCS: A curves, CLUT, M curves, matrix, B
// curves) or lutBtoAType ("mBA ", PCS to device: the same in reverse order).
struct IccLutAB {
  std::uint32_t toPcs;     // 1 for "mAB ", 0 for "mBA "
  std::uint32_t pcsIsLab;  // set when the transform is built: the PCS side's encoding
  std::uint32_t elements;  // LutAbElement bits
  std::uint32_t inputCount;
  std::uint32_t outputCount;
  ToneCurve aCurves[kMaxChannels];  // on the device side: inputs of "mAB ", outputs of "mBA "
  ToneCurve mCurves[3];
  ToneCurve bCurves[3];
  double matrix[12];  // 3 × 3 row-major, then the three offsets
  std::uint32_t gridPoints[kMaxClutInputs];
  std::uint64_t gridStrides[kMaxClutInputs];  // in entries; the last input varies fastest
  std::uint16_t* grid;  // 8-bit entries held as byte × 257
};

// ---- Matrix-and-curves stages --------------------------------------------------

enum MatrixCurvesFlag : std::uint32_t {
  kMcMatrix = 1,
  kMcCurves = 2,
  kMcToPcs = 4,
  kMcFromPcs = 8,
  kMcCombined = 12,
};

struct IccMatrixCurves {
  std::uint32_t flags;
  std::int32_t matrix[9];
  GridParams curveParams;
  std::uint16_t* curves[3];
};

// ---- The transform --------------------------------------------------------------

// Kind of a side's connection space: 0 XYZ relative, 1 Lab relative,
// 2 XYZ absolute, 3 Lab absolute.
using PcsPhase = std::int32_t;

struct ReferenceWhite {
  double x, y, z;
};
inline constexpr ReferenceWhite kD50White{0.964294, 1.0, 0.825104};

}  // namespace ctkit::icc

// The transform is the opaque record of the public header, so it lives at
// global scope.
struct IccTransform;

namespace ctkit::icc {

struct FastRowTables;
using RowEvaluator = std::int32_t (*)(const IccTransform* t, const std::uint8_t* src,
                                      std::uint8_t* dst, std::int32_t count);
using StageFunction = std::int32_t (*)(const IccTransform* t, const Sample* in, Sample* out);
using Unpacker = const std::uint8_t* (*)(const IccTransform* t, Sample* out, const std::uint8_t* src);
using Packer = std::uint8_t* (*)(const IccTransform* t, const Sample* in, std::uint8_t* dst);
using PcsFunction = void (*)(const Sample* in, Sample* out, const std::int32_t* scale,
                             const std::int32_t* offset);

}  // namespace ctkit::icc

struct IccTransform {
  std::uint32_t sourceFormat;
  std::uint32_t destinationFormat;
  ctkit::icc::IccProfile* sourceProfile;
  ctkit::icc::IccProfile* destinationProfile;
  std::int32_t pcsScale[3];
  std::int32_t pcsOffset[3];
  ctkit::icc::RowEvaluator evaluate;
  ctkit::icc::Unpacker unpack;
  ctkit::icc::StageFunction inputStage;
  ctkit::icc::PcsFunction pcsConversion;
  ctkit::icc::StageFunction outputStage;
  ctkit::icc::Packer pack;
  ctkit::icc::IccLut* inputLut;
  ctkit::icc::IccLut* outputLut;
  ctkit::icc::IccLut* gridLut;
  ctkit::icc::IccMatrixCurves* inputMatrixCurves;
  ctkit::icc::IccMatrixCurves* outputMatrixCurves;
  ctkit::icc::IccMatrixCurves* combinedMatrixCurves;
  ctkit::icc::PcsPhase sourcePhase;
  ctkit::icc::PcsPhase destinationPhase;
  // The 8-bit rows that `evaluate` hands whole rows to, chosen once when the
  // transform is built from its formats, its stage and the processor's
  // features; none when only the per-pixel evaluator applies.
  ctkit::icc::RowEvaluator fastRows;
  // Tables that those rows read, built with them (from HostAlloc) and
  // released with the transform; none when the rows need none.
  ctkit::icc::FastRowTables* fastTables;
  // Version-4 table stages, used in place of the input and output LUTs.
  ctkit::icc::IccLutAB* inputLutAB;
  ctkit::icc::IccLutAB* outputLutAB;
};

namespace ctkit::icc {

// ---- Pixel-format words -------------------------------------------------------

constexpr std::uint32_t FormatBytes(std::uint32_t f) { return f & PF_BYTES_MASK; }
constexpr std::uint32_t FormatChannels(std::uint32_t f) {
  return (f >> PF_CHANNELS_SHIFT) & PF_CHANNELS_MASK;
}

// ---- Rounding helpers shared by the evaluators -------------------------------

// x truncated toward zero, for |x| < 2^63. The 32-bit x86 build has no SSE2
// instruction for a 64-bit conversion: it goes through the x87 unit and
// switches its control word each time, which made grid sampling there a
// dozen times the 64-bit build's cost. Values that fit 32 bits (nearly
// all of them) take SSE2's 32-bit conversion, which truncates alike.
inline std::int64_t TruncToInt64(double x) {
#if defined(__i386__)
  if (x > -2147483648.0 && x < 2147483648.0) return static_cast<std::int32_t>(x);
#endif
  return static_cast<std::int64_t>(x);
}
// x truncated toward zero, for 0 <= x < 2^32: on 32-bit x86 the unsigned
// conversion is a 64-bit one (see above), so values below 2^31 take the
// 32-bit signed conversion.
inline std::uint32_t TruncToUint32(double x) {
#if defined(__i386__)
  if (x < 2147483648.0) return static_cast<std::uint32_t>(static_cast<std::int32_t>(x));
#endif
  return static_cast<std::uint32_t>(x);
}

// v + 0.5 with the fraction dropped toward zero (kept as a double so that no
// out-of-range value is ever converted to an integer).
inline double HalfTrunc(double v) {
  const double x = v + 0.5;
  // The integer conversion truncates toward zero like trunc, without the
  // library call; outside its exact range the library does it.
  if (x > -9.0e15 && x < 9.0e15) return static_cast<double>(TruncToInt64(x));
  return __builtin_trunc(x);
}
// The largest integer not above v + 0.5.
inline double FloorHalf(double v) { return __builtin_floor(v + 0.5); }

// floor(v) for 0 <= v < 2^53, where it equals truncation; cheaper than the
// library call on processors without a rounding instruction.
inline double FloorNonNegative(double v) { return static_cast<double>(TruncToInt64(v)); }
// FloorHalf for v >= -0.5.
inline double FloorHalfNonNegative(double v) { return FloorNonNegative(v + 0.5); }

inline Sample Clamp16(double v) {
  if (!(v > 0.0)) return 0;  // NaN too
  if (v >= 65535.0) return 65535;
  return static_cast<Sample>(v);
}
inline Sample Clamp16(std::int64_t v) {
  return v < 0 ? 0 : (v > 65535 ? 65535 : static_cast<Sample>(v));
}

}  // namespace ctkit::icc
