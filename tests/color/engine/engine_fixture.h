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

namespace et {

using Bytes = std::vector<std::uint8_t>;

inline Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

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

// A temporary directory removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace et
