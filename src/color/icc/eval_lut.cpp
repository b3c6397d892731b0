// LUT stages: matrix, input curves, grid, output curves.
#include <cmath>
#include <cstring>

#include "color/icc/eval.h"

namespace ctkit::icc {
namespace {

// A table lookup with linear interpolation; the full-scale input reads the
// last entry so that nothing past it is touched.
Sample CurveLookup(const std::uint16_t* table, std::uint32_t last, Sample v) {
  if (v == 65535) return table[last];
  // At v = 32768 with last = 255, h is about 127.502, so entry 127 is blended about half way
  // towards entry 128. Below full scale h stays under last, which keeps table[i + 1] inside the
  // table.
  const double h = (v * (1.0 / 65535.0)) * last;
  const double fi = FloorNonNegative(h);
  const std::uint32_t i = TruncToUint32(fi);
  // Between two 16-bit entries, so at least 0: truncation is the floor.
  return Clamp16(FloorHalfNonNegative(table[i] + (table[i + 1] - table[i]) * (h - fi)));
}

}  // namespace

// Trilinear blend of the eight nodes around the input, with the same node count on all three axes.
// InterpGrid4 calls this too, passing a grid pointer already moved to one slice.
void InterpGrid3(const Sample* in, Sample* out, const std::uint16_t* grid, const GridParams& p) {
  const std::uint32_t d = p.lastIndex;
  const std::uint32_t n = d + 1;
  const std::uint32_t outputs = p.outputs;
  std::uint32_t lo[3], hi[3];
  double f[3];
  for (int j = 0; j < 3; ++j) {
    const double pj = (static_cast<double>(in[j]) * d) * (1.0 / 65535.0);
    const double ij = FloorNonNegative(pj);
    lo[j] = TruncToUint32(ij);
    f[j] = pj - ij;
    // At 65535 the position is exactly d with a fraction of zero, so a node at lo + 1 would lie
    // outside the axis. With d = 16, an input of 32768 gives lo 8, hi 9 and a fraction near
    // 0.00012.
    hi[j] = in[j] == 65535 ? lo[j] : lo[j] + 1;
  }
  auto at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // The first input varies slowest: with n = 17 and 3 outputs, node (1, 2, 3) is number 326 and
    // starts at sample 978.
    return grid + static_cast<std::size_t>(((x * n + y) * n + z)) * outputs;
  };
  const std::uint16_t* p000 = at(lo[0], lo[1], lo[2]);
  const std::uint16_t* p100 = at(hi[0], lo[1], lo[2]);
  const std::uint16_t* p010 = at(lo[0], hi[1], lo[2]);
  const std::uint16_t* p110 = at(hi[0], hi[1], lo[2]);
  const std::uint16_t* p001 = at(lo[0], lo[1], hi[2]);
  const std::uint16_t* p101 = at(hi[0], lo[1], hi[2]);
  const std::uint16_t* p011 = at(lo[0], hi[1], hi[2]);
  const std::uint16_t* p111 = at(hi[0], hi[1], hi[2]);
  for (std::uint32_t o = 0; o < outputs; ++o) {
    const double q00 = p000[o] + (p100[o] - p000[o]) * f[0];
    const double q10 = p010[o] + (p110[o] - p010[o]) * f[0];
    const double q01 = p001[o] + (p101[o] - p001[o]) * f[0];
    const double q11 = p011[o] + (p111[o] - p011[o]) * f[0];
    const double r0 = q00 + (q10 - q00) * f[1];
    const double r1 = q01 + (q11 - q01) * f[1];
    const double v = r0 + (r1 - r0) * f[2];
    // A convex blend of 16-bit nodes: never negative.
    out[o] = Clamp16(FloorHalfNonNegative(v));
  }
}

void InterpGrid4(const Sample* in, Sample* out, const IccLut* lut) {
  const GridParams& p = lut->gridParams;
  const std::uint32_t d = p.lastIndex;
  const std::size_t s = p.strides[3];
  // The slice position is rounded to 16.16 before it is split: with d = 16, an input of 32768
  // gives 524296, which is slice 8 and fraction 8 / 65536.
  const double pos = FloorHalfNonNegative((static_cast<double>(in[0]) * d) * 65536.0 * (1.0 / 65535.0));
  const std::uint32_t ipos = TruncToUint32(pos);  // at most d × 65536
  const std::uint32_t i = ipos >> 16;
  const std::uint32_t f = ipos & 0xFFFF;
  const std::uint32_t upper = in[0] == 65535 ? i : i + 1;
  Sample lo[kMaxChannels] = {}, hi[kMaxChannels] = {};
  InterpGrid3(in + 1, lo, lut->grid + i * s, p);
  InterpGrid3(in + 1, hi, lut->grid + upper * s, p);
  for (std::uint32_t o = 0; o < p.outputs; ++o) {
    // Both slices are already rounded to 16 bits, and this last blend drops its fraction: 100 and
    // 103 at f = 32768 give 101.5, stored as 101.
    const double v = (static_cast<double>(hi[o]) - lo[o]) * f * (1.0 / 65536.0) + lo[o];
    out[o] = Clamp16(FloorNonNegative(v));
  }
}

// Works on local copies and writes out only at the end, so in and out may be the same buffer.
std::int32_t EvalLut(const IccLut* lut, const Sample* in, Sample* out) {
  if (lut == nullptr) return CT_INVALID_ARGUMENT;
  const std::uint32_t inputs = lut->inputCount < kMaxChannels ? lut->inputCount : kMaxChannels;
  Sample a[kMaxChannels] = {};
  Sample b[kMaxChannels] = {};
  std::memcpy(a, in, inputs * sizeof(Sample));

  if (lut->flags & kLutMatrix) {
    // The matrix acts on the first three samples; a fourth passes through.
    double s[3];
    // All three samples are scaled before a is overwritten, since each row needs the original
    // values. Full scale becomes 65536, which is 1.0 in 16.16.
    for (int c = 0; c < 3; ++c) s[c] = HalfTrunc(a[c] * 65536.0 * (1.0 / 65535.0));
    for (int r = 0; r < 3; ++r) {
      double row = 0.0;
      for (int c = 0; c < 3; ++c) row += HalfTrunc(static_cast<double>(lut->matrix[r * 3 + c]) * s[c] / 65536.0);
      // A row may fall below zero or exceed 1.0, hence the clamp.
      a[r] = Clamp16(HalfTrunc(row * 65535.0 / 65536.0));
    }
  }
  if (lut->flags & kLutInputCurves) {
    const std::uint32_t last = lut->inputParams.lastIndex;
    for (std::uint32_t k = 0; k < inputs; ++k) a[k] = CurveLookup(lut->inputCurves[k], last, a[k]);
  }
  if (lut->flags & kLutGrid) {
    if (lut->inputCount == 4) {
      InterpGrid4(a, b, lut);
    } else {
      InterpGrid3(a, b, lut->grid, lut->gridParams);
    }
  } else {
    // Copies the whole array, so outputs beyond the input count are zero.
    std::memcpy(b, a, sizeof a);
  }
  const std::uint32_t count = lut->outputCount < kMaxChannels ? lut->outputCount : kMaxChannels;
  if (lut->flags & kLutOutputCurves) {
    const std::uint32_t last = lut->outputParams.lastIndex;
    for (std::uint32_t k = 0; k < count; ++k) b[k] = CurveLookup(lut->outputCurves[k], last, b[k]);
  }
  std::memcpy(out, b, count * sizeof(Sample));
  return 1;
}

}  // namespace ctkit::icc
