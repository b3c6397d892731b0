#include "generate.h"

#include <algorithm>
#include <cmath>

#include "ink_model.h"

namespace iccgen {
namespace {

constexpr const char* kCopyright = "No copyright, use freely.";

std::uint16_t To16(double v) {
  return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
}

// CIE L*a*b* in the 16-bit encoding of version-2 profiles.
void EncodeLab(const Lab& lab, std::uint16_t* out) {
  out[0] = static_cast<std::uint16_t>(std::lround(std::clamp(lab.l * 652.8, 0.0, 65280.0)));
  out[1] = static_cast<std::uint16_t>(std::lround(std::clamp((lab.a + 128.0) * 256.0, 0.0, 65535.0)));
  out[2] = static_cast<std::uint16_t>(std::lround(std::clamp((lab.b + 128.0) * 256.0, 0.0, 65535.0)));
}

Lab DecodeLab(const std::uint16_t* in) {
  return {in[0] / 652.8, in[1] / 256.0 - 128.0, in[2] / 256.0 - 128.0};
}

std::uint32_t Sig4(const char* s) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

std::vector<std::uint16_t> CurveOf(double (*f)(double)) {
  std::vector<std::uint16_t> c(256);
  for (int k = 0; k < 256; ++k) c[k] = To16(f(k / 255.0));
  return c;
}

// Device ink (inputs C, M, Y[, K]) to Lab: dot gain in the input curves, the
// ink model in the grid.
Lut16 InkToPcs(int inks, int points) {
  Lut16 lut;
  lut.inputs = inks;
  lut.outputs = 3;
  lut.gridPoints = points;
  lut.inputCurves.assign(inks, CurveOf(DotGain));
  lut.outputCurves.assign(3, IdentityCurve(2));
  int nodes = 1;
  for (int k = 0; k < inks; ++k) nodes *= points;
  lut.grid.resize(static_cast<std::size_t>(nodes) * 3);
  for (int n = 0; n < nodes; ++n) {
    double e[4] = {0, 0, 0, 0};
    int rest = n;
    for (int j = inks - 1; j >= 0; --j) {
      e[j] = (rest % points) / double(points - 1);
      rest /= points;
    }
    EncodeLab(InkToLab(e[0], e[1], e[2], e[3]), &lut.grid[static_cast<std::size_t>(n) * 3]);
  }
  return lut;
}

// Lab to device ink: the separation in the grid, the inverse dot gain in the
// output curves.
Lut16 PcsToInk(int inks, int points) {
  Lut16 lut;
  lut.inputs = 3;
  lut.outputs = inks;
  lut.gridPoints = points;
  lut.inputCurves.assign(3, IdentityCurve(2));
  lut.outputCurves.assign(inks, CurveOf(InverseDotGain));
  const int nodes = points * points * points;
  lut.grid.resize(static_cast<std::size_t>(nodes) * inks);
  for (int n = 0; n < nodes; ++n) {
    const std::uint16_t code[3] = {
        static_cast<std::uint16_t>(std::lround((n / (points * points)) * 65535.0 / (points - 1))),
        static_cast<std::uint16_t>(std::lround(((n / points) % points) * 65535.0 / (points - 1))),
        static_cast<std::uint16_t>(std::lround((n % points) * 65535.0 / (points - 1)))};
    const auto ink = LabToInk(DecodeLab(code), inks == 4);
    for (int o = 0; o < inks; ++o) lut.grid[static_cast<std::size_t>(n) * inks + o] = To16(ink[o]);
  }
  return lut;
}

Bytes Rgb() {
  ProfileWriter w(Sig("mntr"), Sig("RGB "), Sig("XYZ "));
  w.AddDescription(Sig("desc"), "ctkit built-in RGB (sRGB primaries and tone curve)");
  w.AddText(Sig("cprt"), kCopyright);
  w.AddXyz(Sig("wtpt"), 0.9642, 1.0, 0.8249);
  // sRGB primaries adapted to D50.
  w.AddXyz(Sig("rXYZ"), 0.4360747, 0.2225045, 0.0139322);
  w.AddXyz(Sig("gXYZ"), 0.3850649, 0.7168786, 0.0971045);
  w.AddXyz(Sig("bXYZ"), 0.1430804, 0.0606169, 0.7141733);
  std::vector<std::uint16_t> trc(1024);
  for (int k = 0; k < 1024; ++k) {
    const double v = k / 1023.0;
    trc[k] = To16(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  w.AddCurve(Sig("rTRC"), trc);
  w.AddCurve(Sig("gTRC"), trc);
  w.AddCurve(Sig("bTRC"), trc);
  return w.Finish();
}

Bytes LabIdentity() {
  ProfileWriter w(Sig("spac"), Sig("Lab "), Sig("Lab "));
  w.AddDescription(Sig("desc"), "ctkit built-in Lab identity");
  w.AddText(Sig("cprt"), kCopyright);
  w.AddXyz(Sig("wtpt"), 0.9642, 1.0, 0.8249);
  Lut16 lut;
  lut.inputs = 3;
  lut.outputs = 3;
  lut.gridPoints = 2;
  lut.inputCurves.assign(3, IdentityCurve(2));
  lut.outputCurves.assign(3, IdentityCurve(2));
  for (int n = 0; n < 8; ++n) {
    lut.grid.push_back((n & 4) ? 65535 : 0);
    lut.grid.push_back((n & 2) ? 65535 : 0);
    lut.grid.push_back((n & 1) ? 65535 : 0);
  }
  w.AddLut16(Sig("A2B0"), lut);
  w.AddLut16(Sig("B2A0"), lut);
  return w.Finish();
}

Bytes Printer(bool black) {
  ProfileWriter w(Sig("prtr"), black ? Sig("CMYK") : Sig("CMY "), Sig("Lab "));
  w.AddDescription(Sig("desc"), black ? "ctkit built-in CMYK (ink model, skeleton black)"
                                      : "ctkit built-in CMY (ink model, no black)");
  w.AddText(Sig("cprt"), kCopyright);
  w.AddXyz(Sig("wtpt"), 0.9642, 1.0, 0.8249);
  w.AddLut16(Sig("A2B0"), InkToPcs(black ? 4 : 3, black ? 11 : 17));
  w.AddLut16(Sig("B2A0"), PcsToInk(black ? 4 : 3, 17));
  // Every intent has its tables, as readers that go by intent need. The
  // colorimetric ones are the ink model and its separation as they are,
  // which is what the perceptual tables hold too (the model maps no gamut
  // and no black of its own): one copy of the data serves all three
  // intents. Saturation shares them as well.
  for (const char* tag : {"A2B1", "A2B2"}) w.AddShared(Sig4(tag), Sig("A2B0"));
  for (const char* tag : {"B2A1", "B2A2"}) w.AddShared(Sig4(tag), Sig("B2A0"));
  return w.Finish();
}

}  // namespace

Bytes GenerateBuiltinProfile(std::uint32_t id) {
  switch (id) {
    case 105: return Rgb();
    case 106: return LabIdentity();
    case 107: return Printer(true);
    case 110: return Printer(false);
    default: return {};
  }
}

const char* BuiltinProfileFileName(std::uint32_t id) {
  switch (id) {
    case 105: return "ctkit-rgb.icc";
    case 106: return "ctkit-lab.icc";
    case 107: return "ctkit-cmyk.icc";
    case 110: return "ctkit-cmy.icc";
    default: return nullptr;
  }
}

}  // namespace iccgen
