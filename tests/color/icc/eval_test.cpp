// Grid interpolation, LUT stages, matrix-and-curves directions and packing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "color/icc/eval.h"
#include "color/icc/eval_fast.h"
#include "color/icc/matrix_curves.h"
#include "color/icc/tags.h"
#include "icc_fixture.h"

namespace {

using namespace ctkit::icc;
using icctest::LeakCheck;

// Returns an owning pointer to a LUT with a grid of points^inputs nodes and `outputs` entries at
// each. Tests that fill only some nodes rely on the others being zero: the midpoint test gets 500
// by blending untouched nodes with nodes of 1000. EXPECT is used because ASSERT cannot return from
// a function with a result.
LutPtr GridLut(std::uint32_t points, std::uint32_t inputs, std::uint32_t outputs) {
  LutPtr lut(LutNew());
  EXPECT_TRUE(LutAllocGrid(lut.get(), points, inputs, outputs));
  return lut;
}

TEST(GridInterpolation, TwoPointGridMidpointAndCorners) {
  LeakCheck leaks;
  LutPtr lut = GridLut(2, 3, 1);
  // The first input varies slowest. With two points per axis the index is 4·i0 + 2·i1 + i2, so
  // nodes 4 to 7 are the half of the cube where i0 is 1.
  for (int node = 4; node < 8; ++node) lut->grid[node] = 1000;  // upper index of the first input
  Sample out[16];
  const Sample mid[3] = {32768, 0, 0};
  ASSERT_EQ(EvalLut(lut.get(), mid, out), 1);
  EXPECT_EQ(out[0], 500);
  const Sample top[3] = {65535, 65535, 65535};
  EvalLut(lut.get(), top, out);
  EXPECT_EQ(out[0], 1000);
  // A null LUT is reported by its own negative code, distinct from the 1 of a successful
  // evaluation.
  EXPECT_EQ(EvalLut(nullptr, top, out), -13);
}

TEST(GridInterpolation, ExtremesReadExactlyTheFirstAndLastNodes) {
  LeakCheck leaks;
  for (std::uint32_t inputs : {3u, 4u}) {
    LutPtr lut = GridLut(inputs == 3 ? 33 : 16, inputs, 3);
    const std::size_t entries = std::size_t{3} * static_cast<std::size_t>(std::pow(lut->gridPoints, inputs));
    // The multiplier is odd, so any 65536 consecutive entries hold different values. Reading a
    // neighbouring node, or the wrong output of the right node, therefore changes the result.
    for (std::size_t k = 0; k < entries; ++k) lut->grid[k] = static_cast<std::uint16_t>((k * 7919) % 65536);
    Sample zero[4] = {0, 0, 0, 0}, full[4] = {65535, 65535, 65535, 65535}, out[16];
    EvalLut(lut.get(), zero, out);
    for (int o = 0; o < 3; ++o) EXPECT_EQ(out[o], lut->grid[o]);
    EvalLut(lut.get(), full, out);
    // Full scale must land on the last node with no fraction left over. There is no node beyond it
    // to blend with, and the last three entries of the grid are its three outputs.
    for (int o = 0; o < 3; ++o) EXPECT_EQ(out[o], lut->grid[entries - 3 + o]);
  }
}

TEST(GridInterpolation, FourInputsBlendSlicesWithTruncation) {
  LeakCheck leaks;
  LutPtr lut = GridLut(5, 4, 1);
  // One step of the first input skips 5 × 5 × 5 × 1 = 125 entries. Each slice filled below is
  // constant, so the other three inputs have no influence and the result shows only the blend
  // between slices.
  const std::uint32_t slice = lut->gridParams.strides[3];
  for (std::uint32_t k = 0; k < slice; ++k) {
    lut->grid[k] = 100;
    lut->grid[slice + k] = 101;
    lut->grid[4 * slice + k] = 4000;
  }
  // First input at 0.1875 of the axis: slice 0 with fraction 0.75.
  Sample in[4] = {12288, 1000, 2000, 3000}, out[16];
  EvalLut(lut.get(), in, out);
  EXPECT_EQ(out[0], 100);  // 100.75 truncated
  // Full scale on the first input reads the last slice alone.
  in[0] = 65535;
  // Position 65535 / 65535 × 4 is exactly 4, the last slice, so nothing of the slices before it
  // may leak into the 4000.
  EvalLut(lut.get(), in, out);
  EXPECT_EQ(out[0], 4000);
}

TEST(LutStage, CurvesAndMatrix) {
  LeakCheck leaks;
  LutPtr lut(LutNew());
  lut->flags = kLutInputCurves | kLutOutputCurves | kLutMatrix;
  lut->inputCount = lut->outputCount = 3;
  for (int c = 0; c < 3; ++c) {
    // The test never frees these curves itself; they belong to the LUT from here on and have to go
    // when it is released. The sizes are entries times two bytes.
    lut->inputCurves[c] = static_cast<std::uint16_t*>(HostAlloc(3 * 2));
    lut->outputCurves[c] = static_cast<std::uint16_t*>(HostAlloc(2 * 2));
    const std::uint16_t in[3] = {1000, 2000, 60000};
    const std::uint16_t outc[2] = {65535, 0};  // inverting
    std::memcpy(lut->inputCurves[c], in, sizeof in);
    std::memcpy(lut->outputCurves[c], outc, sizeof outc);
  }
  // lastIndex is the entry count less one: 2 for the three-entry input curves, 1 for the two-entry
  // output curves.
  lut->inputParams.lastIndex = 2;
  lut->outputParams.lastIndex = 1;
  // Row 0 takes half of channel 1, row 1 swaps in channel 0, row 2 identity.
  const std::int32_t m[9] = {0, 32768, 0, 65536, 0, 0, 0, 0, 65536};
  std::memcpy(lut->matrix, m, sizeof m);
  Sample in[3] = {65535, 40000, 65535}, out[16];
  EvalLut(lut.get(), in, out);
  // Matrix: a1 = half-trunc(40000 × 65536 / 65535) = 40001; row0 = 20000.5 → 20001
  // → half-trunc(20001 × 65535 / 65536) = 20001; row1 = 65536 → 65535; row2 = 65535.
  // Input curves: 20001 → h = 0.6104, 1000 + 1000 × 0.6104 → 1610; 65535 → 60000.
  // Output curves invert: 65535 - v (to rounding).
  EXPECT_EQ(out[0], 65535 - 1610);
  // Row 1 passes on channel 0, which is at full scale, so the 40000 in channel 1 must not show
  // here. Full scale picks the last input curve entry, 60000, and the inverting curve turns that
  // into 5535.
  EXPECT_EQ(out[1], 65535 - 60000);
  EXPECT_EQ(out[2], 65535 - 60000);
}

// Builds an owned record with all three curves allocated, even when `flags` leaves kMcCurves out.
// Without a matrix the elements stay zero, so kMcMatrix needs one passed in. `entry` is a plain
// function pointer, so a lambda given for it may not capture. The default ramp of 200 per entry
// reaches 51000 at 256 entries and would wrap beyond 328.
MatrixCurvesPtr Record(std::uint32_t flags, const std::int32_t* matrix = nullptr, int entries = 256,
                       std::uint16_t (*entry)(int) = nullptr) {
  MatrixCurvesPtr r(static_cast<IccMatrixCurves*>(HostAllocZeroed(sizeof(IccMatrixCurves), 1)));
  r->flags = flags;
  if (matrix != nullptr) std::memcpy(r->matrix, matrix, sizeof r->matrix);
  r->curveParams.lastIndex = static_cast<std::uint16_t>(entries - 1);
  for (auto& c : r->curves) {
    c = static_cast<std::uint16_t*>(HostAlloc(2 * static_cast<std::size_t>(entries)));
    for (int k = 0; k < entries; ++k) c[k] = entry ? entry(k) : static_cast<std::uint16_t>(k * 200);
  }
  return r;
}

TEST(MatrixCurvesEval, DirectionsWithoutMatrixOrCurves) {
  LeakCheck leaks;
  struct Case {
    std::uint32_t flags;
    Sample in[3];
    Sample out[3];
  };
  // To the PCS, 65535 becomes 65536 and is halved to 32768, but channel 0 is first lowered to
  // 65534, which gives 65535 and then 32767. From the PCS the value is doubled and scaled by
  // 65535/65536: 16384 becomes 32768, then 32767.5, rounded to 32768. The combined direction
  // returns its input unchanged.
  const Case cases[] = {
      {kMcToPcs, {65535, 65535, 65535}, {32767, 32768, 32768}},
      {kMcToPcs, {0, 0, 0}, {0, 0, 0}},
      {kMcCombined, {65535, 65535, 65535}, {65535, 65535, 65535}},
      {kMcCombined, {1, 2, 40000}, {1, 2, 40000}},
      {kMcFromPcs, {32768, 0, 16384}, {65535, 0, 32768}},
      {0, {32768, 0, 16384}, {65535, 0, 32768}},  // neither bit: from the PCS
  };
  for (const Case& c : cases) {
    MatrixCurvesPtr r = Record(c.flags);
    Sample out[3];
    ASSERT_EQ(EvalMatrixCurves(r.get(), c.in, out), 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], c.out[k]) << c.flags << " " << k;
  }
  Sample out[3] = {7, 7, 7};
  const Sample in[3] = {1, 2, 3};
  // A null record gives 0 and leaves the output buffer as it was, which the 7s make visible.
  EXPECT_EQ(EvalMatrixCurves(nullptr, in, out), 0);
  EXPECT_EQ(out[0], 7);
}

