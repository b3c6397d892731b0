// The stage functions and the three row evaluators, and the run entry point.
#include <cstring>

#include "color/icc/eval.h"
#include "color/icc/eval_fast.h"
#include "ctkit/icc.h"

namespace ctkit::icc {
namespace {

// Unpack, one stage, pack, for each pixel; a pixel equal to the one before
// it has that one's result.
template <typename Stage>
std::int32_t EvaluateEachPixel(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst, std::int32_t count,
                               Stage stage) {
  if (t == nullptr) return CT_INVALID_ARGUMENT;
  const std::uint32_t size = PixelSize(t->sourceFormat);
  std::uint64_t last = 0;
  Sample out[kMaxChannels] = {};
  for (std::int32_t n = 0; n < count; ++n) {
    const std::uint64_t bytes = PixelBytes(src, size);
    if (n > 0 && bytes == last) {
      src += size;
    } else {
      Sample in[kMaxChannels] = {};
      src = t->unpack(t, in, src);
      std::memset(out, 0, sizeof out);
      stage(in, out);
      last = bytes;
    }
    dst = t->pack(t, out, dst);
  }
  return 1;
}

}  // namespace

std::int32_t InputStageMatrixCurves(const IccTransform* t, const Sample* in, Sample* out) {
  return EvalMatrixCurves(t->inputMatrixCurves, in, out);
}
std::int32_t InputStageLut(const IccTransform* t, const Sample* in, Sample* out) {
  return EvalLut(t->inputLut, in, out);
}
std::int32_t OutputStageMatrixCurves(const IccTransform* t, const Sample* in, Sample* out) {
  return EvalMatrixCurves(t->outputMatrixCurves, in, out);
}
std::int32_t OutputStageLut(const IccTransform* t, const Sample* in, Sample* out) {
  return EvalLut(t->outputLut, in, out);
}

void PipelinePixel(const IccTransform* t, const Sample* raw, Sample* device) {
  // Fixed working arrays, zeroed per pixel so a stage that writes fewer
  // samples than the next one reads leaves no stale values behind.
  Sample pcs[kMaxChannels] = {};
  t->inputStage(t, raw, pcs);
  PipelineFromPcs(t, pcs, device);
}

void PipelineFromPcs(const IccTransform* t, const Sample* pcs, Sample* device) {
  Sample converted[kMaxChannels] = {};
  std::memset(device, 0, sizeof(Sample) * kMaxChannels);
  const Sample* stageIn = pcs;
  if (t->pcsConversion != nullptr) {
    t->pcsConversion(pcs, converted, t->pcsScale, t->pcsOffset);
    stageIn = converted;
    // A connection-space value saturated on every channel maps to zeros.
    if (converted[0] == 65535 && converted[1] == 65535 && converted[2] == 65535) return;
  }
  t->outputStage(t, stageIn, device);
}

std::int32_t EvaluatePipeline(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                              std::int32_t count) {
  return EvaluateEachPixel(t, src, dst, count, [t](const Sample* in, Sample* out) { PipelinePixel(t, in, out); });
}

std::int32_t EvaluateGrid(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                          std::int32_t count) {
  if (t == nullptr) return CT_INVALID_ARGUMENT;
  if (count >= kFastRowMinimum && t->fastRows != nullptr) return t->fastRows(t, src, dst, count);
  return EvaluateGridScalar(t, src, dst, count);
}

std::int32_t EvaluateGridScalar(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                                std::int32_t count) {
  return EvaluateEachPixel(t, src, dst, count, [t](const Sample* in, Sample* out) { EvalLut(t->gridLut, in, out); });
}

std::int32_t EvaluateMatrixRgb(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                               std::int32_t count) {
  if (t == nullptr) return CT_INVALID_ARGUMENT;
  if (count >= kFastRowMinimum && t->fastRows != nullptr) return t->fastRows(t, src, dst, count);
  return EvaluateMatrixRgbScalar(t, src, dst, count);
}

std::int32_t EvaluateMatrixRgbScalar(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst,
                                     std::int32_t count) {
  return EvaluateEachPixel(t, src, dst, count,
                           [t](const Sample* in, Sample* out) { EvalMatrixCurves(t->combinedMatrixCurves, in, out); });
}

}  // namespace ctkit::icc

extern "C" int32_t IccTransformRun(const IccTransform* transform, const void* source,
                                   void* destination, int32_t count) {
  if (transform == nullptr) return CT_INVALID_ARGUMENT;
  return transform->evaluate(transform, static_cast<const std::uint8_t*>(source),
                             static_cast<std::uint8_t*>(destination), count);
}
