/*
 * Picks which colour table a pair of spaces converts through, and loads such a table from a
 * little-endian TIFF file into the caller's buffer. Loading walks the image directory once to
 * gather the strip's dimensions and offset, checks their product against the buffer, then copies
 * the strip with one read. The reads share one bounds check against the file size taken at
 * opening, so a bad offset ends the load with a status.
 */
#include "color/engine/table_file.h"

#include "color/kernels/frame.h"
#include "platform/platform.h"

namespace ctkit::color {
namespace {

constexpr std::uint16_t kTagWidth = 256;
constexpr std::uint16_t kTagLength = 257;
constexpr std::uint16_t kTagPhotometric = 262;
constexpr std::uint16_t kTagStripOffset = 273;
constexpr std::uint16_t kTagSamplesPerPixel = 277;

// Reads at absolute offsets, only inside the file.
class FileReader {
 public:
  explicit FileReader(std::intptr_t file) : file_(file) {
    size_ = platform::SeekFile(file, 0, 2);
  }
  bool valid() const { return size_ >= 0; }

  // Reads `count` bytes at `offset`; false when any of them lies outside
  // the file or the read comes short.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    // Needs valid() to have been true: a size of -1 would turn into a huge unsigned number and let
    // every offset through.
    const auto size = static_cast<std::uint64_t>(size_);
    // Subtracting after the first test cannot wrap, whereas offset + count could.
    if (offset > size || count > size - offset) return false;
    if (platform::SeekFile(file_, static_cast<std::int64_t>(offset), 0) !=
        static_cast<std::int64_t>(offset)) {
      return false;
    }
    return platform::ReadFile(file_, buffer, count) == static_cast<std::int64_t>(count);
  }
  bool U16At(std::uint64_t offset, std::uint16_t& value) {
    std::uint8_t b[2];
    if (!ReadAt(offset, b, 2)) return false;
    value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32At(std::uint64_t offset, std::uint32_t& value) {
    std::uint8_t b[4];
    if (!ReadAt(offset, b, 4)) return false;
    // Each byte is widened before its shift, since a promoted int could not hold a top byte of 128
    // or more shifted by 24.
    value = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }

 private:
  std::intptr_t file_;
  std::int64_t size_ = -1;
};

struct FileCloser {
  std::intptr_t file;
  ~FileCloser() {
    if (file >= 0) platform::CloseFile(file);
  }
};

}  // namespace

// Direction matters: CMYK to a hub space has a table, but a hub space to CMYK gives kNone, as does
// CMYK to Lab.
TablePair TablePairOf(ColorSpaceId source, ColorSpaceId destination) {
  if (source == CS_CMYK && IsHub(destination)) return TablePair::kCmykToHub;
  if (IsHub(source) && destination == CS_LAB) return TablePair::kHubToLab;
  if (source == CS_LAB && IsHub(destination)) return TablePair::kLabToHub;
  return TablePair::kNone;
}

std::int32_t ReadTableFile(const char* path, std::uint8_t* table, std::size_t tableSize) {
  const FileCloser file{platform::OpenFile(path, 0)};
  if (file.file < 0) return kErrorOpenFailed;
  FileReader reader(file.file);
  if (!reader.valid()) return CT_TABLE_UNUSABLE;

  std::uint32_t directory = 0;
  std::uint16_t entries = 0;
  if (!reader.U32At(4, directory) || !reader.U16At(directory, entries)) return CT_TABLE_UNUSABLE;

  std::uint32_t width = 0, length = 0, samples = 0, stripOffset = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries are 12 bytes after a 2-byte count: with the directory at 8, entry 2 starts at 8 + 2
    // + 24 = 34. The 64-bit sum cannot wrap for a directory near 2^32.
    const std::uint64_t entry = std::uint64_t{directory} + 2 + 12 * std::uint64_t{i};
    std::uint16_t tag = 0;
    if (!reader.U16At(entry, tag)) return CT_TABLE_UNUSABLE;
    if (tag != kTagWidth && tag != kTagLength && tag != kTagSamplesPerPixel &&
        tag != kTagStripOffset && tag != kTagPhotometric) {
      continue;
    }
    std::uint16_t type = 0;
    std::uint32_t count = 0, value = 0;
    if (!reader.U16At(entry + 2, type) || !reader.U32At(entry + 4, count) ||
        !reader.U32At(entry + 8, value)) {
      return CT_TABLE_UNUSABLE;
    }
    switch (tag) {
      case kTagWidth: width = value; break;
      case kTagLength: length = value; break;
      case kTagSamplesPerPixel: samples = value; break;
      case kTagStripOffset: stripOffset = value; break;
      default: break;  // the photometric value is not used
    }
  }

  // At most 2^96: the product is checked step by step against the table.
  const std::uint64_t rowBytes = std::uint64_t{width} * samples;
  // Dividing first keeps the product below from overflowing: for 107811 bytes and length 33, a row
  // may have at most 3267 bytes. Zero length skips the division.
  if (length != 0 && rowBytes > tableSize / length) return CT_TABLE_UNUSABLE;
  const std::uint64_t bytes = rowBytes * length;
  if (bytes > tableSize) return CT_TABLE_UNUSABLE;
  if (bytes == 0) return CT_OK;
  if (!reader.ReadAt(stripOffset, table, static_cast<std::size_t>(bytes))) return CT_TABLE_UNUSABLE;
  return CT_OK;
}

}  // namespace ctkit::color
