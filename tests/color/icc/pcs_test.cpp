// The connection-space conversion: choice of function and fixed-point
// scale, and the 16-bit Lab encodings.
#include <optional>
#include <utility>

#include "color/icc/eval.h"
#include "icc_fixture.h"

namespace {

using namespace ctkit::icc;

// Pins the arithmetic between connection spaces to exact integers where rounding and clamping
// matter, and to two s15.16 units where scales come from floating-point media data. The Lab
// encoders and PcsScaleXyz are called directly with hand-made input. The later tests only ask
// ChoosePcsConversion for its record of function, scale and offset, and do not run the chosen
// function. XYZ samples hold 1.0 as 32768 but scales and offsets hold it as 65536, which is why a
// sample is doubled before its offset is added.
struct Triple {
  Sample v[3];
};

TEST(LabEncoding, KnownValues) {
  struct Case {
    bool toLab;
    Triple in, out;
  };
  // Lightness 0 must give black whatever a and b hold, even where a alone would make X positive.
  // Lightness 1 already gives Y = 86, since (16/116)³ × 32768 ≈ 86, so a step next to black is
  // expected.
  const Case cases[] = {
      {false, {{0xFF00, 0x8000, 0x8000}}, {{31598, 32768, 27037}}},
      {true, {{31598, 32768, 27037}}, {{0xFF00, 0x8000, 0x8000}}},
      {true, {{0, 0, 0}}, {{0, 0x8000, 0x8000}}},
      {true, {{1, 1, 1}}, {{18, 32769, 32765}}},
      {false, {{0, 0, 65535}}, {{0, 0, 0}}},
      {false, {{0, 65535, 0}}, {{0, 0, 0}}},
      {false, {{1, 0x8000, 0x8000}}, {{83, 86, 71}}},
  };
  for (const Case& c : cases) {
    Sample out[3];
    if (c.toLab) {
      XyzToLab16(c.in.v, out);
    } else {
      LabToXyz16(c.in.v, out);
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(out[k], c.out.v[k]) << (c.toLab ? "to Lab " : "to XYZ ") << c.in.v[0] << " ch " << k;
    }
  }
}

TEST(LabEncoding, LightnessNeverExceedsItsTop) {
  for (const Sample v : {Sample{33000}, Sample{50000}, Sample{65535}}) {
    const Sample xyz[3] = {v, v, v};
    Sample lab[3];
    XyzToLab16(xyz, lab);
    // For 33000, Y is about 1.007 and the uncapped lightness about 65458. That still fits 16 bits,
    // so the cap has to sit at 0xFF00 and not at 65535.
    EXPECT_EQ(lab[0], 0xFF00) << v;
  }
}

TEST(PcsScale, IdentityScaleAndOffsetArithmetic) {
  const std::int32_t unit[3] = {65536, 65536, 65536}, zero[3] = {0, 0, 0};
  // For 65535 the product 65536 × 131070 needs more than 32 bits, so this value catches narrowed
  // arithmetic.
  for (const Sample v : {Sample{0}, Sample{1}, Sample{12345}, Sample{65535}}) {
    const Sample in[3] = {v, v, v};
    Sample out[3];
    PcsScaleXyz(in, out, unit, zero);
    EXPECT_EQ(out[0], v);
    EXPECT_EQ(out[2], v);
  }
  // (half-trunc(s × 2x / 65536) + o) >> 1, clamped.
  const std::int32_t scale[3] = {32768, 131072, 65536}, offset[3] = {0, 0, -3};
  const Sample in[3] = {3, 40000, 1};
  Sample out[3];
  PcsScaleXyz(in, out, scale, offset);
  EXPECT_EQ(out[0], 1);      // half-trunc(3) = 3 → 1
  EXPECT_EQ(out[1], 65535);  // 80000 clamps
  EXPECT_EQ(out[2], 0);      // (2 - 3) >> 1 = -1 clamps
}

MediaPoints Media(double ix, double iy, double iz, double w = 1.0, double b = 0.0) {
  return MediaPoints{{b, b, b}, {w, w, w}, {ix, iy, iz}};
}

TEST(PcsChoice, FunctionByPhasePair) {
  const ReferenceWhite r = kD50White;
  const MediaPoints m = Media(0.9642, 1.0, 0.8249);
  // Even phases hold XYZ and odd ones Lab, so parity picks the function. On the diagonal only 0 to
  // 0 keeps one, because the illuminants of the two profiles may differ.
  const PcsFunction expected[4][4] = {
      {PcsScaleXyz, PcsXyzToLab, PcsScaleXyz, PcsXyzToLab},
      {PcsLabToXyz, nullptr, PcsLabToXyz, PcsLabToLab},
      {PcsScaleXyz, PcsXyzToLab, nullptr, PcsXyzToLab},
      {PcsLabToXyz, PcsLabToLab, PcsLabToXyz, nullptr},
  };
  for (int in = 0; in < 4; ++in) {
    for (int out = 0; out < 4; ++out) {
      const auto c = ChoosePcsConversion(in, m, out, m, r);
      ASSERT_TRUE(c.has_value());
      EXPECT_EQ(c->function, expected[in][out]) << in << " " << out;
      if (expected[in][out] == nullptr) {
        EXPECT_EQ(c->scale[0], 65536);
        EXPECT_EQ(c->offset[0], 0);
      }
    }
  }
  // A phase outside 0..3 leaves the slot empty.
  for (const auto& [in, out] : {std::pair{4, 0}, std::pair{0, -1}}) {
    const auto c = ChoosePcsConversion(in, m, out, m, r);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->function, nullptr);
    EXPECT_EQ(c->scale[1], 65536);
    EXPECT_EQ(c->offset[1], 0);
  }
}

