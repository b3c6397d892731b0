// Shared helpers of the conversion tests: parameter records, the built-in
// profiles, reference transforms, and a fixture that checks every block is
// given back.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "color/engine/conversion_handle.h"
#include "ctkit/color.h"
#include "ctkit/host.h"
#include "ctkit/icc.h"
#include "support/files.h"
#include "support/random_bytes.h"

namespace et {

using Bytes = std::vector<std::uint8_t>;
using ctkit::test_support::RandomBytes;
using ctkit::test_support::TempDir;
using ctkit::test_support::WriteBytes;

// A parameter record with the given methods and nothing else.
ConversionParams Params(std::int32_t active, std::int32_t enabled);

// Registers the project's built-in profiles (again, when a test cleared them).
void RegisterProfiles();

// `pixels` pixels through a fresh transform between built-in profiles.
Bytes ReferenceTransform(std::uint32_t sourceFormat, std::uint32_t destinationFormat,
                         const Bytes& source, std::int32_t pixels, std::int32_t illuminant = 50);

// A conversion released at the end of the scope.
class Conversion {
 public:
  Conversion() = default;
  ~Conversion() {
    if (handle_ != nullptr) ConversionRelease(handle_);
  }
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;
  std::int32_t Create(ColorSpaceId source, ColorSpaceId destination, const ConversionParams* params) {
    return ConversionCreate(&handle_, source, destination, params);
  }
  ConversionHandle* get() const { return handle_; }
  const ConversionHandle& operator*() const { return *handle_; }
  const ConversionHandle* operator->() const { return handle_; }

 private:
  ConversionHandle* handle_ = nullptr;
};

// Checks that a test gives back every block it took from the host kernel.
class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  std::int64_t blocks_ = 0;
};

}  // namespace et