TEST(MatrixCurvesEval, CurveLookupAtTheEdges) {
  LeakCheck leaks;
  // Squares up to 255² = 65025 fit in 16 bits, and their slope changes at every entry, so an index
  // off by one gives another result.
  auto squares = [](int k) { return static_cast<std::uint16_t>(k * k); };
  MatrixCurvesPtr r = Record(kMcToPcs | kMcCurves, nullptr, 256, squares);
  Sample out[3];
  const Sample in[3] = {65535, 65535, 32768};
  EvalMatrixCurves(r.get(), in, out);
  // Channel 0 is taken as 65534: position 254 + 65281/65536.
  const double first = 254 * 254 + std::trunc((255.0 * 255 - 254 * 254) * 65281 / 65536 + 0.5);
  // In numbers, 64516 + 507 = 65023, halved to 32511. Channel 1 has the same input but reads the
  // last entry itself, 65025, halved to 32512; the difference of one is what shows the special
  // case for channel 0.
  EXPECT_EQ(out[0], static_cast<Sample>(std::floor(first / 2)));
  EXPECT_EQ(out[1], 255 * 255 / 2);
  // 32768 × 255 → position 127 + 32896/65536.
  const double mid = 127 * 127 + std::trunc((128.0 * 128 - 127 * 127) * 32896 / 65536 + 0.5);
  EXPECT_EQ(out[2], static_cast<Sample>(std::floor(mid / 2)));

  MatrixCurvesPtr from = Record(kMcFromPcs | kMcCurves, nullptr, 256, squares);
  const Sample pcs[3] = {32768, 0, 40000};
  EvalMatrixCurves(from.get(), pcs, out);
  // The curve comes last in this direction, so its entry is returned as it is, without the halving
  // applied on the way to the PCS.
  EXPECT_EQ(out[0], 255 * 255);  // w = 65535 gives the last entry
  EXPECT_EQ(out[1], 0);
}

