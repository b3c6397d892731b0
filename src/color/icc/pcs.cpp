// Conversion between the two sides' connection spaces: the choice made once
// per transform, the four per-pixel functions and the 16-bit Lab encodings.
#include <cmath>

#include "color/icc/eval.h"

namespace ctkit::icc {
namespace {

// The X and Z values are written out again in XyzToLab16 and LabToXyz16, so a change has to be
// made in all three places.
constexpr double kD50[3] = {0.964294, 1.0, 0.825104};

struct Triple {
  double v[3];
};

struct Mapping {
  Triple scale;
  Triple offset;
};

Mapping ToMedia(const double* b, const double* w, const double* i) {
  Mapping m{};
  for (int k = 0; k < 3; ++k) {
    m.scale.v[k] = i[k] / (w[k] - b[k]);
    m.offset.v[k] = -m.scale.v[k] * b[k];
  }
  return m;
}

Mapping FromMedia(const double* b, const double* w, const double* i) {
  Mapping m{};
  for (int k = 0; k < 3; ++k) {
    m.scale.v[k] = (w[k] - b[k]) / i[k];
    m.offset.v[k] = -b[k];
  }
  return m;
}

Mapping Composed(const MediaPoints& in, const MediaPoints& out) {
  const Mapping a = FromMedia(in.black, in.white, in.illuminant);
  const Mapping b = ToMedia(out.black, out.white, out.illuminant);
  Mapping m{};
  for (int k = 0; k < 3; ++k) {
    // Applies a, then b: b.scale × (a.scale × x + a.offset) + b.offset, multiplied out into one
    // scale and one offset.
    m.scale.v[k] = b.scale.v[k] * a.scale.v[k];
    m.offset.v[k] = b.scale.v[k] * a.offset.v[k] + b.offset.v[k];
  }
  return m;
}

Mapping ScaleOnly(const Triple& s) { return Mapping{s, Triple{{0, 0, 0}}}; }

Triple Ratio(const double* num, const double* den) {
  return Triple{{num[0] / den[0], num[1] / den[1], num[2] / den[2]}};
}

// The CIE Lab function: a cube root, with a straight line near zero where the root is too steep.
// At r = 0 it gives 16/116, which makes L come out as 0.
void Labf(double r, double* f) {
  *f = r > 0.008856 ? std::pow(r, 1.0 / 3.0) : 7.787 * r + 16.0 / 116.0;
}

}  // namespace

void PcsScaleXyz(const Sample* in, Sample* out, const std::int32_t* scale, const std::int32_t* offset) {
  for (int k = 0; k < 3; ++k) {
    // |scale × 2 × input| stays below 2^49, so scale × 2 × input / 65536 + 0.5
    // is exact in a double and its truncation is the integer quotient, which
    // truncates toward zero alike.
    const std::int64_t scaled = (std::int64_t{scale[k]} * (2 * std::int64_t{in[k]}) + 32768) / 65536;
    // The doubled input puts 1.0, stored as 32768, at 65536, the unit of the offset, and the shift
    // below undoes that. With scale 65536, offset 32768 and input 32768 the sum is 98304, stored
    // as 49152, which is 1.5.
    const std::int64_t v = scaled + offset[k];
    out[k] = Clamp16(v >> 1);  // arithmetic shift by definition in C++20
  }
}

void XyzToLab16(const Sample* xyz, Sample* lab) {
  const double xr = (2.0 * xyz[0] / 65536.0) * (1.0 / 0.964294);
  const double yr = 2.0 * xyz[1] / 65536.0;
  const double zr = (2.0 * xyz[2] / 65536.0) * (1.0 / 0.825104);
  double fx, fy, fz;
  Labf(xr, &fx);
  Labf(yr, &fy);
  Labf(zr, &fz);
  const double l = 116.0 * fy - 16.0;
  const double a = 500.0 * (fx - fy);
  const double b = 200.0 * (fy - fz);
  // L = 100 gives 65280. A Y above 1 pushes L over 100, and it is then held at 0xFF00 instead of
  // running on to 0xFFFF.
  const double lv = HalfTrunc(l * 652.8);
  lab[0] = lv > 65280.0 ? static_cast<Sample>(0xFF00) : Clamp16(lv);
  // The shift by 128 puts a neutral a or b at 32768 and leaves room for negative values.
  lab[1] = Clamp16(HalfTrunc((a + 128.0) * 256.0));
  lab[2] = Clamp16(HalfTrunc((b + 128.0) * 256.0));
}

void LabToXyz16(const Sample* lab, Sample* xyz) {
  const double l = lab[0] * 100.0 / 65280.0;
  // The cubes below would turn L = 0 into a Y of about 0.0026, or 86 as a sample, so black gets
  // its own exit. The a and b samples are ignored here.
  if (l == 0.0) {
    xyz[0] = xyz[1] = xyz[2] = 0;
    return;
  }
  const double fy = (l + 16.0) / 116.0;
  // 0.002 and 0.005 are 1/500 and 1/200, undoing the factors in XyzToLab16.
  const double fx = fy + (lab[1] / 256.0 - 128.0) * 0.002;
  const double fz = fy - (lab[2] / 256.0 - 128.0) * 0.005;
  const double v[3] = {fx * fx * fx * 0.964294, fy * fy * fy, fz * fz * fz * 0.825104};
  for (int k = 0; k < 3; ++k) {
    // The cube of a bounded f is small, so the 64-bit conversion is in range.
    const std::int64_t fixed = TruncToInt64(HalfTrunc(v[k] * 65536.0));
    xyz[k] = Clamp16(fixed >> 1);
  }
}

void PcsXyzToLab(const Sample* in, Sample* out, const std::int32_t* scale, const std::int32_t* offset) {
  Sample xyz[3];
  // The scale and offset apply to XYZ values, so they have to come before the step to Lab.
  PcsScaleXyz(in, xyz, scale, offset);
  XyzToLab16(xyz, out);
}

void PcsLabToXyz(const Sample* in, Sample* out, const std::int32_t* scale, const std::int32_t* offset) {
  Sample xyz[3];
  LabToXyz16(in, xyz);
  PcsScaleXyz(xyz, out, scale, offset);
}

// The mapping is defined on XYZ, so a Lab pixel goes there and back even though both sides are
// Lab. The values between the steps are 16-bit samples and are clamped as such.
void PcsLabToLab(const Sample* in, Sample* out, const std::int32_t* scale, const std::int32_t* offset) {
  Sample xyz[3], scaled[3];
  LabToXyz16(in, xyz);
  PcsScaleXyz(xyz, scaled, scale, offset);
  XyzToLab16(scaled, out);
}

// Phases 0 and 2 are handled as XYZ samples and 1 and 3 as Lab, which settles the function. The
// mapping is worked out in doubles and stored as 16.16 for the per-pixel call.
std::optional<PcsConversion> ChoosePcsConversion(PcsPhase inPhase, const MediaPoints& in, PcsPhase outPhase,
                                                 const MediaPoints& out, const ReferenceWhite& white,
                                                 const XyzScaling* first) {
  // An unknown phase gives no conversion instead of a refusal, and first is then ignored.
  if (inPhase < 0 || inPhase > 3 || outPhase < 0 || outPhase > 3) return kNoPcsConversion;
  const double r[3] = {white.x, white.y, white.z};
  Mapping m = ScaleOnly(Triple{{1, 1, 1}});
  PcsFunction f = nullptr;
  switch (inPhase * 4 + outPhase) {
    // The one pair of equal phases with a case of its own, since the two illuminants may differ.
    case 0 * 4 + 0: f = PcsScaleXyz; m = ScaleOnly(Ratio(out.illuminant, in.illuminant)); break;
    case 0 * 4 + 1: f = PcsXyzToLab; m = ScaleOnly(Ratio(r, in.illuminant)); break;
    case 0 * 4 + 2: f = PcsScaleXyz; m = FromMedia(in.black, in.white, in.illuminant); break;
    case 0 * 4 + 3: {
      f = PcsXyzToLab;
      m = Composed(in, out);
      // The factor applies to the whole mapped value, so the offset is multiplied along with the
      // scale.
      const Triple k = Ratio(r, out.illuminant);
      for (int c = 0; c < 3; ++c) {
        m.scale.v[c] *= k.v[c];
        m.offset.v[c] *= k.v[c];
      }
      break;
    }
    case 1 * 4 + 0: f = PcsLabToXyz; m = ScaleOnly(Ratio(out.illuminant, kD50)); break;
    case 1 * 4 + 2: f = PcsLabToXyz; m = FromMedia(in.black, in.white, r); break;
    case 1 * 4 + 3: f = PcsLabToLab; m = FromMedia(in.black, in.white, r); break;
    case 2 * 4 + 0: f = PcsScaleXyz; m = ToMedia(out.black, out.white, out.illuminant); break;
    case 2 * 4 + 1: f = PcsXyzToLab; m = ToMedia(out.black, out.white, out.illuminant); break;
    case 2 * 4 + 3: f = PcsXyzToLab; m = ScaleOnly(Ratio(out.illuminant, kD50)); break;
    case 3 * 4 + 0: {
      f = PcsLabToXyz;
      m.scale = Ratio(kD50, out.illuminant);
      m.offset = ToMedia(in.black, in.white, in.illuminant).offset;
      break;
    }
    case 3 * 4 + 1: f = PcsLabToLab; m = ToMedia(out.black, out.white, out.illuminant); break;
    case 3 * 4 + 2: f = PcsLabToXyz; m = ToMedia(out.black, out.white, out.illuminant); break;
    default: break;  // equal kinds on both sides: no conversion
  }
  if (first != nullptr) {
    // Equal kinds need a conversion of their own to carry the scaling.
    if (f == nullptr) f = (inPhase == 1 || inPhase == 3) ? PcsLabToLab : PcsScaleXyz;
    for (int k = 0; k < 3; ++k) {
      // first acts before m, so its offset passes through the scale of m and must be added while
      // that scale is unchanged. With m scaling by 2 and first being 3x + 0.1, the result is 6x +
      // 0.2; swapping the lines would give 0.6.
      m.offset.v[k] += m.scale.v[k] * first->offset[k];
      m.scale.v[k] *= first->scale[k];
    }
  }
  PcsConversion c{f, {}, {}};
  for (int k = 0; k < 3; ++k) {
    // A scale of 1.0 is stored as 65536. The negated tests below also catch the NaN that 0 / 0
    // leaves.
    const double s = HalfTrunc(m.scale.v[k] * 65536.0);
    const double o = HalfTrunc(m.offset.v[k] * 65536.0);
    // A zero illuminant component or a white equal to its black divides by
    // zero; such media points cannot be converted and refuse the transform.
    if (!(s >= -2147483648.0 && s <= 2147483647.0) || !(o >= -2147483648.0 && o <= 2147483647.0)) {
      return std::nullopt;
    }
    c.scale[k] = static_cast<std::int32_t>(s);
    c.offset[k] = static_cast<std::int32_t>(o);
  }
  return c;
}

}  // namespace ctkit::icc
