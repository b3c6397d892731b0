// Readers of the "curv" and "XYZ " tag types.
#include <cstring>

#include "color/icc/profile.h"
#include "color/icc/tags.h"

namespace ctkit::icc {
namespace {

constexpr std::uint32_t kCurveType = Sig("curv");
constexpr std::uint32_t kXyzType = Sig("XYZ ");
// Some writers store the XYZ type with this value; it reads the same way.
constexpr std::uint32_t kXyzTypeAlternative = 0x07C3B10Cu;

// The tag's reader positioned after its type signature and reserved word.
std::optional<ByteReader> OpenTyped(const TagData& tag, std::uint32_t* type) {
  ByteReader r = tag.reader();
  const auto t = r.u32();
  if (!t || !r.skip(4)) return std::nullopt;
  *type = *t;
  return r;
}

}  // namespace

IccCurve* IccReadCurve(IccProfile* profile, std::uint32_t signature) {
  const auto tag = IccTagData(profile, signature);
  if (!tag) return nullptr;
  std::uint32_t type = 0;
  auto r = OpenTyped(*tag, &type);
  if (!r || type != kCurveType) return nullptr;
  const auto n = r->u32();
  if (!n) return nullptr;
  if (*n == 0) {
    IccCurve* c = CurveNew(2);
    if (c != nullptr) {
      c->entries()[0] = 0;
      c->entries()[1] = 65535;
    }
    return c;
  }
  if (*n == 1) {
    const auto whole = r->u8();
    const auto fraction = r->u8();
    if (!whole || !fraction) return nullptr;
    return CurveGamma(256, *whole + *fraction / 256.0);
  }
  if (*n > 0x7FFFFFFFu || !r->require(std::uint64_t{2} * *n)) return nullptr;
  IccCurve* c = CurveNew(static_cast<std::int32_t>(*n));
  if (c == nullptr) return nullptr;
  std::uint16_t* e = c->entries();
  for (std::uint32_t i = 0; i < *n; ++i) e[i] = *r->u16();
  return c;
}

std::int32_t IccReadXyz(IccProfile* profile, std::uint32_t signature, double* xyz) {
  if (profile == nullptr || xyz == nullptr) return CT_INVALID_ARGUMENT;
  const auto tag = IccTagData(profile, signature);
  if (!tag) return -1;
  std::uint32_t type = 0;
  auto r = OpenTyped(*tag, &type);
  if (!r || (type != kXyzType && type != kXyzTypeAlternative)) return -1;
  double v[3];
  for (double& d : v) {
    const auto x = r->s15Fixed16();
    if (!x) return -1;
    d = *x;
  }
  std::memcpy(xyz, v, sizeof v);
  return 1;
}

std::int32_t IccMediaWhite(IccProfile* profile, double* xyz) {
  if (xyz == nullptr) return 0;
  if (IccReadXyz(profile, Sig("wtpt"), xyz) == 1) return 1;
  xyz[0] = kD50White.x;
  xyz[1] = kD50White.y;
  xyz[2] = kD50White.z;
  return 0;
}

std::int32_t IccMediaBlack(IccProfile* profile, double* xyz) {
  if (xyz == nullptr) return 0;
  if (IccReadXyz(profile, Sig("bkpt"), xyz) == 1) return 1;
  xyz[0] = xyz[1] = xyz[2] = 0.0;
  return 0;
}

std::int32_t IccReadColorantMatrix(IccProfile* profile, double* matrix) {
  if (matrix == nullptr) return 0;
  const std::uint32_t tags[3] = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")};
  double m[9];
  for (int c = 0; c < 3; ++c) {
    double xyz[3];
    if (IccReadXyz(profile, tags[c], xyz) != 1) return 0;
    for (int r = 0; r < 3; ++r) m[r * 3 + c] = xyz[r];
  }
  std::memcpy(matrix, m, sizeof m);
  return 1;
}

}  // namespace ctkit::icc
