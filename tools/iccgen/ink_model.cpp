#include "ink_model.h"

#include <algorithm>
#include <cmath>

namespace iccgen {
namespace {

constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};
constexpr double kFloor = 0.012;
// Absorption of each ink (rows C, M, Y, K) in the red, green and blue bands.
constexpr double kAbsorb[4][3] = {
    {0.97, 0.55, 0.10},
    {0.15, 0.96, 0.40},
    {0.02, 0.08, 0.94},
    {0.96, 0.96, 0.96},
};
// Linear sRGB (D50-adapted primaries) to XYZ, and back.
constexpr double kRgbToXyz[3][3] = {
    {0.4360747, 0.3850649, 0.1430804},
    {0.2225045, 0.7168786, 0.0606169},
    {0.0139322, 0.0971045, 0.7141733},
};

std::array<double, 3> Bands(const double* e) {
  std::array<double, 3> r{};
  for (int band = 0; band < 3; ++band) {
    double t = 1.0;
    for (int ink = 0; ink < 4; ++ink) t *= 1.0 - kAbsorb[ink][band] * e[ink];
    r[band] = kFloor + (1.0 - kFloor) * t;
  }
  return r;
}

std::array<double, 3> SolveRgbToXyzInverse(const std::array<double, 3>& xyz) {
  // Cramer's rule on the fixed matrix.
  const auto& m = kRgbToXyz;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  std::array<double, 3> out{};
  for (int c = 0; c < 3; ++c) {
    double a[3][3];
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) a[r][k] = (k == c) ? xyz[r] : m[r][k];
    }
    out[c] = (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
              a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
              a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0])) / det;
  }
  return out;
}

// Colour inks for the target bands with black fixed, by fixed-point
// iteration (each ink mainly answers for its own band).
void SolveColourInks(const std::array<double, 3>& bands, double* e) {
  for (int iteration = 0; iteration < 200; ++iteration) {
    for (int ink = 0; ink < 3; ++ink) {
      const double wanted = (bands[ink] - kFloor) / (1.0 - kFloor);
      double others = 1.0;
      for (int o = 0; o < 4; ++o) {
        if (o != ink) others *= 1.0 - kAbsorb[o][ink] * e[o];
      }
      const double t = others > 0.0 ? wanted / others : 0.0;
      e[ink] = std::clamp((1.0 - t) / kAbsorb[ink][ink], 0.0, 1.0);
    }
  }
}

double BlackFor(double grey) {
  if (grey <= 0.2) return 0.0;
  const double s = (grey - 0.2) / 0.8;
  return s * s * (3.0 - 2.0 * s);  // smooth start and finish
}

constexpr double kTotalInkLimit = 3.0;

}  // namespace

double DotGain(double t) { return 1.0 - std::pow(1.0 - t, 1.5); }
double InverseDotGain(double e) { return 1.0 - std::pow(1.0 - e, 1.0 / 1.5); }

std::array<double, 3> LabToXyz(const Lab& lab) {
  const double fy = (lab.l + 16.0) / 116.0;
  const double f[3] = {fy + lab.a / 500.0, fy, fy - lab.b / 200.0};
  std::array<double, 3> xyz{};
  for (int k = 0; k < 3; ++k) {
    const double v = f[k] > 6.0 / 29.0 ? f[k] * f[k] * f[k] : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (f[k] - 4.0 / 29.0);
    xyz[k] = v * kWhite[k];
  }
  return xyz;
}

Lab XyzToLab(const std::array<double, 3>& xyz) {
  double f[3];
  for (int k = 0; k < 3; ++k) {
    const double r = xyz[k] / kWhite[k];
    f[k] = r > 216.0 / 24389.0 ? std::cbrt(r) : (24389.0 / 27.0 * r + 16.0) / 116.0;
  }
  return {116.0 * f[1] - 16.0, 500.0 * (f[0] - f[1]), 200.0 * (f[1] - f[2])};
}

Lab InkToLab(double c, double m, double y, double k) {
  const double e[4] = {c, m, y, k};
  const auto bands = Bands(e);
  std::array<double, 3> xyz{};
  for (int r = 0; r < 3; ++r) {
    xyz[r] = kRgbToXyz[r][0] * bands[0] + kRgbToXyz[r][1] * bands[1] + kRgbToXyz[r][2] * bands[2];
  }
  return XyzToLab(xyz);
}

std::array<double, 4> LabToInk(const Lab& lab, bool useBlack) {
  auto bands = SolveRgbToXyzInverse(LabToXyz(lab));
  for (double& b : bands) b = std::clamp(b, kFloor, 1.0);
  double e[4] = {0, 0, 0, 0};
  SolveColourInks(bands, e);
  if (useBlack) {
    e[3] = BlackFor(std::min({e[0], e[1], e[2]}));
    SolveColourInks(bands, e);
  }
  // Hold the total at the ink limit by taking the excess from the colour
  // inks evenly (the black keeps the shadows' depth).
  const double total = e[0] + e[1] + e[2] + e[3];
  if (total > kTotalInkLimit) {
    const double cut = (total - kTotalInkLimit) / 3.0;
    for (int ink = 0; ink < 3; ++ink) e[ink] = std::max(0.0, e[ink] - cut);
  }
  return {e[0], e[1], e[2], e[3]};
}

}  // namespace iccgen
