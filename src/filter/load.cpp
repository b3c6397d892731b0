// fltLoad: reads a Scitex CT file and hands it to the host one line at a
// time, grey lines as they are, RGB lines as B, G, R, and CMYK lines
// converted to B, G, R by the colour engine.
#include <algorithm>
#include <cstdint>

#include "ctkit/filter.h"
#include "filter/cmyk_load.h"
#include "filter/ct_file.h"
#include "filter/ct_header.h"
#include "filter/entry_guard.h"
#include "filter/interleave.h"
#include "filter/layout.h"
#include "filter/load_rows.h"
#include "runtime/file_io.h"
#include "runtime/host_block.h"

namespace ctkit::filter {

namespace {

using runtime::HostPtr;

constexpr std::int32_t kOpenFlags = HOST_O_BINARY;
constexpr std::int32_t kOpenMode = HOST_S_IREAD;
// Pixel data is read in blocks of this size (or the whole data when smaller).
constexpr std::uint64_t kReadBlock = 256 * 1024;

struct LineBuffers {
  HostPtr<std::uint8_t> source;      // CMYK pixels for the colour engine
  HostPtr<std::uint8_t> row;         // what the row callback receives
  HostPtr<std::uint8_t> separation[4];
};

// Allocates the buffers in their order, zero-filled so that a short file
// never hands the host memory it did not write. Each holds at least one
// whole separation run with its pad byte.
bool AllocateBuffers(std::int32_t width, LineBuffers& buffers) {
  const auto w = static_cast<std::uint64_t>(width);
  const std::uint64_t runWithPad = w + 1;
  const std::uint64_t wide = RowBufferBytes(width);
  const std::uint64_t narrow = std::max<std::uint64_t>(2 * w, runWithPad);
  if (wide > SIZE_MAX) return false;
  buffers.source = runtime::HostAllocZeroedArray<std::uint8_t>(wide);
  if (!buffers.source) return false;
  buffers.row = runtime::HostAllocZeroedArray<std::uint8_t>(wide);
  if (!buffers.row) return false;
  for (HostPtr<std::uint8_t>& separation : buffers.separation) {
    separation = runtime::HostAllocZeroedArray<std::uint8_t>(narrow);
    if (!separation) return false;
  }
  return true;
}

std::int32_t Load(const FltLoadRecord& record) {
  HostBitmap& bitmap = *record.bitmap;
  OpenFile file(runtime::FileIoOpen(record.fileName, kOpenFlags, kOpenMode));
  if (!file.valid()) return FLT_CANNOT_OPEN;

  CtHeader header;
  if (std::int32_t status = ReadHeader(file.get(), kLoadRules, header); status != FLT_OK) return status;
  const std::int32_t w = header.pixelsPerLine;
  const std::int32_t h = header.lines;
  const bool grey = header.separations == 1;

  const CtLayout layout = MeasureFile(file.get(), header.separations, w, h);
  // A line larger than all the pixel data the file holds: the counts cannot
  // be right, and the buffers they ask for would be out of all proportion to
  // the file. With no line to read, the buffers need no room for one.
  if (layout.state == DataState::LineTooLarge) return FLT_SHORT_OR_MALFORMED;
  const std::int32_t bufferWidth = layout.lineFits ? w : 0;

  // The host's bitmap keeps its bytes per line, padded to whole 32-bit
  // words, in 32 bits: a row wider than that (an RGB line of 715,827,883
  // pixels) is one the host cannot be given, whatever the file holds.
  const std::int32_t bitsPerPixel = grey ? 8 : 24;
  if ((std::int64_t{w} * bitsPerPixel + 31) / 32 * 4 > INT32_MAX) return FLT_NO_MEMORY;
  if (!(bitmap.flags & HOST_BITMAP_READY)) {
    HostInitBitmap(&bitmap, bitmap.size, w, h, bitsPerPixel);
  }
  bitmap.rowOrder = 1;
  bitmap.colorOrder = 1;

  LineBuffers buffers;
  if (!AllocateBuffers(bufferWidth, buffers)) return FLT_NO_MEMORY;

  const bool cmyk = header.separations == 4;
  if (grey) HostPrepareGrayBitmap(&bitmap);

  runtime::FileIoSeek(file.get(), kHeaderSize, HOST_SEEK_SET);
  const auto run = static_cast<std::size_t>(layout.run);

  const auto blockSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(layout.dataBytes, 1, kReadBlock));
  HostPtr<std::uint8_t> block(static_cast<std::uint8_t*>(HostAlloc(blockSize)));
  if (!block) return FLT_NO_MEMORY;
  BufferedReader reader(file.get(), block.get(), blockSize);
  const InterleaveFn interleave = ChosenInterleave();

  std::uint8_t* row = buffers.row.get();
  std::uint8_t* s1 = buffers.separation[0].get();
  std::uint8_t* s2 = buffers.separation[1].get();
  std::uint8_t* s3 = buffers.separation[2].get();
  if (cmyk) {
    const CmykLineBuffers line{{s1, s2, s3, buffers.separation[3].get()}, buffers.source.get(), row};
    // The conversion is created there, with the first lines read meanwhile.
    const std::int32_t status = LoadCmyk(record, reader, line, w, h, run);
    file.Close();
    return status;
  }
  for (std::int32_t line = 0; line < h; ++line) {
    if (grey) {
      reader.Read(row, run);
    } else {
      reader.Read(s1, run);
      reader.Read(s2, run);
      reader.Read(s3, run);
      interleave(s1, s2, s3, row, static_cast<std::size_t>(w));
    }
    DeliverRow(record, row, line, h);
  }
  file.Close();
  return FLT_OK;
}

}  // namespace
}  // namespace ctkit::filter

extern "C" int32_t fltLoad(FltLoadRecord* record) noexcept {
  if (record == nullptr || record->bitmap == nullptr) return FLT_INVALID_ARGUMENT;
  return ctkit::filter::Guarded([&] { return ctkit::filter::Load(*record); });
}
