// The printing model behind the built-in CMYK and CMY profiles.
//
// Each ink's coverage t (0 none, 1 solid) spreads on paper as a dot gain of
// e = 1 - (1 - t)^1.5 (a 50 % tint prints as 65 %). Each effective coverage
// filters the light of three bands, red, green and blue, by its own
// absorption: cyan absorbs most red, about half the green and a little blue, magenta most
// green with some blue, yellow most blue, black all three evenly. The band
// reflectance is a floor of 1.2 % (the darkest a print gets: gloss and
// scattered light) plus the rest times the product of the four inks'
// transmissions. The bands are taken as linear RGB of the sRGB primaries
// (adapted to D50) to give XYZ and CIE L*a*b* relative to the paper white.
//
// Separation (Lab to ink) inverts the model. Colour is first matched with
// cyan, magenta and yellow alone; the grey part, the smallest of the three
// coverages, then decides the black: none below 20 %, rising smoothly to full
// black for a full grey (under-colour removal), after which the three colour
// inks are solved again with that black in place. The total of the four
// effective coverages is held at 300 % by taking the excess from the colour
// inks evenly. Colours outside the printable range clamp to the nearest
// coverage limits.
#pragma once

#include <array>

namespace iccgen {

struct Lab {
  double l, a, b;
};

double DotGain(double t);
double InverseDotGain(double e);
// Effective coverages (after dot gain) to Lab.
Lab InkToLab(double c, double m, double y, double k);
// Lab to effective coverages C, M, Y, K; `useBlack` false keeps K at 0.
std::array<double, 4> LabToInk(const Lab& lab, bool useBlack);

// CIE helpers on D50.
std::array<double, 3> LabToXyz(const Lab& lab);
Lab XyzToLab(const std::array<double, 3>& xyz);

}  // namespace iccgen
