// The "curv" and "XYZ " tag readers and the operations built on them.
#include <cstring>

#include "color/icc/tag_table.h"

namespace ctkit::icc {

bool ReadCurveBody(ByteReader r, TagValue* value) {
  const auto n = r.u32();
  if (!n) return false;
  if (*n == 0) {
    // No entries: the identity, held as its two end points.
    CurvePtr c(CurveNew(2));
    if (!c) return false;
    c->entries()[0] = 0;
    c->entries()[1] = 65535;
    value->curve = std::move(c);
    return true;
  }
  if (*n == 1) {
    // One u8Fixed8Number: the gamma exponent.
    const auto whole = r.u8();
    const auto fraction = r.u8();
    if (!whole || !fraction) return false;
    // The bytes 2 and 51 give 2 + 51 / 256 = 2.19921875, which CurveGamma turns into a table of
    // 256 entries.
    value->curve.reset(CurveGamma(256, *whole + *fraction / 256.0));
    return value->curve != nullptr;
  }
  // The count must fit CurveNew's signed argument, and two bytes per entry must be present, before
  // anything is allocated. The same check lets the loop below dereference each r.u16() without
  // testing it.
  if (*n > 0x7FFFFFFFu || !r.require(std::uint64_t{2} * *n)) return false;
  CurvePtr c(CurveNew(static_cast<std::int32_t>(*n)));
  if (!c) return false;
  std::uint16_t* e = c->entries();
  for (std::uint32_t i = 0; i < *n; ++i) e[i] = *r.u16();
  value->curve = std::move(c);
  return true;
}

bool ReadXyzBody(ByteReader r, TagValue* value) {
  // Collected locally, so a body that ends after one or two numbers leaves value->xyz as it was.
  double v[3];
  for (double& d : v) {
    const auto x = r.s15Fixed16();
    if (!x) return false;
    d = *x;
  }
  std::memcpy(value->xyz, v, sizeof v);
  return true;
}

IccCurve* IccReadCurve(IccProfile* profile, std::uint32_t signature) {
  auto value = IccReadTag(profile, signature, TagKind::kCurve);
  // release() detaches the curve before the value is destroyed, so the caller owns the result and
  // must free it.
  return value ? value->curve.release() : nullptr;
}

bool IccReadXyz(IccProfile* profile, std::uint32_t signature, double* xyz) {
  if (profile == nullptr || xyz == nullptr) return false;
  const auto value = IccReadTag(profile, signature, TagKind::kXyz);
  if (!value) return false;
  std::memcpy(xyz, value->xyz, sizeof value->xyz);
  return true;
}

bool IccMediaWhite(IccProfile* profile, double* xyz) {
  if (xyz == nullptr) return false;
  // A failed IccReadXyz writes nothing, and a null profile fails there too, so the default below
  // fills the whole triple.
  if (IccReadXyz(profile, Sig("wtpt"), xyz)) return true;
  xyz[0] = kD50White.x;
  xyz[1] = kD50White.y;
  xyz[2] = kD50White.z;
  return false;
}

bool IccMediaBlack(IccProfile* profile, double* xyz) {
  if (xyz == nullptr) return false;
  if (IccReadXyz(profile, Sig("bkpt"), xyz)) return true;
  xyz[0] = xyz[1] = xyz[2] = 0.0;
  return false;
}

bool IccReadColorantMatrix(IccProfile* profile, double* matrix) {
  if (matrix == nullptr) return false;
  const std::uint32_t tags[3] = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")};
  // Built apart from the caller's matrix, which keeps its old contents if a later colorant fails.
  double m[9];
  for (int c = 0; c < 3; ++c) {
    double xyz[3];
    if (!IccReadXyz(profile, tags[c], xyz)) return false;
    // Colorant c fills column c: green's Y (c = 1, r = 1) lands in m[4] and its Z in m[7].
    for (int r = 0; r < 3; ++r) m[r * 3 + c] = xyz[r];
  }
  std::memcpy(matrix, m, sizeof m);
  return true;
}

}  // namespace ctkit::icc
