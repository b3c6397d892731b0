// Arbitrary bytes as the source profile of a CMYK-to-RGB and an RGB-to-RGB
// transform, with the project's RGB profile as destination; whatever builds
// converts one row. The libFuzzer entry point; the robustness test drives it
// too, so it links into the test binary as well as into a fuzz target.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "builtin_profiles.h"
#include "ctkit/icc.h"

namespace {

const ctkit::builtin::BuiltinProfile& RgbProfile() {
  for (const auto& p : ctkit::builtin::kBuiltinProfiles) {
    if (p.id == ICC_PROFILE_RGB) return p;
  }
  return ctkit::builtin::kBuiltinProfiles[0];
}

void Run(std::uint32_t sourceFormat, const std::uint8_t* data, std::size_t size) {
  const auto& rgb = RgbProfile();
  std::int32_t status = 0;
  IccTransform* t = IccTransformCreate(sourceFormat, PF_RGB_8, 50, 1, nullptr, nullptr, data, rgb.data,
                                       static_cast<std::uint32_t>(size), rgb.size, &status);
  if (t == nullptr) return;
  std::uint8_t src[64 * 4];
  std::uint8_t dst[64 * 3];
  for (std::size_t k = 0; k < sizeof src; ++k) src[k] = static_cast<std::uint8_t>(k * 37);
  IccTransformRun(t, src, dst, 64);
  IccTransformRelease(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Profile sizes are 32-bit; an empty block is refused before any open.
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  Run(PF_CMYK_8, data, size);
  Run(PF_RGB_8, data, size);
  return 0;
}
