/*
 * Supplies the engine tests with zeroed parameter records, registered profiles, a reference
 * transform for comparing runs, and a block count taken before each test and compared after it.
 * Suite setup makes and releases one conversion first, so lasting engine state is in place before
 * the first count.
 */
#include "color/engine/engine_fixture.h"


#include "builtin_profiles.h"
#include "host_diagnostics.h"

namespace et {

ConversionParams Params(std::int32_t active, std::int32_t enabled) {
  ConversionParams p{};
  p.size = CT_CONVERSION_PARAMS_SIZE;
  p.activeMethod = active;
  p.enabledMethods = enabled;
  return p;
}

void RegisterProfiles() { ASSERT_EQ(ctkit::builtin::RegisterBuiltinProfiles(), 1); }

Bytes ReferenceTransform(std::uint32_t sourceFormat, std::uint32_t destinationFormat,
                         const Bytes& source, std::int32_t pixels, std::int32_t illuminant) {
  std::int32_t status = 0;
  IccTransform* t = IccTransformCreate(sourceFormat, destinationFormat, illuminant, 0, nullptr,
                                       nullptr, nullptr, nullptr, 0, 0, &status);
  EXPECT_EQ(status, 1);
  // CMYK takes four bytes a pixel and other formats are sized at three, so pass just 8-bit
  // three-channel formats besides CMYK.
  const std::size_t outBytes = (destinationFormat == PF_CMYK_8 ? 4u : 3u) * static_cast<std::size_t>(pixels);
  Bytes out(outBytes);
  if (t != nullptr) {
    EXPECT_EQ(IccTransformRun(t, source.data(), out.data(), pixels), 1);
  }
  IccTransformRelease(t);
  return out;
}

void EngineTest::SetUpTestSuite() {
  RegisterProfiles();
  // The thread's engine mark and the engine's one-time state exist from here.
  ConversionHandle* h = nullptr;
  ASSERT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, nullptr), 1);
  ASSERT_EQ(ConversionRelease(h), 1);
}

void EngineTest::SetUp() { blocks_ = HostDiagLiveBlocks(); }

void EngineTest::TearDown() { EXPECT_EQ(HostDiagLiveBlocks(), blocks_); }

}  // namespace et
