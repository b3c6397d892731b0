// A host that records what the filter hands it, and leak checks for the
// filter tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctkit/filter.h"
#include "support/ct_file.h"
#include "support/files.h"

namespace ctkit::test {

using test_support::CtCount;
using test_support::CtFileBytes;
using test_support::CtHeaderBytes;
using test_support::CtHeaderFields;
using test_support::CtHeaderFor;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

bool Exists(const std::string& path);
int OpenFileCount();  // descriptors open in this process

// Loads the module as a host does and makes the colour engine's one-time
// state and this thread's mark exist, so that CMYK loads that follow give
// back every block they take.
void PrepareCmykLoads();

// A test whose every block and file descriptor is given back by its end.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempDir dir_;
  std::int64_t blocks_ = 0;
  int files_ = 0;
};

// What a load delivered.
struct LoadedRow {
  std::vector<std::uint8_t> bytes;
  std::int32_t flags;
  std::int32_t index;
  std::int32_t count;
};
struct LoadResult {
  std::int32_t status = 0;
  HostBitmap bitmap{};
  std::vector<LoadedRow> rows;
};
LoadResult Load(const std::string& path, std::uint32_t bitmapFlags = 0);

// Saves a top-down (rowOrder 1) or bottom-up bitmap of B, G, R rows held in
// memory through fltSave with callbacks that hand over a row buffer.
struct SaveResult {
  std::int32_t status = 0;
  int preSaveCalls = 0;
  int postSaveCalls = 0;
};
SaveResult Save(const std::string& path, int width, int height, int bitsPerPixel,
                const std::vector<std::uint8_t>& pixels, std::int32_t rowOrder = 1,
                std::int32_t preSaveResult = 1);

}  // namespace ctkit::test
