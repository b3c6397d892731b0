// Feeds arbitrary bytes through ConversionCreate as a table file (method 16)
// and as a caller profile block (method 4), runs one row when creation
// succeeds, and releases. Every block must come back.
//
// Byte 0 chooses: bit 0 clear, a table file for the pair (byte 0 >> 1) % 3;
// bit 0 set, a profile block for the pair (byte 0 >> 1) % 4, on the source
// side, or on the destination side when bit 3 is set. The rest is the file
// or the block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "builtin_profiles.h"
#include "ctkit/color.h"
#include "ctkit/host.h"
#include "fuzz_limits.h"
#include "host_diagnostics.h"

namespace {

struct Pair {
  ColorSpaceId source, destination;
};
constexpr Pair kTablePairs[] = {{CS_CMYK, CS_RGB}, {CS_BGR, CS_LAB}, {CS_LAB, CS_RGB}};
constexpr Pair kProfilePairs[] = {
    {CS_CMYK, CS_RGB}, {CS_RGB, CS_CMYK}, {CS_LAB, CS_BGR}, {CS_CMY, CS_RGB}};

// Kept for the whole process: the exit handler removes the file.
const std::string& TablePath() {
  static const std::string* const path = [] {
    std::random_device random;
    return new std::string((std::filesystem::temp_directory_path() /
                            ("ctkit-fuzz-table-" + std::to_string(random()) + ".tif"))
                               .string());
  }();
  return *path;
}

void Start() {
  static const bool started = [] {
    ctkit_fuzz::LimitTransformGrid();
    if (ctkit::builtin::RegisterBuiltinProfiles() != 1) std::abort();
    // The thread's engine mark and the engine's one-time state.
    ConversionHandle* h = nullptr;
    if (ConversionCreate(&h, CS_CMYK, CS_RGB, nullptr) != 1 || ConversionRelease(h) != 1) std::abort();
    TablePath();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove(TablePath(), ignored);
    });
    return true;
  }();
  (void)started;
}

void RunOnce(ColorSpaceId source, ColorSpaceId destination, const ConversionParams& params,
             const std::uint8_t* data, std::size_t size) {
  ConversionHandle* handle = nullptr;
  const std::int32_t status = ConversionCreate(&handle, source, destination, &params);
  if (status != CT_OK) {
    if (handle != nullptr) std::abort();  // a failure leaves the location alone
    return;
  }
  constexpr std::int32_t kWidth = 8;
  std::uint8_t in[4 * kWidth * 2], out[4 * kWidth * 2];
  for (std::size_t i = 0; i < sizeof in; ++i) in[i] = size != 0 ? data[i % size] : 0;
  const std::int32_t run = ConversionRun(handle, in, out, kWidth, 2, 0, 4);
  if (run != CT_OK) std::abort();
  if (ConversionRelease(handle) != CT_OK) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Start();
  if (size == 0) return 0;
  const std::int64_t blocks = HostDiagLiveBlocks();
  const std::uint8_t choice = data[0];
  const std::uint8_t* rest = data + 1;
  const std::size_t restSize = size - 1;

  if ((choice & 1) == 0) {
    const Pair pair = kTablePairs[(choice >> 1) % 3];
    {
      std::ofstream file(TablePath(), std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(rest), static_cast<std::streamsize>(restSize));
    }
    ConversionParams params{};
    params.size = CT_CONVERSION_PARAMS_SIZE;
    params.activeMethod = params.enabledMethods = CM_FILE_TABLES;
    std::strcpy(params.tableFileName, TablePath().c_str());
    RunOnce(pair.source, pair.destination, params, rest, restSize);
  } else {
    const Pair pair = kProfilePairs[(choice >> 1) % 4];
    const MemoryProfile block{0, rest, static_cast<std::uint32_t>(restSize)};
    const std::uint32_t cmyk = ctkit::builtin::kBuiltinProfiles[2].size;
    const MemoryProfile builtinCmyk{0, ctkit::builtin::kBuiltinProfiles[2].data, cmyk};
    ConversionParams params{};
    params.size = CT_CONVERSION_PARAMS_SIZE;
    params.activeMethod = params.enabledMethods = CM_CALLER_PROFILES;
    if (choice & 8) {
      // The fuzzed bytes as the destination of a CMYK source.
      params.sourceProfileMemory = &builtinCmyk;
      params.destinationProfileMemory = &block;
      RunOnce(CS_CMYK, pair.destination == CS_CMYK ? CS_RGB : pair.destination, params, rest, restSize);
    } else {
      params.sourceProfileMemory = &block;
      RunOnce(pair.source, pair.destination, params, rest, restSize);
    }
  }
  if (HostDiagLiveBlocks() != blocks) std::abort();
  return 0;
}
