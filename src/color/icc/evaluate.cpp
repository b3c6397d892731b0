// The stage functions and the three row evaluators, and the run entry point.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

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

namespace {

using ctkit::icc::PixelSize;

// Source bytes copied aside, on the stack, for one piece of a run whose
// buffers overlap: pieces of hundreds of pixels, small enough for a host
// thread's stack.
constexpr std::size_t kCopyBytes = std::size_t{1} << 13;

// A run whose source and destination overlap (a row converted in place,
// say) goes through copies of its source, a piece at a time: the fast rows
// store whole words, which reach into the next pixel, and their exact
// fallback reads a pixel's source again after such a store. Pieces go
// forward when the destination starts at or before the source and its
// pixels are no larger, backward when it starts at or after it and its
// pixels are no smaller, so no piece overwrites source bytes not yet
// copied; any other overlap copies the whole source first.
std::int32_t RunOverlapping(const IccTransform* t, const std::uint8_t* src, std::uint8_t* dst, std::int32_t count,
                            std::size_t srcSize, std::size_t dstSize) {
  const auto pixels = static_cast<std::size_t>(count);
  const bool forward = dst <= src && dstSize <= srcSize;
  const bool backward = dst >= src && dstSize >= srcSize;
  if (!forward && !backward) {
    const std::unique_ptr<std::uint8_t[]> whole(new (std::nothrow) std::uint8_t[pixels * srcSize]);
    if (!whole) return CT_NO_MEMORY;
    std::memcpy(whole.get(), src, pixels * srcSize);
    return t->evaluate(t, whole.get(), dst, count);
  }
  alignas(32) std::uint8_t copy[kCopyBytes];
  const std::size_t piece = std::max<std::size_t>(1, kCopyBytes / srcSize);
  const std::size_t pieces = (pixels + piece - 1) / piece;
  std::int32_t status = 1;
  for (std::size_t k = 0; k < pieces && status == 1; ++k) {
    const std::size_t index = forward ? k : pieces - 1 - k;
    const std::size_t first = index * piece;
    const std::size_t n = std::min(piece, pixels - first);
    std::memcpy(copy, src + first * srcSize, n * srcSize);
    status = t->evaluate(t, copy, dst + first * dstSize, static_cast<std::int32_t>(n));
  }
  return status;
}

}  // namespace

extern "C" int32_t IccTransformRun(const IccTransform* transform, const void* source,
                                   void* destination, int32_t count) {
  if (transform == nullptr) return CT_INVALID_ARGUMENT;
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(destination);
  const std::size_t srcSize = PixelSize(transform->sourceFormat);
  const std::size_t dstSize = PixelSize(transform->destinationFormat);
  if (count > 0 && srcSize > 0 && dstSize > 0 && srcSize <= kCopyBytes) {
    const auto pixels = static_cast<std::uintptr_t>(count);
    const auto s = reinterpret_cast<std::uintptr_t>(src), d = reinterpret_cast<std::uintptr_t>(dst);
    if (s < d + pixels * dstSize && d < s + pixels * srcSize) {
      return RunOverlapping(transform, src, dst, count, srcSize, dstSize);
    }
  }
  return transform->evaluate(transform, src, dst, count);
}
