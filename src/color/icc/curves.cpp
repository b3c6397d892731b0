// Curve records: allocation, gamma curves and the identity test.
#include <cmath>

#include "color/icc/tags.h"
#include "ctkit/host.h"

namespace ctkit::icc {

IccCurve* CurveNew(std::int32_t n) {
  if (n < 0) return nullptr;
  const std::size_t bytes = sizeof(IccCurve) + std::size_t{2} * static_cast<std::size_t>(n);
  auto* c = static_cast<IccCurve*>(HostAllocZeroed(bytes, 1));
  if (c != nullptr) c->count = n;
  return c;
}

IccCurve* CurveGamma(std::int32_t n, double gamma) {
  if (n > 65530) n = 65530;
  // A curve of fewer than two entries has no interval to interpolate over.
  if (n < 2) return nullptr;
  IccCurve* c = CurveNew(n);
  if (c == nullptr || gamma == 0.0) return c;
  std::uint16_t* e = c->entries();
  for (std::int32_t i = 0; i < n; ++i) {
    const double v = std::floor(std::pow(static_cast<double>(i) / (n - 1), gamma) * 65535.0);
    e[i] = Clamp16(v);
  }
  return c;
}

bool CurveIsIdentity(const std::uint16_t* entries, std::int32_t n) {
  if (n <= 0) return true;
  // One entry would divide by zero; a single point is not an identity curve.
  if (n == 1 || entries == nullptr) return false;
  for (std::int32_t k = 0; k < n; ++k) {
    const double expected = std::floor(static_cast<double>(k) * 65535.0 / (n - 1) + 0.5);
    if (static_cast<double>(entries[k]) != expected) return false;
  }
  return true;
}

}  // namespace ctkit::icc
