// Arbitrary bytes as the source profile of ICC transforms sampled into a
// small grid.
#include "icc_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  icctest::FuzzTransformBuilding(data, size);
  return 0;
}