TEST(MatrixCurvesEval, EachProductRoundsOnItsOwnAndNegativeRowsClamp) {
  LeakCheck leaks;
  // Product -1.7: m = -1.7 × 65536 / a with a = 65536 (input 65535, combined).
  const std::int32_t m[9] = {-111411, 0, 0, 0, -65536, 0, 65536, 65536, 0};
  // With a = 65536 for the first two channels, the rows sum to -111411, -65536 and 131072. The
  // first two clamp to 0 and the third to 65535, so the sums must be wider than 16 bits and signed
  // until the clamp.
  MatrixCurvesPtr r = Record(kMcCombined | kMcMatrix, m);
  Sample out[3];
  const Sample in[3] = {65535, 65535, 0};
  EvalMatrixCurves(r.get(), in, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 65535);
  // Half-trunc of a negative product: -1.7 + 0.5 = -1.2 gives -1 (toward zero).
  const std::int32_t m2[9] = {-111411, 65536 * 3, 0, 0, 65536, 0, 0, 0, 65536};
  MatrixCurvesPtr r2 = Record(kMcToPcs | kMcMatrix, m2);
  const Sample in2[3] = {1, 1, 0};  // a = 1 each: products -1.7 and 3
  EvalMatrixCurves(r2.get(), in2, out);
  // The numbers tell the roundings apart. Rounding the sum 1.3 once would give 1, and flooring the
  // first product would give -2 + 3 = 1; either is halved to 0 instead of 1.
  EXPECT_EQ(out[0], 1);  // (-1 + 3) >> 1
}