TEST(PcsChoice, ScalesAndOffsets) {
  const ReferenceWhite r{0.95, 1.0, 1.09};
  const MediaPoints in = Media(0.9642, 1.0, 0.8249, 0.9, 0.1);
  const MediaPoints out = Media(0.5, 1.0, 0.25, 0.8, 0.2);
  struct Case {
    int inPhase, outPhase;
    double scale[3], offset[3];
  };
  // Equal to 31598 / 32768 and 27037 / 32768, the white of the Lab encoding. The tolerance of 2
  // still tells it from the media's 0.9642: 0.5 / 0.9642 and 0.5 / 0.964294 lie about 3.3 units
  // apart.
  const double d50[3] = {0.964294, 1.0, 0.825104};
  const Case cases[] = {
      {0, 0, {0.5 / 0.9642, 1.0, 0.25 / 0.8249}, {0, 0, 0}},
      {0, 1, {0.95 / 0.9642, 1.0, 1.09 / 0.8249}, {0, 0, 0}},
      {0, 2, {0.8 / 0.9642, 0.8, 0.8 / 0.8249}, {-0.1, -0.1, -0.1}},
      {1, 0, {0.5 / d50[0], 1.0, 0.25 / d50[2]}, {0, 0, 0}},
      {1, 2, {0.8 / 0.95, 0.8, 0.8 / 1.09}, {-0.1, -0.1, -0.1}},
      {2, 0, {0.5 / 0.6, 1.0 / 0.6, 0.25 / 0.6}, {-0.2 * 0.5 / 0.6, -0.2 / 0.6, -0.2 * 0.25 / 0.6}},
      {2, 3, {0.5 / d50[0], 1.0, 0.25 / d50[2]}, {0, 0, 0}},
      {3, 0, {d50[0] / 0.5, 1.0, d50[2] / 0.25}, {-0.1 * 0.9642 / 0.8, -0.1 / 0.8, -0.1 * 0.8249 / 0.8}},
      {3, 1, {0.5 / 0.6, 1.0 / 0.6, 0.25 / 0.6}, {-0.2 * 0.5 / 0.6, -0.2 / 0.6, -0.2 * 0.25 / 0.6}},
  };
  for (const Case& c : cases) {
    const auto p = ChoosePcsConversion(c.inPhase, in, c.outPhase, out, r);
    ASSERT_TRUE(p.has_value());
    for (int k = 0; k < 3; ++k) {
      // One unit of s15.16 for the rounding of input values such as 0.9642.
      EXPECT_NEAR(p->scale[k], c.scale[k] * 65536, 2) << c.inPhase << c.outPhase << " scale " << k;
      EXPECT_NEAR(p->offset[k], c.offset[k] * 65536, 2) << c.inPhase << c.outPhase << " offset " << k;
    }
  }
  // Composed, then multiplied by R / out.I.
  const auto p = ChoosePcsConversion(0, in, 3, out, r);
  ASSERT_TRUE(p.has_value());
  const double s = (0.5 / 0.6) * (0.8 / 0.9642);  // to-media(out) × from-media(in), X
  EXPECT_NEAR(p->scale[0], s * (0.95 / 0.5) * 65536, 2);
  // The first step's -0.1 passes through the second step's 0.5 / 0.6 before that step's own offset
  // is added: -0.25 in all, times 1.9 gives -0.475, or about -31130.
  EXPECT_NEAR(p->offset[0], ((0.5 / 0.6) * -0.1 + -(0.5 / 0.6) * 0.2) * (0.95 / 0.5) * 65536, 2);
}

TEST(PcsChoice, EqualIlluminantsGiveTheUnitScaleAndDegenerateMediaRefuse) {
  const MediaPoints m = Media(0.9642, 1.0, 0.8249);
  const auto c = ChoosePcsConversion(0, m, 0, m, kD50White);
  ASSERT_TRUE(c.has_value());
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(c->scale[k], 65536);
    EXPECT_EQ(c->offset[k], 0);
  }
  const MediaPoints zero = Media(0.0, 1.0, 0.8249);
  EXPECT_EQ(ChoosePcsConversion(0, zero, 0, m, kD50White), std::nullopt);
  const MediaPoints flat = Media(0.9642, 1.0, 0.8249, 0.5, 0.5);  // white equals black
  // Going from phase 2 to 0 divides by out's white minus black, here 0. The in side is valid, so
  // the refusal comes from out.
  EXPECT_EQ(ChoosePcsConversion(2, m, 0, flat, kD50White), std::nullopt);
}

}  // namespace
