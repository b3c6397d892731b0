/*
 * Decodes tone curves from tag bytes and evaluates them at inputs in 0..1. ReadToneCurve holds a
 * curve as an identity, a parametric function or a table, and ToneCurveValue evaluates whichever
 * form it finds; ReadParametricBody instead samples a function into a 16-bit curve record. Both
 * readers share ReadParameters, and both paths evaluate functions through ParametricValue. A table
 * made by ReadToneCurve stays with its ToneCurve until ToneCurveRelease frees it.
 */
#include "color/icc/tone_curve.h"

#include <cmath>
#include <cstring>

#include "color/icc/tag_table.h"
#include "ctkit/host.h"

namespace ctkit::icc {
namespace {

double Limit01(double v) {
  if (!(v > 0.0)) return 0.0;  // NaN too
  return v < 1.0 ? v : 1.0;
}

// base^g for the parametric functions; a non-positive base gives 0, as the
// function is defined only where the base is positive.
double PowPositive(double base, double g) { return base > 0.0 ? std::pow(base, g) : 0.0; }

// The reader is taken by reference, so on success it stands just after the last parameter this
// function type has; ReadToneCurve relies on that to move past its element.
bool ReadParameters(ByteReader& r, std::int32_t* function, double* params) {
  const auto type = r.u16();
  if (!type || !r.skip(2)) return false;
  const std::uint32_t count = ParametricParameterCount(*type);
  if (count == 0) return false;  // a function type outside 0..4
  // ParametricValue loads all seven slots whatever the function, yet type 0 stores only the first,
  // so the rest need a defined value.
  std::memset(params, 0, sizeof(double) * 7);
  for (std::uint32_t k = 0; k < count; ++k) {
    const auto v = r.s15Fixed16();
    if (!v) return false;
    params[k] = *v;
  }
  *function = static_cast<std::int32_t>(*type);
  return true;
}

}  // namespace

std::uint32_t ParametricParameterCount(std::uint32_t function) {
  constexpr std::uint32_t kCounts[] = {1, 3, 4, 5, 7};
  return function < 5 ? kCounts[function] : 0;
}

// With function 1 and g = 2, a = 2, b = -1, an x of 0.75 gives 0.5^2 = 0.25, while x = 0.5 makes
// the base 0 and so gives 0.
double ParametricValue(std::int32_t function, const double* p, double x) {
  const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
  double y = 0.0;
  switch (function) {
    case 0: y = PowPositive(x, g); break;
    case 1:
      // Y = (aX + b)^g where aX + b is positive, else 0.
      y = PowPositive(a * x + b, g);
      break;
    case 2: y = (a * x + b > 0.0 ? PowPositive(a * x + b, g) : 0.0) + c; break;
    // At x == d the power branch applies, not the linear one.
    case 3: y = x >= d ? PowPositive(a * x + b, g) : c * x; break;
    case 4: y = x >= d ? PowPositive(a * x + b, g) + e : c * x + f; break;
    default: return 0.0;
  }
  return Limit01(y);
}

// Overwrites *curve without freeing a table it may hold, so release a used curve before reading
// into it again.
bool ReadToneCurve(ByteReader& r, ToneCurve* curve) {
  *curve = ToneCurve{};
  const auto type = r.u32();
  if (!type || !r.skip(4)) return false;
  if (*type == Sig("para")) {
    if (!ReadParameters(r, &curve->function, curve->params)) return false;
    curve->kind = kToneParametric;
    return true;
  }
  if (*type != Sig("curv")) return false;
  const auto n = r.u32();
  if (!n) return false;
  if (*n == 0) {
    curve->kind = kToneIdentity;
    return true;
  }
  if (*n == 1) {
    const auto whole = r.u8();
    const auto fraction = r.u8();
    if (!whole || !fraction) return false;
    curve->kind = kToneParametric;
    curve->function = 0;
    // A lone gamma becomes function 0, evaluated exactly at each input rather than through a
    // sampled table as in ReadCurveBody.
    curve->params[0] = *whole + *fraction / 256.0;
    return true;
  }
  // Every entry must be in the tag before the table exists.
  if (*n > 65536 || !r.require(std::uint64_t{2} * *n)) return false;
  auto* table = static_cast<std::uint16_t*>(HostAlloc(std::size_t{2} * *n));
  if (table == nullptr) return false;
  for (std::uint32_t k = 0; k < *n; ++k) table[k] = *r.u16();
  curve->kind = kToneTable;
  curve->entries = *n;
  curve->table = table;
  return true;
}

double ToneCurveValue(const ToneCurve& curve, double x) {
  // Also turns NaN into 0, which keeps the conversion of h to an integer below defined.
  x = Limit01(x);
  switch (curve.kind) {
    case kToneParametric: return ParametricValue(curve.function, curve.params, x);
    case kToneTable: {
      const double h = x * (curve.entries - 1);
      const auto i = static_cast<std::uint32_t>(h);  // 0 <= h <= entries - 1
      // At x = 1 there is no upper neighbour to read. With 3 entries, x = 1 gives i = 2 and
      // returns the last entry, while x = 0.75 gives h = 1.5, halfway between entries 1 and 2.
      if (i + 1 >= curve.entries) return curve.table[curve.entries - 1] / 65535.0;
      const double lo = curve.table[i], hi = curve.table[i + 1];
      return (lo + (hi - lo) * (h - i)) / 65535.0;
    }
    default: return x;
  }
}

void ToneCurveRelease(ToneCurve* curve) {
  HostFree(curve->table);
  *curve = ToneCurve{};
}

// A "para" tag where a curve table is wanted (rTRC, gTRC, bTRC, kTRC):
// the function sampled at kParametricEntries evenly spaced inputs.
bool ReadParametricBody(ByteReader r, TagValue* value) {
  std::int32_t function = 0;
  double params[7];
  if (!ReadParameters(r, &function, params)) return false;
  CurvePtr c(CurveNew(kParametricEntries));
  if (!c) return false;
  std::uint16_t* e = c->entries();
  for (std::int32_t i = 0; i < kParametricEntries; ++i) {
    const double y = ParametricValue(function, params, static_cast<double>(i) / (kParametricEntries - 1));
    // Adding 0.5 before floor rounds to the nearest level: y = 0.25 gives 16383.75, stored as
    // 16384.
    e[i] = Clamp16(std::floor(y * 65535.0 + 0.5));
  }
  value->curve = std::move(c);
  return true;
}

}  // namespace ctkit::icc