// The matrix-and-curves stages and the XYZ scaling work in whole numbers;
// their results are those of the double-precision formulas, trunc(x + 0.5)
// of each rounded product, written out plainly here, on records with the
// largest elements a record may hold and on every kind of curve.
namespace plain {

// Differs from std::round below zero: -1.7 gives -1 here, not -2.
double Round(double v) { return std::trunc(v + 0.5); }

// Multiplies by the row-major 16.16 matrix, or copies `a` when the record has none. An element
// below 2^32 in size times a value below 2^17 fits a double exactly, so Round is the only place
// where anything is lost.
void Matrix(const IccMatrixCurves& r, const double* a, double* rows) {
  for (int k = 0; k < 3; ++k) {
    rows[k] = a[k];
    if (!(r.flags & kMcMatrix)) continue;
    rows[k] = 0.0;
    for (int c = 0; c < 3; ++c) rows[k] += Round(static_cast<double>(r.matrix[k * 3 + c]) * a[c] / 65536.0);
  }
}

// Reference for EvalMatrixCurves. From the PCS it runs matrix, then curves; otherwise curves, then
// matrix. The forward curve values come from MatrixCurvesCurveValue itself, so there the
// comparison covers what follows the lookup. Callers must set a direction bit: with neither, this
// takes the combined path, while EvalMatrixCurves goes from the PCS.
void Stage(const IccMatrixCurves& r, const Sample* in, Sample* out) {
  double v[3], rows[3];
  const std::uint32_t direction = r.flags & kMcCombined;
  if (direction == kMcFromPcs) {
    for (int c = 0; c < 3; ++c) v[c] = in[c] * 2.0;
    Matrix(r, v, rows);
    const std::uint32_t last = r.curveParams.lastIndex;
    for (int c = 0; c < 3; ++c) {
      const Sample w = Clamp16(Round(rows[c] * 65535.0 / 65536.0));
      const std::uint16_t* t = r.curves[c];
      // Full scale is handled apart because its index would be `last`, and the interpolation below
      // would read t[last + 1]. For 65534 and less the position stays under `last`, so i + 1 is
      // still an entry.
      if (!(r.flags & kMcCurves) || w == 65535) {
        out[c] = (r.flags & kMcCurves) ? t[last] : w;
        continue;
      }
      const double h = (w * (1.0 / 65535.0)) * last;
      const double fi = std::floor(h);
      const auto i = static_cast<std::uint32_t>(fi);
      out[c] = Clamp16(std::floor(t[i] + (static_cast<double>(t[i + 1]) - t[i]) * (h - fi) + 0.5));
    }
    return;
  }
  for (int c = 0; c < 3; ++c) {
    const Sample x = direction == kMcToPcs && c == 0 && in[0] == 65535 ? 65534 : in[c];
    v[c] = MatrixCurvesCurveValue(&r, c, x);
  }
  Matrix(r, v, rows);
  for (int c = 0; c < 3; ++c) {
    out[c] = direction == kMcToPcs ? Clamp16(std::floor(rows[c] / 2.0)) : Clamp16(Round(rows[c] * 65535.0 / 65536.0));
  }
}

// Works in doubled units, so the offset counts halves of an output step: input 1000, scale 65536
// and offset 3 give (2000 + 3) >> 1 = 1001. The sum is 64 bits wide because the largest scale
// alone brings the product close to 2^32.
void ScaleXyz(const Sample* in, Sample* out, const std::int32_t* scale, const std::int32_t* offset) {
  for (int k = 0; k < 3; ++k) {
    const auto scaled = static_cast<std::int64_t>(Round(scale[k] * (2.0 * in[k]) / 65536.0));
    out[k] = Clamp16((scaled + offset[k]) >> 1);
  }
}

}  // namespace plain

