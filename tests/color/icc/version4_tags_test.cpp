// The version-4 tag types: parametric curves, lutAtoB and lutBtoA tables,
// the transforms built from them, and the choice of rendering intent.
#include <cmath>
#include <tuple>

#include "color/icc/build.h"
#include "color/icc/eval.h"
#include "color/icc/lut_ab.h"
#include "color/icc/matrix_curves.h"
#include "color/icc/profile.h"
#include "color/icc/tags.h"
#include "color/icc/tone_curve.h"
#include "ctkit/icc.h"
#include "host_diagnostics.h"
#include "icc_fixture.h"

namespace {

using namespace ctkit::icc;
using icctest::Bytes;
using icctest::LeakCheck;
using iccgen::Sig;

// Multi-byte numbers in an ICC profile are big-endian, so the shift runs from 24 down to 0 and the
// high byte is pushed first: 0x00010000 becomes 0, 1, 0, 0.
void Append32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void Append16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
// Converts to s15.16. The value goes through a signed 32-bit integer first so that negatives keep
// their two's complement pattern: 0.5 gives 0x00008000 and -0.25 gives 0xFFFFC000.
std::uint32_t Fixed(double v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0))); }

// Builds a parametric curve element of 12 + 4 x params bytes. The number of parameters is
// deliberately not matched to the function type, which lets the refusal tests build unknown
// functions and lists that are too short.
Bytes Para(std::uint16_t function, const std::vector<double>& params) {
  Bytes b = {'p', 'a', 'r', 'a', 0, 0, 0, 0};
  Append16(b, function);
  Append16(b, 0);
  for (double p : params) Append32(b, Fixed(p));
  return b;
}
// An entry count of zero means the identity curve in the ICC format, so these 12 bytes are the
// whole element and need no padding when several stand in a row.
Bytes IdentityCurv() { return Bytes{'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 0}; }

ProfilePtr OneTag(std::uint32_t sig, const Bytes& tag, std::uint32_t space = Sig("RGB "),
                  std::uint32_t pcs = Sig("XYZ ")) {
  const Bytes p = icctest::ProfileWithTags(space, pcs, {{sig, tag}});
  return ProfilePtr(IccProfileOpenMemory(p.data(), p.size()));
}

// ---- Parametric curves ----------------------------------------------------------

TEST(ParametricCurve, AllFiveFunctionTypes) {
  LeakCheck leaks;
  // In the tag's order g, a, b, c, d: the curve is (a x + b)^g from d upwards and c x below it. At
  // 0.5 that is ((0.5 + 0.055) / 1.055)^2.4 = 0.214041, and at 0.02 it is 0.02 / 12.92 = 0.001548.
  const double srgb[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  struct Case {
    std::uint16_t function;
    std::vector<double> params;
    double x, expected;
  };
  // Types 0 to 4 add parameters step by step, and each two-part function is tried on both sides of
  // its break. For type 4 the break d is 0.5: at 0.75 the result is 0.5 x 0.75 + 0.2 = 0.575, and
  // at 0.25 it is 0.1 x 0.25 + 0.05 = 0.075.
  const Case cases[] = {
      {0, {2.2}, 0.5, 0.217638},
      {1, {2.0, 2.0, -1.0}, 0.25, 0.0},  // below -b/a
      {1, {2.0, 2.0, -1.0}, 0.75, 0.25},
      {2, {1.0, 0.5, 0.0, 0.25}, 0.5, 0.5},
      {2, {1.0, 0.5, -0.25, 0.25}, 0.25, 0.25},  // below -b/a: c
      {3, {srgb, srgb + 5}, 0.5, 0.214041},
      {3, {srgb, srgb + 5}, 0.02, 0.001548},  // the linear segment
      {4, {1.0, 0.5, 0.0, 0.1, 0.5, 0.2, 0.05}, 0.75, 0.575},
      {4, {1.0, 0.5, 0.0, 0.1, 0.5, 0.2, 0.05}, 0.25, 0.075},
      {0, {3.0}, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    const Bytes tag = Para(c.function, c.params);
    ByteReader r(tag);
    ToneCurve curve;
    ASSERT_TRUE(ReadToneCurve(r, &curve)) << c.function;
    // The reader must stop exactly at the end of the element. Inside a lutAtoB tag the next curve
    // is found from where the previous one ended.
    EXPECT_EQ(r.remaining(), 0u);
    // The parameters are s15.16 numbers, so the function is known to 1e-4.
    EXPECT_NEAR(ToneCurveValue(curve, c.x), c.expected, 1e-4) << c.function << " at " << c.x;
    // A ToneCurve is a plain struct on the stack with no owning pointer, so it is released by hand
    // before the LeakCheck goes out of scope.
    ToneCurveRelease(&curve);

    // As a tone-curve tag the function is sampled into a table.
    ProfilePtr p = OneTag(Sig("rTRC"), tag);
    ASSERT_TRUE(p);
    CurvePtr table(IccReadCurve(p.get(), Sig("rTRC")));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->count, kParametricEntries);
    // The table is looked up with a 16-bit position, so x is rounded to 1/65535 steps: 0.25
    // becomes 16384. Rounding of the position and of the table entries is why the tolerance below
    // is twice that of the direct evaluation.
    const std::uint32_t x16 = static_cast<std::uint32_t>(std::lround(c.x * 65535));
    EXPECT_NEAR(CurveValue(table.get(), x16) / 65535.0, c.expected, 2e-4) << c.function << " at " << c.x;
  }
}

TEST(ParametricCurve, RefusesUnknownFunctionsAndShortParameters) {
  LeakCheck leaks;
  Bytes shortSrgb = Para(3, {2.4, 0.9, 0.05, 0.08, 0.04});
  // The full element is 12 + 5 x 4 = 32 bytes. Cutting two leaves half of the last parameter, so a
  // check that only counts whole bytes up to the start of each number would not notice.
  shortSrgb.resize(shortSrgb.size() - 2);
  const Bytes cases[] = {Para(5, {1, 1, 1, 1, 1, 1, 1}), Para(0xFFFF, {1}), shortSrgb, Para(4, {1, 1, 1})};
  for (const Bytes& tag : cases) {
    ByteReader r(tag);
    ToneCurve curve;
    EXPECT_FALSE(ReadToneCurve(r, &curve));
    ProfilePtr p = OneTag(Sig("rTRC"), tag);
    // The profile itself still opens; the bad curve is refused only when its tag is read.
    ASSERT_TRUE(p);
    EXPECT_EQ(IccReadCurve(p.get(), Sig("rTRC")), nullptr);
  }
}

// ---- lutAtoB and lutBtoA tables ---------------------------------------------------

// The parts of a table tag; empty parts are left out (offset 0).
struct AbTagParts {
  // Selects the type signature: 'mAB ' for device to connection space, 'mBA ' for the way back. B
  // curves sit on the connection-space side and A curves on the device side, so for 'mBA ' the
  // number of A curves follows the outputs.
  bool toPcs = true;
  std::uint8_t inputs = 3, outputs = 3;
  std::vector<Bytes> b{IdentityCurv(), IdentityCurv(), IdentityCurv()};
  std::vector<double> matrix;  // 12 numbers, or none
  std::vector<Bytes> m;
  std::vector<std::uint8_t> points;  // grid points per input, or none
  std::uint8_t precision = 2;
  // The outputs of one node are adjacent and the last input varies fastest. With precision 1 each
  // value is stored as its low byte, so it must not exceed 255.
  std::vector<std::uint16_t> grid;  // entries in tag order
  std::vector<Bytes> a;
  // Overrides of the stored offsets (index 0 B, 1 matrix, 2 M, 3 CLUT, 4 A).
  int overrideIndex = -1;
  // Used only when overrideIndex is not negative. An offset of 0 makes a part count as absent even
  // though its bytes are still in the tag.
  std::uint32_t overrideOffset = 0;
};

// Lays out a 32-byte header (signature, reserved bytes, channel counts at 8 and 9, five offsets
// from 12) and then the parts in the order B, matrix, M, grid, A. Offsets are collected while the
// parts are appended and written last, when all of them are known.
Bytes AbTag(const AbTagParts& s) {
  Bytes t(32, 0);
  t[0] = 'm';
  t[1] = s.toPcs ? 'A' : 'B';
  t[2] = s.toPcs ? 'B' : 'A';
  t[3] = ' ';
  t[8] = s.inputs;
  t[9] = s.outputs;
  std::uint32_t offsets[5] = {};
  // Pads to a four-byte boundary before recording the position, because the offset must point at
  // the part and not at the padding in front of it.
  auto place = [&](int index) {
    while (t.size() % 4) t.push_back(0);
    offsets[index] = static_cast<std::uint32_t>(t.size());
  };
  // Only the first curve of a set has an offset; the others are found by walking on, each from the
  // next four-byte boundary. An empty set returns before place() and so keeps offset 0.
  auto curves = [&](int index, const std::vector<Bytes>& set) {
    if (set.empty()) return;
    place(index);
    for (const Bytes& c : set) {
      while (t.size() % 4) t.push_back(0);
      t.insert(t.end(), c.begin(), c.end());
    }
  };
  curves(0, s.b);
  if (!s.matrix.empty()) {
    place(1);
    for (double v : s.matrix) Append32(t, Fixed(v));
  }
  curves(2, s.m);
  if (!s.points.empty()) {
    place(3);
    // The grid header has 16 bytes for grid points whatever the number of inputs, with zeros for
    // the unused ones. With the precision byte and three bytes of padding it is 20 bytes long.
    for (int k = 0; k < 16; ++k) t.push_back(k < static_cast<int>(s.points.size()) ? s.points[k] : 0);
    t.push_back(s.precision);
    t.insert(t.end(), {0, 0, 0});
    for (std::uint16_t v : s.grid) {
      if (s.precision == 1) {
        t.push_back(static_cast<std::uint8_t>(v));
      } else {
        Append16(t, v);
      }
    }
  }
  curves(4, s.a);
  // Applied after every part has been written, so the tag keeps its normal size and contents and
  // only the stored offset is false.
  if (s.overrideIndex >= 0) offsets[s.overrideIndex] = s.overrideOffset;
  for (int k = 0; k < 5; ++k) icctest::Put32(t, 12 + 4 * k, offsets[k]);
  return t;
}

// Returns null both when the profile does not open and when the table is refused. The profile is
// closed on return, so callers evaluate the table after its profile is gone.
LutABPtr ReadAb(const Bytes& tag, std::uint32_t pcs = Sig("XYZ ")) {
  ProfilePtr p = OneTag(Sig("A2B0"), tag, Sig("RGB "), pcs);
  if (!p) return nullptr;
  return LutABPtr(IccReadLutAB(p.get(), Sig("A2B0")));
}

TEST(LutAtoBTag, MatrixWithOffsetAndCurves) {
  LeakCheck leaks;
  AbTagParts s;
  // Nine coefficients row by row, then three offsets: x is halved and gets 0.25 added, y is
  // quartered, and z passes unchanged.
  s.matrix = {0.5, 0, 0, 0, 0.25, 0, 0, 0, 1, 0.25, 0, 0};
  s.m = {IdentityCurv(), IdentityCurv(), IdentityCurv()};
  // A one-entry "curv" (gamma 1.0) is 14 bytes: the next curve starts after
  // two bytes of padding.
  s.b = {Bytes{'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, Para(0, {2.0}), IdentityCurv()};
  LutABPtr lut = ReadAb(AbTag(s));
  ASSERT_TRUE(lut);
  // The element bits record just the parts present; with no grid and no A curves in the tag,
  // neither bit may appear.
  EXPECT_EQ(lut->elements, kAbMatrix | kAbMCurves | kAbBCurves);
  const Sample in[3] = {65535, 65535, 32768};
  Sample out[kMaxChannels] = {};
  ASSERT_EQ(EvalLutAB(lut.get(), in, out), 1);
  // (0.5 + 0.25, 0.25 squared by the B curve, 0.5), XYZ scaled to 65535.
  EXPECT_EQ(out[0], 49151);
  // The matrix turns 1.0 into 0.25 and the B curve squares it to 0.0625, which is 4095.9 of 65535
  // and rounds to 4096.
  EXPECT_EQ(out[1], 4096);
  EXPECT_EQ(out[2], 32768);
  // A Lab connection space holds the version-2 encoding: 1.0 is 0xFF00.
  lut->pcsIsLab = 1;
  // The flag is changed on a table that has already been read, so the scaling is chosen during
  // evaluation. The third channel stays at 1.0 through the matrix and the identity curves, which
  // isolates the encoding: 65280 instead of 65535.
  const Sample white[3] = {65535, 65535, 65535};
  ASSERT_EQ(EvalLutAB(lut.get(), white, out), 1);
  EXPECT_EQ(out[2], 0xFF00);
}

TEST(LutAtoBTag, GridOfDifferentPointsPerInputWithBothPrecisions) {
  LeakCheck leaks;
  // 2 x 3 x 2 nodes of three outputs; node n holds (n, 2n, 3n) scaled.
  for (const std::uint8_t precision : {1, 2}) {
    AbTagParts s;
    s.points = {2, 3, 2};
    s.precision = precision;
    // The units keep the largest entry, 11 x 3 x unit / 3, inside the stored type: 220 for one
    // byte and 55000 for two.
    const int unit = precision == 1 ? 20 : 5000;
    for (int n = 0; n < 12; ++n) {
      for (int o = 1; o <= 3; ++o) s.grid.push_back(static_cast<std::uint16_t>(n * o * unit / 3));
    }
    s.a = {Para(0, {1.0}), IdentityCurv(), IdentityCurv()};
    LutABPtr lut = ReadAb(AbTag(s));
    ASSERT_TRUE(lut) << int(precision);
    ASSERT_EQ(lut->gridPoints[1], 3u);
    // One-byte entries are widened by 257, so that 255 becomes exactly 65535.
    const double scale = precision == 1 ? 257.0 : 1.0;
    struct Node {
      Sample in[3];
      int n;
    };
    // Nodes: the last input varies fastest, then the second, the first slowest.
    const Node nodes[] = {{{0, 0, 0}, 0}, {{0, 0, 65535}, 1}, {{0, 65535, 0}, 4}, {{65535, 0, 0}, 6},
                          {{65535, 65535, 65535}, 11}};
    // With 2 x 3 x 2 points the node number is 6 i + 2 j + k. Full second input means j = 2, hence
    // node 4, and all inputs full give 6 + 4 + 1 = 11. Inputs on a node must return its entry
    // exactly, without interpolation error.
    for (const Node& node : nodes) {
      Sample out[kMaxChannels] = {};
      EvalLutAB(lut.get(), node.in, out);
      for (int o = 1; o <= 3; ++o) {
        EXPECT_EQ(out[o - 1], static_cast<Sample>(node.n * o * unit / 3 * scale)) << node.n << " " << o;
      }
    }
    // Halfway along the first input, between nodes 0 and 6 (0x8000 is a
    // hair past half).
    Sample out[kMaxChannels] = {};
    const Sample half[3] = {32768, 0, 0};
    EvalLutAB(lut.get(), half, out);
    // Node 0 holds zero, so the result is half of node 6's third output: 30000 / 2 = 15000 with
    // 16-bit entries, and 120 x 257 / 2 = 15420 with bytes. The tolerance of one covers the
    // position being slightly past the middle.
    EXPECT_NEAR(out[2], 3 * (6 * 3 * unit / 3) * scale / 3 / 2, 1.0);
  }
}

TEST(LutBtoATag, ThreeToFourWithDeviceCurves) {
  LeakCheck leaks;
  AbTagParts s;
  s.toPcs = false;
  s.outputs = 4;
  s.points = {2, 2, 2};
  for (int n = 0; n < 8; ++n) {
    // Only the last node, where all three inputs are full, is non-zero; a wrong node order or a
    // wrong stride for four outputs would give zeros.
    for (int o = 0; o < 4; ++o) s.grid.push_back(static_cast<std::uint16_t>(n == 7 ? 32768 : 0));
  }
  // Here the A curves follow the grid and shape the four device outputs, so there are four of them
  // while the B curves remain three.
  s.a = {Para(0, {2.0}), Para(0, {2.0}), Para(0, {2.0}), IdentityCurv()};
  ProfilePtr p = OneTag(Sig("B2A0"), AbTag(s), Sig("CMYK"));
  ASSERT_TRUE(p);
  LutABPtr lut(IccReadLutAB(p.get(), Sig("B2A0")));
  ASSERT_TRUE(lut);
  EXPECT_EQ(lut->toPcs, 0u);
  const Sample in[3] = {65535, 65535, 65535};
  Sample out[kMaxChannels] = {};
  EvalLutAB(lut.get(), in, out);
  // 32768 / 65535 squared by the A curves on three channels; the fourth as is.
  EXPECT_EQ(out[0], 16384);
  EXPECT_EQ(out[3], 32768);
}

TEST(LutAtoBTag, RefusesMalformedTablesAndLeavesNothing) {
  struct Case {
    const char* why;
    AbTagParts parts;
    std::size_t cut = 0;  // bytes cut off the end
  };
  // A valid grid tag, 2 x 2 x 2 nodes of three outputs, that the grid cases copy and then damage
  // in one respect each.
  AbTagParts grid;
  grid.points = {2, 2, 2};
  grid.grid.assign(24, 1000);
  grid.a = {IdentityCurv(), IdentityCurv(), IdentityCurv()};
  std::vector<Case> cases;
  auto add = [&](const char* why, AbTagParts s, std::size_t cut = 0) { cases.push_back({why, std::move(s), cut}); };
  {
    AbTagParts s;
    s.overrideIndex = 0;
    s.overrideOffset = 0;
    add("no B curves", s);
  }
  {
    AbTagParts s;
    s.overrideIndex = 0;
    s.overrideOffset = 4000;
    add("B curves outside the tag", s);
  }
  {
    AbTagParts s;
    s.overrideIndex = 0;
    s.overrideOffset = 4;
    add("an offset inside the type header", s);
  }
  {
    AbTagParts s = grid;
    s.overrideIndex = 3;
    // Adding the 20-byte grid header to this offset in 32 bits wraps round to 4, so a bounds check
    // done by a plain 32-bit sum would accept it.
    s.overrideOffset = 0xFFFFFFF0u;
    add("grid offset far outside the tag", s);
  }
  {
    AbTagParts s = grid;
    s.points = {2, 1, 2};
    // Trimmed to 2 x 1 x 2 x 3 = 12 entries so that the data still matches the grid, leaving the
    // single-point axis as the only reason to refuse.
    s.grid.resize(12);
    add("one grid point on an axis", s);
  }
  {
    AbTagParts s = grid;
    s.precision = 3;
    add("grid precision 3", s);
  }
  {
    AbTagParts s = grid;
    s.inputs = 8;
    // 255^8 is about 1.79e19, just below 2^64, and the three outputs push the product past it. The
    // size calculation therefore has to detect overflow even in 64 bits.
    s.points = {255, 255, 255, 255, 255, 255, 255, 255};
    s.grid.clear();
    s.a.assign(8, IdentityCurv());
    add("a grid of more than 2^32 entries", s);
  }
  // The tag ends in three identity curves of 12 bytes. Removing them and two more bytes takes the
  // last 16-bit grid entry as well.
  add("grid data cut short", grid, 2 + 3 * 12);
  {
    AbTagParts s;
    s.inputs = 16;
    add("16 device channels", s);
  }
  {
    AbTagParts s;
    s.outputs = 4;
    add("four PCS channels", s);
  }
  {
    AbTagParts s;
    // Without a grid nothing can change the number of channels, so inputs and outputs have to be
    // equal.
    s.inputs = 4;
    add("four inputs without a grid", s);
  }
  {
    AbTagParts s = grid;
    s.a.pop_back();
    add("an A curve missing", s);
  }
  {
    AbTagParts s;
    s.b[1] = Para(7, {1, 1, 1, 1, 1, 1, 1});
    add("a parametric function type outside 0..4", s);
  }
  {
    AbTagParts s;
    s.b[2] = Bytes{'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0x10, 0};  // 4096 entries, none stored
    add("a curve table longer than its tag", s);
  }
  {
    AbTagParts s;
    s.b[0] = Bytes{'s', 'f', '3', '2', 0, 0, 0, 0, 0, 0, 0, 0};
    add("a curve element of another type", s);
  }
  for (const Case& c : cases) {
    // Made anew for each case, so a leak is tied to the table that caused it.
    LeakCheck leaks;
    Bytes tag = AbTag(c.parts);
    ASSERT_LT(c.cut, tag.size());
    tag.resize(tag.size() - c.cut);
    EXPECT_FALSE(ReadAb(tag)) << c.why;
  }
}

// A failed allocation anywhere in reading a table releases what it made.
TEST(LutAtoBTag, EveryFailedAllocationReleasesEverything) {
  AbTagParts s;
  s.points = {3, 3, 3};
  s.grid.assign(81, 1234);
  // Two-entry curves next to a parametric and an identity curve give the reader several kinds of
  // element to release when a later allocation fails.
  s.a = {Para(0, {2.2}), Bytes{'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0xFF, 0xFF}, IdentityCurv()};
  s.b = {Bytes{'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0xFF, 0xFF}, IdentityCurv(), IdentityCurv()};
  const Bytes profile = icctest::ProfileWithTags(Sig("RGB "), Sig("XYZ "), {{Sig("A2B0"), AbTag(s)}});
  ProfilePtr p(IccProfileOpenMemory(profile.data(), profile.size()));
  ASSERT_TRUE(p);
  bool read = false;
  int failures = 0;
  // Makes the n-th allocation fail, with n rising until a read succeeds because it needs fewer
  // than n. If a read made four allocations, n = 1 to 4 would fail and n = 5 would end the loop.
  // The profile is opened beforehand so that its allocations are not counted.
  for (int n = 1; !read && n < 50; ++n) {
    // Declared before the table pointer, so it is destroyed after it and checks once the table has
    // been released, also in the round that succeeds.
    LeakCheck leaks;
    HostDiagFailAllocation(n);
    LutABPtr lut(IccReadLutAB(p.get(), Sig("A2B0")));
    HostDiagFailAllocation(0);
    read = lut != nullptr;
    failures += read ? 0 : 1;
  }
  EXPECT_TRUE(read);
  // Guards the test itself: if the injection did nothing, the first read would succeed and no
  // failure path would have run.
  EXPECT_GE(failures, 3);
}

// ---- Transforms from version-4 tables and intents ------------------------------------

struct Releaser {
  void operator()(IccTransform* t) const { IccTransformRelease(t); }
};
using TransformPtr = std::unique_ptr<IccTransform, Releaser>;

// A CMYK profile with a 4-input lutAtoB grid under each of `tags`, whose
// nodes are (K, K, K) of the fourth input's node, as a grey ramp.
Bytes CmykTableProfile(const std::vector<const char*>& tags, std::uint8_t tableInputs = 4) {
  AbTagParts s;
  s.inputs = tableInputs;
  s.points.assign(tableInputs, 2);
  // The last input varies fastest, so the lowest bit of the node number is the last ink, and the
  // other inks have no effect on the colour.
  for (int n = 0; n < (1 << tableInputs); ++n) {
    const std::uint16_t v = (n & 1) ? 0 : 0xFFFF;
    // With four inputs a node without black is 0xFFFF, 0x7FFF, 0x7FFF: full lightness with both
    // colour axes near the middle of their range. A node with black is all zeros. With three
    // inputs the three outputs are equal.
    for (int o = 0; o < 3; ++o) s.grid.push_back(o == 0 || tableInputs == 3 ? v : static_cast<std::uint16_t>(v / 2));
  }
  s.a.assign(tableInputs, IdentityCurv());
  std::vector<std::pair<std::uint32_t, Bytes>> all;
  for (const char* t : tags) {
    // Packs the four characters with the first in the high byte, as tag signatures are compared:
    // "A2B0" becomes 0x41324230.
    all.push_back({(std::uint32_t(t[0]) << 24) | (std::uint32_t(t[1]) << 16) | (std::uint32_t(t[2]) << 8) | t[3],
                   AbTag(s)});
  }
  return icctest::ProfileWithTags(Sig("CMYK"), Sig("Lab "), all);
}

// kHeaderIntent selects the create function that takes no intent; everything else is passed alike,
// so results of the two calls can be compared directly.
IccTransform* CreateWithIntent(const Bytes& cmyk, const Bytes& rgb, std::int32_t intent, std::int32_t* status) {
  const auto cs = static_cast<std::uint32_t>(cmyk.size()), rs = static_cast<std::uint32_t>(rgb.size());
  if (intent == kHeaderIntent) {
    return IccTransformCreate(PF_CMYK_8, PF_RGB_8, 50, 1, nullptr, nullptr, cmyk.data(), rgb.data(), cs, rs, status);
  }
  return IccTransformCreateIntent(PF_CMYK_8, PF_RGB_8, 50, intent, 1, nullptr, nullptr, cmyk.data(), rgb.data(), cs,
                                  rs, status);
}

TEST(Version4Transform, TableSourceBuildsAGridAndFollowsItsTable) {
  LeakCheck leaks;
  const Bytes cmyk = CmykTableProfile({"A2B0"}), rgb = icctest::SimpleRgbProfile();
  std::int32_t status = 0;
  TransformPtr t(CreateWithIntent(cmyk, rgb, kHeaderIntent, &status));
  ASSERT_TRUE(t) << status;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(t->evaluate, EvaluateGrid);
  // A version-4 table is kept in its own field, and inputLut must stay null so that the source has
  // a single table to follow.
  EXPECT_NE(t->inputLutAB, nullptr);
  EXPECT_EQ(t->inputLut, nullptr);
  // No black ink: L 100 and neutral, white; full black: L 0, black.
  const std::uint8_t in[8] = {0, 0, 0, 0, 0, 0, 0, 255};
  std::uint8_t out[6] = {};
  ASSERT_EQ(IccTransformRun(t.get(), in, out, 2), 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(out[k], 250) << k;
    EXPECT_LE(out[3 + k], 5) << k;
  }
}

TEST(Version4Transform, RefusesTablesThatDoNotFitTheFormat) {
  LeakCheck leaks;
  // A three-input table in a CMYK profile: one ink would be dropped.
  const Bytes cmyk = CmykTableProfile({"A2B0"}, 3), rgb = icctest::SimpleRgbProfile();
  std::int32_t status = 0;
  TransformPtr t(CreateWithIntent(cmyk, rgb, kHeaderIntent, &status));
  EXPECT_FALSE(t);
  EXPECT_EQ(status, -788);
  // A lutBtoA table where a device-to-PCS one belongs.
  AbTagParts backwards;
  // Three channels in and three out with otherwise valid B curves, so the direction is what rules
  // the table out.
  backwards.toPcs = false;
  const Bytes wrong = icctest::ProfileWithTags(Sig("RGB "), Sig("XYZ "), {{Sig("A2B0"), AbTag(backwards)}});
  t.reset(IccTransformCreate(PF_RGB_8, PF_RGB_8, 50, 1, nullptr, nullptr, wrong.data(), rgb.data(),
                             static_cast<std::uint32_t>(wrong.size()), static_cast<std::uint32_t>(rgb.size()),
                             &status));
  EXPECT_FALSE(t);
  EXPECT_EQ(status, -788);
}

TEST(Version4Transform, IntentsUseTheirTablesElseThePerceptualOnes) {
  const Bytes rgb = icctest::SimpleRgbProfile();
  struct Case {
    std::vector<const char*> tags;
    std::int32_t intent;
    std::int32_t status;
  };
  // An intent uses its own table, then A2B0, and otherwise fails with -788; it never borrows
  // another intent's table, which is why A2B2 alone does not serve the relative intent. Values
  // outside 0 to 3, or with bits other than black point compensation, give -13 before any table
  // matters.
  const Case cases[] = {
      {{"A2B0"}, ICC_INTENT_PERCEPTUAL, 1},
      {{"A2B0"}, ICC_INTENT_RELATIVE, 1},  // read through the perceptual table
      {{"A2B0"}, ICC_INTENT_SATURATION, 1},
      {{"A2B0"}, ICC_INTENT_ABSOLUTE, 1},
      {{"A2B1"}, ICC_INTENT_RELATIVE, 1},
      {{"A2B1"}, ICC_INTENT_ABSOLUTE, 1},  // the colorimetric table serves both
      {{"A2B1"}, ICC_INTENT_PERCEPTUAL, -788},  // neither its own nor a perceptual table
      {{"A2B2"}, ICC_INTENT_RELATIVE, -788},
      {{"A2B0", "A2B2"}, ICC_INTENT_SATURATION, 1},
      {{"A2B0"}, ICC_INTENT_RELATIVE | ICC_INTENT_BLACK_POINT_COMPENSATION, 1},
      {{"A2B0"}, ICC_INTENT_ABSOLUTE | ICC_INTENT_BLACK_POINT_COMPENSATION, 1},
      {{"A2B0"}, 4, -13},
      {{"A2B0"}, 0x200, -13},
      {{"A2B0"}, ICC_INTENT_BLACK_POINT_COMPENSATION | 4, -13},
      {{"A2B0"}, -1 - 1, -13},
  };
  for (const Case& c : cases) {
    LeakCheck leaks;
    const Bytes cmyk = CmykTableProfile(c.tags);
    std::int32_t status = 0;
    TransformPtr t(IccTransformCreateIntent(PF_CMYK_8, PF_RGB_8, 50, c.intent, 1, nullptr, nullptr, cmyk.data(),
                                            rgb.data(), static_cast<std::uint32_t>(cmyk.size()),
                                            static_cast<std::uint32_t>(rgb.size()), &status));
    EXPECT_EQ(status, c.status) << c.tags[0] << " intent " << c.intent;
    EXPECT_EQ(t != nullptr, c.status == 1) << c.tags[0] << " intent " << c.intent;
  }
}

// The fallback reads exactly the perceptual table: the same colours as the
// perceptual intent, while a profile's own table of the intent gives others.
TEST(Version4Transform, FallbackGivesThePerceptualColours) {
  LeakCheck leaks;
  const Bytes rgb = icctest::SimpleRgbProfile();
  const Bytes perceptualOnly = CmykTableProfile({"A2B0"});
  // The same profile with an A2B1 whose grid is the inverse of A2B0's.
  Bytes both = CmykTableProfile({"A2B0", "A2B1"});
  {
    // The tag directory starts after the 128-byte header and the 4-byte tag count, and an entry is
    // 12 bytes: signature, offset, size. This is the second entry, A2B1.
    const std::uint8_t* e = &both[132 + 12];
    const std::uint32_t off = (e[4] << 24) | (e[5] << 16) | (e[6] << 8) | e[7];
    const std::uint32_t size = (e[8] << 24) | (e[9] << 16) | (e[10] << 8) | e[11];
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&both[off]), 4), "mAB ");
    // The fourth of the five offsets, at 12 + 4 x 3 = 24 in the tag, counted from the start of the
    // tag and not of the profile.
    const std::uint32_t clut = (both[off + 24] << 24) | (both[off + 25] << 16) | (both[off + 26] << 8) | both[off + 27];
    ASSERT_GT(clut, 0u);
    // 16 grid points of 3 outputs, 16-bit, after the 20-byte grid header.
    const std::uint32_t grid = off + clut + 20;
    ASSERT_LE(grid + 16 * 3 * 2, off + size);
    // Complementing each byte also complements the 16-bit entries: 0xFFFF becomes 0 and 0x7FFF
    // becomes 0x8000. Light and dark change places while the tag's structure stays valid.
    for (std::uint32_t k = grid; k < grid + 16 * 3 * 2; ++k) both[k] = static_cast<std::uint8_t>(~both[k]);
  }
  auto run = [&](const Bytes& cmyk, std::int32_t intent) {
    std::int32_t status = 0;
    TransformPtr t(CreateWithIntent(cmyk, rgb, intent, &status));
    EXPECT_TRUE(t) << status;
    std::vector<std::uint8_t> in(4 * 256), out(3 * 256);
    for (int k = 0; k < 256; ++k) {
      // Each ink steps at its own rate and wraps modulo 256, so the 256 pixels spread over the ink
      // space instead of following one axis. Pixel 10 is 30, 80, 130, 180.
      for (int c = 0; c < 4; ++c) in[4 * k + c] = static_cast<std::uint8_t>(k * (c + 3) + c * 40);
    }
    // ASSERT macros cannot be used in a lambda that returns a value, so a failed creation is
    // recorded above and the run is skipped here.
    if (t) {
      EXPECT_EQ(IccTransformRun(t.get(), in.data(), out.data(), 256), 1);
    }
    return out;
  };
  const auto perceptual = run(perceptualOnly, ICC_INTENT_PERCEPTUAL);
  EXPECT_EQ(run(perceptualOnly, ICC_INTENT_RELATIVE), perceptual);
  EXPECT_EQ(run(perceptualOnly, ICC_INTENT_SATURATION), perceptual);
  EXPECT_EQ(run(perceptualOnly, kHeaderIntent), perceptual);
  EXPECT_EQ(run(both, ICC_INTENT_PERCEPTUAL), perceptual);
  // There is no A2B2, so saturation must fall back to A2B0 and not pick the inverted A2B1 that is
  // also present.
  EXPECT_EQ(run(both, ICC_INTENT_SATURATION), perceptual);
  EXPECT_NE(run(both, ICC_INTENT_RELATIVE), perceptual);
}

// Explicit absolute colorimetry marks the destination absolute, so the
// source's media white scales the colours; the RGB shortcut, which has no
// connection-space step, is not taken then.
TEST(Version4Transform, AbsoluteIntentUsesTheSourceMediaWhite) {
  LeakCheck leaks;
  iccgen::ProfileWriter w(Sig("mntr"), Sig("RGB "), Sig("XYZ "));
  // The three colorant columns below add up to the D50 white with Y = 1, while this media white
  // has Y = 0.85. Absolute colorimetry must therefore darken device white, and relative
  // colorimetry must not.
  w.AddXyz(Sig("wtpt"), 0.8, 0.85, 0.7);
  w.AddXyz(Sig("rXYZ"), 0.4360747, 0.2225045, 0.0139322);
  w.AddXyz(Sig("gXYZ"), 0.3850649, 0.7168786, 0.0971045);
  w.AddXyz(Sig("bXYZ"), 0.1430804, 0.0606169, 0.7141733);
  for (const char* trc : {"rTRC", "gTRC", "bTRC"}) {
    w.AddCurve((std::uint32_t(trc[0]) << 24) | (std::uint32_t(trc[1]) << 16) | (std::uint32_t(trc[2]) << 8) | trc[3],
               {});
  }
  const Bytes dim = w.Finish(), rgb = icctest::SimpleRgbProfile();
  std::int32_t status = 0;
  auto create = [&](std::int32_t intent) {
    return TransformPtr(IccTransformCreateIntent(PF_RGB_8, PF_RGB_8, 50, intent, 1, nullptr, nullptr, dim.data(),
                                                 rgb.data(), static_cast<std::uint32_t>(dim.size()),
                                                 static_cast<std::uint32_t>(rgb.size()), &status));
  };
  TransformPtr relative = create(ICC_INTENT_RELATIVE), absolute = create(ICC_INTENT_ABSOLUTE);
  ASSERT_TRUE(relative);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(relative->evaluate, EvaluateMatrixRgb);
  EXPECT_EQ(absolute->evaluate, EvaluateGrid);
  const std::uint8_t white[3] = {255, 255, 255};
  std::uint8_t rel[3] = {}, abs[3] = {};
  IccTransformRun(relative.get(), white, rel, 1);
  IccTransformRun(absolute.get(), white, abs, 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(rel[k], 254) << k;
    EXPECT_LT(abs[k], 245) << k;  // a dimmer white than the destination's
  }
}

TEST(ProfileIntents, MasksPerSide) {
  LeakCheck leaks;
  const Bytes matrix = icctest::SimpleRgbProfile();
  const Bytes tables = CmykTableProfile({"A2B0", "A2B1", "B2A0"});
  const Bytes gray = icctest::GrayProfile({}, Sig("XYZ "));
  const Bytes nothing = icctest::ProfileWithTags(Sig("RGB "), Sig("XYZ "), {});
  struct Case {
    const Bytes* profile;
    std::uint32_t source, destination;
  };
  // Bit i stands for intent i. A2B1 serves relative and absolute, so the table profile gives bits
  // 0, 1 and 3 = 0xB as a source, and B2A0 alone gives 0x1 as a destination. The fallback to the
  // perceptual table is not counted. Matrix and grey profiles serve all four.
  const Case cases[] = {{&matrix, 0xF, 0xF}, {&tables, 0xB, 0x1}, {&gray, 0xF, 0xF}, {&nothing, 0, 0}};
  for (const Case& c : cases) {
    // Starts from a value no mask can have, so the zeros expected for the empty profile must have
    // been written by the call.
    std::uint32_t source = 99, destination = 99;
    ASSERT_EQ(IccProfileIntents(nullptr, c.profile->data(), static_cast<std::uint32_t>(c.profile->size()), &source,
                                &destination),
              1);
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(destination, c.destination);
  }
  const Bytes junk(200, 7);
  std::uint32_t mask = 0;
  // Three kinds of failure are kept apart: bytes that are not a profile give -787, an absent or
  // empty block without a path gives -13, and a path that cannot be read gives -8. A null
  // destination pointer is accepted.
  EXPECT_EQ(IccProfileIntents(nullptr, junk.data(), 200, &mask, nullptr), -787);
  EXPECT_EQ(IccProfileIntents(nullptr, matrix.data(), 0, &mask, nullptr), -13);
  EXPECT_EQ(IccProfileIntents(nullptr, nullptr, 0, &mask, nullptr), -13);
  EXPECT_EQ(IccProfileIntents("/nonexistent/profile.icc", nullptr, 0, &mask, nullptr), -8);
}

// What a host checks a profile's kind with.
TEST(ProfileSpaces, HeaderSpacesOfABlockOrFile) {
  LeakCheck leaks;
  const Bytes cmyk = CmykTableProfile({"A2B0"});
  const Bytes gray = icctest::GrayProfile({}, Sig("XYZ "));
  for (const auto& [profile, space, pcs] : {std::tuple{&cmyk, Sig("CMYK"), Sig("Lab ")},
                                            std::tuple{&gray, Sig("GRAY"), Sig("XYZ ")}}) {
    std::uint32_t s = 0, p = 0;
    ASSERT_EQ(IccProfileSpaces(nullptr, profile->data(), static_cast<std::uint32_t>(profile->size()), &s, &p), 1);
    EXPECT_EQ(s, space);
    EXPECT_EQ(p, pcs);
  }
  const std::string path = icctest::SystemProfile("sgray.icc");
  // The system profile may not be installed, in which case the path variant is left out instead of
  // failing.
  if (!path.empty()) {
    std::uint32_t s = 0;
    EXPECT_EQ(IccProfileSpaces(path.c_str(), nullptr, 0, &s, nullptr), 1);
    EXPECT_EQ(s, Sig("GRAY"));
  }
  const Bytes junk(200, 7);
  std::uint32_t s = 0;
  EXPECT_EQ(IccProfileSpaces(nullptr, junk.data(), 200, &s, nullptr), -787);
  EXPECT_EQ(IccProfileSpaces(nullptr, nullptr, 0, &s, nullptr), -13);
  // Both outputs may be null, and the file is still opened and its failure reported.
  EXPECT_EQ(IccProfileSpaces("/nonexistent/profile.icc", nullptr, 0, nullptr, nullptr), -8);
}

}  // namespace

namespace {

// A curv tag of `n` entries rising as a square.
Bytes TableCurv(std::uint32_t n) {
  Bytes b = {'c', 'u', 'r', 'v', 0, 0, 0, 0};
  Append32(b, n);
  // n must be at least 2, since the divisor is (n - 1) squared. The cast truncates: with n = 5 the
  // middle entry is 65535 x 4 / 16 = 16383.75, stored as 16383.
  for (std::uint32_t k = 0; k < n; ++k) Append16(b, static_cast<std::uint16_t>(65535.0 * (k * k) / double((n - 1) * (n - 1))));
  return b;
}

}  // namespace

// Version-4 tables are kept whole: their curves of every kind, their matrix
// and their grid, both ways.
TEST(Version4Transform, AKeptBuildOfTablesGivesAFreshBuildsBytes) {
  LeakCheck leaks;
  AbTagParts toPcs;
  toPcs.inputs = 4;
  toPcs.points = {3, 2, 3, 2};
  // The product passes 16 bits from n = 37 on and wraps (65749 becomes 213), which gives an uneven
  // grid where a misplaced or reordered entry changes the output.
  for (int n = 0; n < 3 * 2 * 3 * 2 * 3; ++n) toPcs.grid.push_back(static_cast<std::uint16_t>(n * 1777));
  toPcs.a = {TableCurv(7), Para(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}), IdentityCurv(), TableCurv(2)};
  toPcs.m = {TableCurv(5), Para(0, {1.8}), IdentityCurv()};
  toPcs.matrix = {0.9, 0.05, 0.05, 0.1, 0.8, 0.1, 0.0, 0.1, 0.9, 0.01, 0.0, -0.01};
  toPcs.b = {Para(0, {1.2}), TableCurv(9), IdentityCurv()};
  // The copy reuses the curves because the counts fit both ways: the four A curves match the four
  // inputs of one table and the four outputs of the other, and the M and B curves stay at three.
  AbTagParts fromPcs = toPcs;
  fromPcs.toPcs = false;
  fromPcs.inputs = 3;
  fromPcs.outputs = 4;
  fromPcs.points = {2, 3, 2};
  // Cuts the 108 copied entries down to the 48 that 2 x 3 x 2 nodes of four outputs need.
  fromPcs.grid.resize(2 * 3 * 2 * 4);
  const Bytes cmyk =
      icctest::ProfileWithTags(ctkit::icc::Sig("CMYK"), ctkit::icc::Sig("Lab "),
                               {{ctkit::icc::Sig("A2B0"), AbTag(toPcs)}, {ctkit::icc::Sig("B2A0"), AbTag(fromPcs)}});
  const Bytes rgb = icctest::SimpleRgbProfile(300);
  // As the source the CMYK profile is read through A2B0, as the destination through B2A0, so both
  // tables go through the comparison.
  for (const bool cmykSource : {true, false}) {
    const Bytes& source = cmykSource ? cmyk : rgb;
    const Bytes& destination = cmykSource ? rgb : cmyk;
    icctest::ExpectKeptBuildLikeFresh(cmykSource ? "cmyk>rgb" : "rgb>cmyk", [&] {
      std::int32_t status = 0;
      return icctest::TransformPtr(IccTransformCreate(cmykSource ? PF_CMYK_8 : PF_RGB_8, cmykSource ? PF_RGB_8 : PF_CMYK_8, 50,
                                             1, nullptr, nullptr, source.data(), destination.data(),
                                             static_cast<std::uint32_t>(source.size()),
                                             static_cast<std::uint32_t>(destination.size()), &status));
    });
  }
}
