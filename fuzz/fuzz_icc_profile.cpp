// Arbitrary bytes as an ICC profile: reading and stage building.
#include "icc_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  icctest::FuzzProfileReading(data, size);
  return 0;
}