TEST(MatrixCurvesEval, WholeNumberArithmeticGivesTheDoubleFormulas) {
  LeakCheck leaks;
  std::mt19937 rng(2024);
  constexpr std::int32_t kMost = 2147483647, kLeast = -2147483647 - 1;
  // The first matrix drives products to about 2^48 before the shift, where arithmetic in 32 bits
  // would overflow. The others mix signs, ordinary sizes and elements of a few units, whose
  // products round to almost nothing.
  const std::int32_t matrices[][9] = {
      {kMost, kLeast, kMost, kLeast, kMost, kLeast, kMost, kMost, kMost},
      {131072, -65536, 3, -1, 70000, -200000, 65536, 0, 12345},
      {-kMost, 1, -1, kLeast, 0, kMost, 2, -3, 4},
  };
  for (const std::uint32_t direction : {std::uint32_t{kMcToPcs}, std::uint32_t{kMcFromPcs}, std::uint32_t{kMcCombined}}) {
    for (std::size_t m = 0; m < std::size(matrices); ++m) {
      for (const std::uint32_t parts : {std::uint32_t{kMcMatrix | kMcCurves}, std::uint32_t{kMcMatrix}, std::uint32_t{kMcCurves}}) {
        for (const std::int32_t entries : {2, 256, 4096}) {
          IccMatrixCurves r{};
          r.flags = direction | parts;
          std::memcpy(r.matrix, matrices[m], sizeof r.matrix);
          r.curveParams.points = static_cast<std::uint32_t>(entries);
          r.curveParams.lastIndex = static_cast<std::uint16_t>(entries - 1);
          std::vector<std::uint16_t> curves[3];
          for (int c = 0; c < 3; ++c) {
            curves[c].resize(static_cast<std::size_t>(entries));
            for (auto& e : curves[c]) e = static_cast<std::uint16_t>(rng());
            // One curve rises steadily as a real one would; the other two jump up and down, so
            // interpolation over falling segments is covered too. The record only borrows these
            // vectors.
            if (c == 1) std::sort(curves[c].begin(), curves[c].end());
            r.curves[c] = curves[c].data();
          }
          for (int n = 0; n < 20000; ++n) {
            Sample in[3];
            for (int c = 0; c < 3; ++c) {
              const std::uint32_t v = rng();
              // One sample in eight is an extreme, 0 or 65535 by the next bit, since clamping and
              // the full-scale cases would rarely be hit by chance.
              in[c] = (v & 7) == 0 ? ((v >> 3) & 1 ? 65535 : 0) : static_cast<Sample>(v >> 8);
            }
            Sample ours[3], expected[3];
            EvalMatrixCurves(&r, in, ours);
            plain::Stage(r, in, expected);
            ASSERT_EQ(0, std::memcmp(ours, expected, sizeof ours))
                << "direction " << direction << " matrix " << m << " parts " << parts << " entries " << entries
                << " input " << in[0] << "," << in[1] << "," << in[2];
          }
        }
      }
    }
  }
  // Every input of every channel, with the largest scales and offsets.
  const std::int32_t scales[][3] = {{kMost, kLeast, 65536}, {-65536, 131072, 1}};
  const std::int32_t offsets[][3] = {{kMost, kLeast, 0}, {-1, 1, 40000}};
  for (int k = 0; k < 2; ++k) {
    for (std::uint32_t v = 0; v < 65536; ++v) {
      // Each channel passes through all 65536 values: up, down, and in steps of 7, which is odd
      // and so visits every value once modulo 65536.
      const Sample in[3] = {static_cast<Sample>(v), static_cast<Sample>(65535 - v), static_cast<Sample>(v * 7)};
      Sample ours[3], expected[3];
      PcsScaleXyz(in, ours, scales[k], offsets[k]);
      plain::ScaleXyz(in, expected, scales[k], offsets[k]);
      ASSERT_EQ(0, std::memcmp(ours, expected, sizeof ours)) << k << " input " << v;
    }
  }
}

