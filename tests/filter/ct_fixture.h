// Small Scitex CT files made for the tests, and a host that records what the
// filter hands it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctkit/filter.h"
#include "support/files.h"

namespace ctkit::test {

// The fields of a header; every default is a valid RGB file.
struct CtHeader {
  std::string mark = "CT";
  std::uint8_t units = 1;
  std::uint8_t separations = 3;
  std::uint8_t mask[2] = {0, 7};
  std::string heightUnits = "+1.00000000000";  // 14 characters
  std::string widthUnits = "+1.00000000000";
  std::string lines = "+00000000002";  // 12 characters
  std::string pixelsPerLine = "+00000000003";
};

std::string CountField(std::int64_t value);  // "+" and 11 digits
std::vector<std::uint8_t> HeaderBytes(const CtHeader& header);

using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

bool Exists(const std::string& path);
int OpenFileCount();  // descriptors open in this process

// A test whose every block and file descriptor is given back by its end.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempDir dir_;
  std::int64_t blocks_ = 0;
  int files_ = 0;
};

// The header followed by pixel data; `pad` adds one byte after every run.
std::vector<std::uint8_t> CtFile(const CtHeader& header, int separations, int width, int height,
                                 const std::vector<std::uint8_t>& runs, bool pad);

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
