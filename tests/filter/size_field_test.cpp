// The size fields a written header carries must give back, through the real
// fltInfo, exactly the resolution they were made for: fltInfo truncates, so a
// field a hair too large would lose one pixel per inch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ctkit/filter.h"
#include "filter/size_field.h"
#include "support/ct_file.h"
#include "support/files.h"

namespace {

using ctkit::filter::SizeField;
using ctkit::filter::SizeFieldFor;
using ctkit::test_support::TempDir;

// A header whose counts and size fields are rewritten for each case. The
// file is overwritten in place: every header has the same length, and
// truncating a file on each of tens of thousands of cases makes the file
// system write it back each time (minutes on a busy disk).
class HeaderFile {
 public:
  explicit HeaderFile(const std::filesystem::path& path) : path_(path) {
    std::ofstream(path_, std::ios::binary);
    out_.open(path_, std::ios::binary | std::ios::in | std::ios::out);
  }

  // fltInfo's reading of a file of `pixels` × `pixels` with both fields `field`.
  FltFileInfo Describe(std::int32_t pixels, const SizeField& field) {
    ctkit::test_support::CtHeaderFields header = ctkit::test_support::CtHeaderFor(3, pixels, pixels);
    header.units = 1;  // inches
    header.heightUnits = header.widthUnits = std::string(field.begin(), field.end());
    const std::vector<std::uint8_t> bytes = ctkit::test_support::CtHeaderBytes(header);
    out_.seekp(0);
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out_.flush();
    if (!out_) throw std::runtime_error("cannot write " + path_.string());
    FltFileInfo info{};
    const HostFileHandle file = HostFileOpen(path_.string().c_str(), HOST_O_BINARY, HOST_S_IREAD, 0);
    FltInfoRequest request{0, file, &info};
    status_ = fltInfo(&request);
    HostFileClose(file, 0);
    return info;
  }
  std::int32_t status() const { return status_; }

 private:
  std::filesystem::path path_;
  std::fstream out_;
  std::int32_t status_ = 0;
};

TEST(SizeField, EveryCommonResolutionReadsBackExactly) {
  TempDir dir;
  HeaderFile header(dir / "h.ct");
  const std::int32_t pixelCounts[] = {1,   2,   3,    7,     48,      64,        100,
                                      333, 640, 4000, 65535, 1000003, 2147483647};
  for (std::int32_t pixels : pixelCounts) {
    for (std::int32_t ppi = 1; ppi <= 2400; ++ppi) {
      const std::optional<SizeField> field = SizeFieldFor(pixels, ppi);
      ASSERT_TRUE(field) << pixels << " pixels at " << ppi;
      ASSERT_EQ((*field)[0], '+');
      const FltFileInfo info = header.Describe(pixels, *field);
      ASSERT_EQ(header.status(), FLT_OK) << std::string(field->begin(), field->end());
      ASSERT_EQ(info.xResolution, ppi)
          << pixels << " pixels, field " << std::string(field->begin(), field->end());
      ASSERT_EQ(info.yResolution, ppi);
    }
  }
}

TEST(SizeField, HighResolutionsReadBackOrAreRefused) {
  TempDir dir;
  HeaderFile header(dir / "h.ct");
  const std::int32_t pixelCounts[] = {1, 3, 640, 99991, 2147483647};
  const std::int32_t resolutions[] = {4800, 9600, 12345, 65535, 99999, 1000000, 2147483647};
  for (std::int32_t pixels : pixelCounts) {
    for (std::int32_t ppi : resolutions) {
      const std::optional<SizeField> field = SizeFieldFor(pixels, ppi);
      if (ppi <= 1000000) {
        ASSERT_TRUE(field) << pixels << " pixels at " << ppi;
      }
      if (!field) continue;  // refused: the writer reports it rather than write another value
      const FltFileInfo info = header.Describe(pixels, *field);
      ASSERT_EQ(header.status(), FLT_OK);
      EXPECT_EQ(info.xResolution, ppi)
          << pixels << " pixels, field " << std::string(field->begin(), field->end());
    }
  }
}

TEST(SizeField, NoFieldForNothing) {
  EXPECT_FALSE(SizeFieldFor(0, 72));
  EXPECT_FALSE(SizeFieldFor(64, 0));
  EXPECT_FALSE(SizeFieldFor(64, -3));
}

}  // namespace
