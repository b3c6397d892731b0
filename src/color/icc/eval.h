// Per-pixel evaluation: LUT stages with grid interpolation, matrix-and-curves
// stages, the connection-space conversion, sample packing and the row
// evaluators that chain them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "color/icc/records.h"

namespace ctkit::icc {

// ---- LUT stages ------------------------------------------------------------------
std::int32_t EvalLut(const IccLut* lut, const Sample* in, Sample* out);
void InterpGrid3(const Sample* in, Sample* out, const std::uint16_t* grid, const GridParams& p);
void InterpGrid4(const Sample* in, Sample* out, const IccLut* lut);

// ---- Matrix-and-curves stages ------------------------------------------------------
std::int32_t EvalMatrixCurves(const IccMatrixCurves* record, const Sample* in, Sample* out);
void MatrixCurvesCombined(const IccMatrixCurves* r, const Sample* in, Sample* out);
void MatrixCurvesToPcs(const IccMatrixCurves* r, const Sample* in, Sample* out);
// A to-PCS stage is a sum over its inputs: input channel `c` at `x` adds
// share[k] to row k, and each row's PCS sample is MatrixCurvesToPcsSample
// of the sum of its three shares (in any order: the shares are whole numbers).
void MatrixCurvesToPcsShare(const IccMatrixCurves* r, int c, Sample x, double* share);
Sample MatrixCurvesToPcsSample(double row);
void MatrixCurvesFromPcs(const IccMatrixCurves* r, const Sample* in, Sample* out);

// ---- Connection-space conversion -----------------------------------------------------
struct PcsConversion {
  PcsFunction function;
  std::int32_t scale[3];
  std::int32_t offset[3];
};
// Media points of one side: black, white, illuminant.
struct MediaPoints {
  double black[3];
  double white[3];
  double illuminant[3];
};
// The conversion between two phases: no function (unit scale, zero offset)
// for equal kinds on both sides or a phase outside 0..3; none when a media
// point makes a scale or offset infinite or too large for s15.16.
inline constexpr PcsConversion kNoPcsConversion{nullptr, {65536, 65536, 65536}, {0, 0, 0}};
// A per-channel scale and offset on XYZ (white Y = 1): X' = scale X + offset.
struct XyzScaling {
  double scale[3];
  double offset[3];
};
// `first`, when given, is applied to the source's connection-space value
// (as XYZ) before the conversion; equal kinds then get a conversion too.
std::optional<PcsConversion> ChoosePcsConversion(PcsPhase inPhase, const MediaPoints& in, PcsPhase outPhase,
                                                 const MediaPoints& out, const ReferenceWhite& white,
                                                 const XyzScaling* first = nullptr);
void PcsScaleXyz(const Sample* in, Sample* out, const std::int32_t* scale, const std::int32_t* offset);
void PcsXyzToLab(const Sample* in, Sample* out, const std::int32_t* scale, const std::int32_t* offset);
void PcsLabToXyz(const Sample* in, Sample* out, const std::int32_t* scale, const std::int32_t* offset);
void PcsLabToLab(const Sample* in, Sample* out, const std::int32_t* scale, const std::int32_t* offset);
void XyzToLab16(const Sample* xyz, Sample* lab);
void LabToXyz16(const Sample* lab, Sample* xyz);

// ---- Packing ----------------------------------------------------------------------
inline Sample Expand8To16(std::uint8_t b) { return static_cast<Sample>(b * 257); }
// The bytes of one pixel of at most eight bytes as one number, so that a row
// can tell a pixel equal to the one before it and reuse that one's result.
// The number is kept rather than the pixel's address, which stays right
// when a row writes where it reads.
inline std::uint64_t PixelBytes(const std::uint8_t* p, std::uint32_t size) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, size < 8 ? size : 8);
  return v;
}
inline std::uint32_t PixelBytes3(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16;
}
inline std::uint32_t PixelBytes4(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// Bytes per pixel of a format the unpackers and packers handle.
inline std::uint32_t PixelSize(std::uint32_t format) { return FormatBytes(format) * FormatChannels(format); }
Unpacker SelectUnpacker(std::uint32_t format);
Packer SelectPacker(std::uint32_t format);

// ---- Stages and row evaluators --------------------------------------------------------
std::int32_t InputStageMatrixCurves(const IccTransform* t, const Sample* in, Sample* out);
std::int32_t InputStageLut(const IccTransform* t, const Sample* in, Sample* out);
std::int32_t OutputStageMatrixCurves(const IccTransform* t, const Sample* in, Sample* out);
std::int32_t OutputStageLut(const IccTransform* t, const Sample* in, Sample* out);

// One pixel of 16-bit samples through input stage, connection-space
// conversion and output stage; both arrays hold kMaxChannels samples, `raw`
// zero past the source's channels. What EvaluatePipeline does between
// unpacking and packing, and what grid sampling runs at every node.
void PipelinePixel(const IccTransform* t, const Sample* raw, Sample* device);
// The part of PipelinePixel after the input stage, from its kMaxChannels
// samples `pcs` (zero past the stage's outputs).
void PipelineFromPcs(const IccTransform* t, const Sample* pcs, Sample* device);
std::int32_t EvaluatePipeline(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                              std::int32_t count);
std::int32_t EvaluateGrid(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                          std::int32_t count);
std::int32_t EvaluateMatrixRgb(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                               std::int32_t count);

}  // namespace ctkit::icc
