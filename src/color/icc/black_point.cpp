// Black points found by running a profile's own stages: the darkest colorant
// of a source, the round trip of the neutral axis of a destination, and the
// scaling between two black points.
#include "color/icc/black_point.h"

#include <algorithm>
#include <cmath>

#include "color/icc/build.h"
#include "color/icc/byte_reader.h"
#include "color/icc/profile.h"
#include "ctkit/host.h"
#include "ctkit/icc.h"

namespace ctkit::icc {
namespace {

constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};
// The black that version-4 perceptual tables are made for.
constexpr Xyz kPerceptualBlack{0.00336, 0.0034731, 0.00287};
constexpr Xyz kNoBlack{0.0, 0.0, 0.0};

struct Lab {
  double l, a, b;
};

double LabF(double t) {
  constexpr double limit = 24.0 / 116.0 * 24.0 / 116.0 * 24.0 / 116.0;
  return t <= limit ? (841.0 / 108.0) * t + 16.0 / 116.0 : std::cbrt(t);
}
double LabFInverse(double f) {
  constexpr double limit = 24.0 / 116.0;
  return f <= limit ? (108.0 / 841.0) * (f - 16.0 / 116.0) : f * f * f;
}

Xyz LabToXyz(const Lab& lab) {
  const double fy = (lab.l + 16.0) / 116.0;
  return {kWhite[0] * LabFInverse(fy + 0.002 * lab.a), kWhite[1] * LabFInverse(fy),
          kWhite[2] * LabFInverse(fy - 0.005 * lab.b)};
}

Lab XyzToLab(const Xyz& xyz) {
  const double fx = LabF(xyz[0] / kWhite[0]), fy = LabF(xyz[1] / kWhite[1]), fz = LabF(xyz[2] / kWhite[2]);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

bool IsVersion4(const IccProfile* p) { return IccProfileMajorVersion(p) >= 4; }
bool PerceptualLike(std::int32_t intent) { return intent == ICC_INTENT_PERCEPTUAL || intent == ICC_INTENT_SATURATION; }

bool HasNoBlack(const IccProfile* p) {
  const std::uint32_t c = IccProfileClass(p);
  return c == Sig("link") || c == Sig("abst") || c == Sig("nmcl");
}

bool IsMatrixShaper(const IccProfile* p) {
  switch (IccProfileColorSpace(p)) {
    case Sig("GRAY"): return IccHasTag(p, Sig("kTRC"));
    case Sig("RGB "):
      for (const std::uint32_t tag : {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ"), Sig("rTRC"), Sig("gTRC"), Sig("bTRC")}) {
        if (!IccHasTag(p, tag)) return false;
      }
      return true;
    default: return false;
  }
}

// Whether the profile has a table of its own for the intent on that side.
bool HasIntentTable(const IccProfile* p, std::int32_t intent, bool toPcs) {
  return IccHasTag(p, toPcs ? DeviceToPcsTag(intent) : PcsToDeviceTag(intent));
}
bool ServesIntent(const IccProfile* p, std::int32_t intent, bool toPcs) {
  return HasIntentTable(p, intent, toPcs) || IsMatrixShaper(p);
}

std::uint32_t DeviceChannels(const IccProfile* p) {
  switch (IccProfileColorSpace(p)) {
    case Sig("GRAY"): return 1;
    case Sig("CMYK"): return 4;
    default: return 3;
  }
}

// One side of one profile on its own, built as a transform builds it, for
// evaluating single 16-bit samples. The profile stays its caller's.
class Side {
 public:
  // `failed` is set when the profile has what the side needs but it cannot
  // be built (memory, or a table that cannot be read); a profile without it
  // only leaves the side unusable.
  Side(IccProfile* p, std::int32_t intent, bool toPcs, bool* failed) : toPcs_(toPcs) {
    if (!TableTag(p, intent, toPcs) && !IsMatrixShaper(p)) return;
    t_ = static_cast<IccTransform*>(HostAllocZeroed(sizeof(IccTransform), 1));
    if (t_ == nullptr) {
      *failed = true;
      return;
    }
    // Only the channel count of the format word is read while building.
    const std::uint32_t format = (DeviceChannels(p) << PF_CHANNELS_SHIFT) | 2u;
    bool gray = false;
    if (toPcs) {
      t_->sourceProfile = p;
      t_->sourceFormat = format;
      ok_ = BuildSourceStage(t_, intent, &gray);
    } else {
      t_->destinationProfile = p;
      t_->destinationFormat = format;
      ok_ = BuildDestinationStage(t_, intent, &gray);
    }
    if (!ok_) *failed = true;
  }
  ~Side() {
    if (t_ == nullptr) return;
    t_->sourceProfile = nullptr;
    t_->destinationProfile = nullptr;
    IccTransformRelease(t_);
  }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  bool ok() const { return ok_; }
  void Run(const Sample* in, Sample* out) const {
    Sample result[kMaxChannels] = {};
    if (toPcs_) {
      t_->inputStage(t_, in, result);
    } else {
      t_->outputStage(t_, in, result);
    }
    std::copy(result, result + kMaxChannels, out);
  }

 private:
  IccTransform* t_ = nullptr;
  bool toPcs_;
  bool ok_ = false;
};

bool LabPcs(const IccProfile* p) { return IccProfilePcs(p) == Sig("Lab "); }

Sample To16(double v) { return Clamp16(std::floor(v + 0.5)); }

// The engine's 16-bit connection-space encodings: version-2 Lab, or XYZ
// with 1.0 at 32768.
void EncodePcs(const IccProfile* p, const Lab& lab, Sample* out) {
  if (LabPcs(p)) {
    out[0] = std::min<Sample>(To16(lab.l * 652.8), 0xFF00);
    out[1] = To16((lab.a + 128.0) * 256.0);
    out[2] = To16((lab.b + 128.0) * 256.0);
    return;
  }
  const Xyz xyz = LabToXyz(lab);
  for (int k = 0; k < 3; ++k) out[k] = To16(xyz[k] * 32768.0);
}

Lab DecodePcs(const IccProfile* p, const Sample* in) {
  if (LabPcs(p)) return {in[0] / 652.8, in[1] / 256.0 - 128.0, in[2] / 256.0 - 128.0};
  return XyzToLab({in[0] / 32768.0, in[1] / 32768.0, in[2] / 32768.0});
}

// A black made neutral and held at L* 50 or below.
Xyz NeutralBlack(Lab lab) {
  lab.a = lab.b = 0.0;
  lab.l = std::min(lab.l, 50.0);
  return LabToXyz(lab);
}

// The profile's darkest device value through its device-to-PCS stage.
Xyz DarkestColorant(IccProfile* p, std::int32_t intent, bool* failed) {
  if (!ServesIntent(p, intent, true)) return kNoBlack;
  Sample device[kMaxChannels] = {};
  switch (IccProfileColorSpace(p)) {
    case Sig("GRAY"):
    case Sig("RGB "): break;
    case Sig("CMYK"): std::fill(device, device + 4, Sample{65535}); break;
    case Sig("CMY "): std::fill(device, device + 3, Sample{65535}); break;
    case Sig("Lab "): device[1] = device[2] = 0x8080; break;
    default: return kNoBlack;
  }
  const Side side(p, intent, true, failed);
  if (!side.ok()) return kNoBlack;
  Sample pcs[kMaxChannels];
  side.Run(device, pcs);
  return NeutralBlack(DecodePcs(p, pcs));
}

// Lab through the profile's PCS-to-device table of `intent` and back
// through its relative colorimetric device-to-PCS one. A version-4 profile
// reached at the perceptual or saturation intent first has its black
// compensated from zero, as any transform into it would.
class RoundTrip {
 public:
  RoundTrip(IccProfile* p, std::int32_t intent, bool* failed)
      : p_(p), out_(p, intent, false, failed), in_(p, ICC_INTENT_RELATIVE, true, failed) {
    if (ImpliedBlackPointCompensation(p, intent)) {
      if (const auto bpc = BlackPointScaling(kNoBlack, DestinationBlackPoint(p, intent, failed))) {
        compensation_ = *bpc;
        compensate_ = true;
      }
    }
  }
  bool ok() const { return out_.ok() && in_.ok(); }
  Lab operator()(const Lab& lab) const {
    Lab at = lab;
    if (compensate_) {
      Xyz xyz = LabToXyz(lab);
      for (int k = 0; k < 3; ++k) xyz[k] = compensation_.scale[k] * xyz[k] + compensation_.offset[k];
      at = XyzToLab(xyz);
    }
    Sample pcs[kMaxChannels] = {}, device[kMaxChannels], back[kMaxChannels];
    EncodePcs(p_, at, pcs);
    out_.Run(pcs, device);
    in_.Run(device, back);
    return DecodePcs(p_, back);
  }

 private:
  IccProfile* p_;
  Side out_, in_;
  XyzScaling compensation_{};
  bool compensate_ = false;
};

// The black a printer's perceptual table separates L* 0 into, read back
// colorimetrically: its ink limit, where the colorimetric black is not.
Xyz PerceptualSeparationBlack(IccProfile* p, bool* failed) {
  if (!ServesIntent(p, ICC_INTENT_PERCEPTUAL, true)) return kNoBlack;
  const RoundTrip trip(p, ICC_INTENT_PERCEPTUAL, failed);
  if (!trip.ok()) return kNoBlack;
  return NeutralBlack(trip(Lab{0.0, 0.0, 0.0}));
}

// The vertex of the least-squares parabola through the points, clipped to
// 0..50; 0 where the fit tells nothing.
double ParabolaRoot(const double* x, const double* y, int n) {
  if (n < 4) return 0.0;
  double sx = 0, sx2 = 0, sx3 = 0, sx4 = 0, sy = 0, syx = 0, syx2 = 0;
  for (int i = 0; i < n; ++i) {
    const double xn = x[i], yn = y[i];
    sx += xn;
    sx2 += xn * xn;
    sx3 += xn * xn * xn;
    sx4 += xn * xn * xn * xn;
    sy += yn;
    syx += yn * xn;
    syx2 += yn * xn * xn;
  }
  // Normal equations for c + b x + a x², solved by Cramer's rule.
  const double m[3][3] = {{double(n), sx, sx2}, {sx, sx2, sx3}, {sx2, sx3, sx4}};
  const double v[3] = {sy, syx, syx2};
  auto det = [](const double (&a)[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  if (std::fabs(d) < 1e-300) return 0.0;
  double solved[3];
  for (int c = 0; c < 3; ++c) {
    double a[3][3];
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) a[r][k] = k == c ? v[r] : m[r][k];
    }
    solved[c] = det(a) / d;
  }
  const double c = solved[0], b = solved[1], a = solved[2];
  if (std::fabs(a) < 1.0e-10) return 0.0;  // a line: no vertex
  const double disc = b * b - 4.0 * a * c;
  if (disc <= 0.0) return 0.0;
  return std::clamp((-b + std::sqrt(disc)) / (2.0 * a), 0.0, 50.0);
}

// The black a destination table reaches: the L* 0..100 neutral ramp round
// trip, made monotonic, and either the source black (a colorimetric trip
// that stays straight past its shadows) or the root of a parabola fitted to
// the shadow part of the ramp.
Xyz RoundTripBlack(IccProfile* p, std::int32_t intent, bool* failed) {
  Lab initial{0.0, 0.0, 0.0};
  if (intent == ICC_INTENT_RELATIVE) initial = XyzToLab(SourceBlackPoint(p, intent, failed));
  const RoundTrip trip(p, intent, failed);
  if (!trip.ok()) return kNoBlack;
  double in[256], out[256];
  for (int l = 0; l < 256; ++l) {
    const Lab lab{l * 100.0 / 255.0, std::clamp(initial.a, -50.0, 50.0), std::clamp(initial.b, -50.0, 50.0)};
    in[l] = lab.l;
    out[l] = trip(lab).l;
  }
  for (int l = 254; l > 0; --l) out[l] = std::min(out[l], out[l + 1]);
  if (!(out[0] < out[255])) return kNoBlack;
  const double lo = out[0], hi = out[255];
  if (intent == ICC_INTENT_RELATIVE) {
    bool straight = true;
    for (int l = 0; l < 256; ++l) {
      if (!(in[l] <= lo + 0.2 * (hi - lo) || std::fabs(in[l] - out[l]) < 4.0)) straight = false;
    }
    if (straight) return LabToXyz(initial);
  }
  const double from = intent == ICC_INTENT_RELATIVE ? 0.1 : 0.03;
  const double to = intent == ICC_INTENT_RELATIVE ? 0.5 : 0.25;
  double x[256], y[256];
  int n = 0;
  for (int l = 0; l < 256; ++l) {
    const double f = (out[l] - lo) / (hi - lo);
    if (f >= from && f < to) {
      x[n] = in[l];
      y[n] = f;
      ++n;
    }
  }
  if (n < 3) return kNoBlack;
  return LabToXyz(Lab{ParabolaRoot(x, y, n), initial.a, initial.b});
}

}  // namespace

bool ImpliedBlackPointCompensation(const IccProfile* destination, std::int32_t intent) {
  return IsVersion4(destination) && PerceptualLike(intent);
}

Xyz SourceBlackPoint(IccProfile* p, std::int32_t intent, bool* failed) {
  if (HasNoBlack(p) || intent < ICC_INTENT_PERCEPTUAL || intent > ICC_INTENT_SATURATION) return kNoBlack;
  if (IsVersion4(p) && PerceptualLike(intent)) {
    return IsMatrixShaper(p) ? DarkestColorant(p, ICC_INTENT_RELATIVE, failed) : kPerceptualBlack;
  }
  if (intent == ICC_INTENT_RELATIVE && IccProfileClass(p) == Sig("prtr") && IccProfileColorSpace(p) == Sig("CMYK")) {
    return PerceptualSeparationBlack(p, failed);
  }
  return DarkestColorant(p, intent, failed);
}

Xyz DestinationBlackPoint(IccProfile* p, std::int32_t intent, bool* failed) {
  if (HasNoBlack(p) || intent < ICC_INTENT_PERCEPTUAL || intent > ICC_INTENT_SATURATION) return kNoBlack;
  if (IsVersion4(p) && PerceptualLike(intent)) {
    return IsMatrixShaper(p) ? DarkestColorant(p, ICC_INTENT_RELATIVE, failed) : kPerceptualBlack;
  }
  const std::uint32_t space = IccProfileColorSpace(p);
  if (!HasIntentTable(p, intent, false) || (space != Sig("GRAY") && space != Sig("RGB ") && space != Sig("CMYK"))) {
    return SourceBlackPoint(p, intent, failed);
  }
  return RoundTripBlack(p, intent, failed);
}

std::optional<XyzScaling> BlackPointScaling(const Xyz& from, const Xyz& to) {
  // Far below what the 16-bit connection space resolves (1 / 32768): the
  // neutral L* 0 of a zero black is not exactly zero in XYZ.
  constexpr double kSame = 1e-7;
  if (std::fabs(from[0] - to[0]) < kSame && std::fabs(from[1] - to[1]) < kSame && std::fabs(from[2] - to[2]) < kSame) {
    return std::nullopt;
  }
  XyzScaling s{};
  for (int k = 0; k < 3; ++k) {
    const double span = from[k] - kWhite[k];
    if (span == 0.0) return std::nullopt;
    s.scale[k] = (to[k] - kWhite[k]) / span;
    s.offset[k] = -kWhite[k] * (to[k] - from[k]) / span;
  }
  return s;
}

}  // namespace ctkit::icc