TEST(Packing, FormatsAndRoundTrips) {
  EXPECT_EQ(SelectUnpacker(0x40011), nullptr);  // two channels
  EXPECT_EQ(SelectPacker(0x40029), nullptr);    // five channels
  EXPECT_EQ(SelectUnpacker(0x4001B), nullptr);  // three bytes per sample
  EXPECT_EQ(Expand8To16(200), 51400);
  Sample s[4] = {};
  const std::uint8_t bgr[3] = {10, 20, 30};
  SelectUnpacker(PF_BGR_8)(nullptr, s, bgr);
  // Samples are held in R, G, B order whatever the byte order, so the last byte of the B,G,R pixel
  // arrives first, widened by 257 to 7710.
  EXPECT_EQ(s[0], 30 * 257);
  std::uint8_t rgb[3];
  SelectPacker(PF_RGB_8)(nullptr, s, rgb);
  EXPECT_EQ(rgb[0], 30);
  EXPECT_EQ(rgb[2], 10);
  const Sample high[3] = {0x80FF, 0, 0};
  SelectPacker(PF_RGB_8)(nullptr, high, rgb);
  // Packing keeps the high byte and does not round: adding 128 first would have given 0x81.
  EXPECT_EQ(rgb[0], 0x80);

  // Every 8-bit value survives unpack and pack; 16-bit words are copied.
  for (std::uint32_t format : {PF_RGB_8, PF_BGR_8, PF_CMYK_8, PF_RGB_16, PF_CMYK_16}) {
    const int bytes = static_cast<int>(FormatBytes(format) * FormatChannels(format));
    std::uint8_t in[8], out[8];
    for (int v = 0; v < 256; ++v) {
      // The step of 37 gives every byte of the pixel a different value, so exchanged channels or
      // bytes cannot go unnoticed. The widest format, CMYK with 16 bits, fills all 8 bytes.
      for (int k = 0; k < bytes; ++k) in[k] = static_cast<std::uint8_t>(v + 37 * k);
      Sample mid[16];
      const std::uint8_t* next = SelectUnpacker(format)(nullptr, mid, in);
      std::uint8_t* end = SelectPacker(format)(nullptr, mid, out);
      // Both functions return the position just after the pixel, which is what lets a caller walk
      // along a row.
      ASSERT_EQ(next, in + bytes);
      ASSERT_EQ(end, out + bytes);
      ASSERT_EQ(0, std::memcmp(in, out, static_cast<std::size_t>(bytes))) << format << " " << v;
    }
  }
}

}  // namespace
