// fltLoadSeparations and fltSaveSeparations: lines with their separations as
// they are, beside the three entry points. Rows are interleaved (grey; R, G,
// B; C, M, Y, K as ink amounts); the file holds each line's separations one
// run after the other, CMYK as 255 minus the ink amount.
#include "ctkit/separations.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "filter/ct_file.h"
#include "filter/ct_header.h"
#include "filter/entry_guard.h"
#include "filter/layout.h"
#include "filter/size_field.h"
#include "runtime/file_io.h"
#include "runtime/host_block.h"

namespace ctkit::filter {
namespace {

using runtime::HostPtr;

constexpr std::int32_t kOpenFlags = HOST_O_BINARY;
constexpr std::int32_t kOpenMode = HOST_S_IREAD;
constexpr std::int32_t kCreateFlags = HOST_O_BINARY | HOST_O_TRUNC | HOST_O_CREAT | HOST_O_RDWR;
constexpr std::int32_t kCreateMode = HOST_S_IWRITE;
// Pixel data is read in blocks of this size (or the whole data when smaller).
constexpr std::uint64_t kReadBlock = 256 * 1024;
constexpr std::uint8_t kUnitsInches = 1;

bool IsSeparationCount(std::int32_t separations) {
  return separations == 1 || separations == 3 || separations == 4;
}

// Stored byte and delivered sample are each other's complement for CMYK.
std::uint8_t Sample(std::uint8_t byte, bool cmyk) {
  return cmyk ? static_cast<std::uint8_t>(255 - byte) : byte;
}

// A line read as `separations` runs of `run` bytes (the first `width` of
// each are pixels) becomes an interleaved row.
void InterleaveLine(const std::uint8_t* line, std::size_t run, std::size_t width, int separations,
                    std::uint8_t* row) {
  const bool cmyk = separations == 4;
  for (int c = 0; c < separations; ++c) {
    const std::uint8_t* in = line + static_cast<std::size_t>(c) * run;
    std::uint8_t* out = row + c;
    for (std::size_t k = 0; k < width; ++k) out[k * static_cast<std::size_t>(separations)] = Sample(in[k], cmyk);
  }
}

// An interleaved row becomes the line's runs of `run` bytes, one after the
// other (a run longer than the width ends in the line's zero pad byte).
void SeparateRow(const std::uint8_t* row, std::size_t width, std::size_t run, int separations,
                 std::uint8_t* line) {
  const bool cmyk = separations == 4;
  for (int c = 0; c < separations; ++c) {
    const std::uint8_t* in = row + c;
    std::uint8_t* out = line + static_cast<std::size_t>(c) * run;
    for (std::size_t k = 0; k < width; ++k) out[k] = Sample(in[k * static_cast<std::size_t>(separations)], cmyk);
  }
}

std::int32_t LoadSeparations(FltSeparationLoadRecord& record) {
  OpenFile file(runtime::FileIoOpen(record.fileName, kOpenFlags, kOpenMode));
  if (!file.valid()) return FLT_CANNOT_OPEN;

  // The same acceptance as fltLoad.
  const HeaderBytes bytes(file.get());
  CtHeader header;
  if (std::int32_t status = CheckHeader(bytes, kLoadRules, header); status != FLT_OK) return status;
  const std::int32_t w = header.pixelsPerLine;
  const std::int32_t h = header.lines;
  const int separations = header.separations;
  record.width = w;
  record.height = h;
  record.separations = separations;
  // The resolution when fltInfo accepts the header; zeros otherwise.
  CtHeader described;
  Resolution resolution;
  if (CheckInfo(bytes, described, resolution) != FLT_OK) resolution = {};
  record.xResolution = resolution.x;
  record.yResolution = resolution.y;

  const CtLayout layout = MeasureFile(file.get(), separations, w, h);
  // As fltLoad: a line larger than all the pixel data cannot be right.
  if (layout.state == DataState::LineTooLarge) return FLT_SHORT_OR_MALFORMED;
  if (record.rowCallback == nullptr || h == 0) return FLT_OK;

  const std::size_t width = static_cast<std::size_t>(w);
  const std::size_t runs = static_cast<std::size_t>(separations);
  // run × 4 stays below 2^34; on 32-bit builds it must also fit size_t.
  if (layout.run > SIZE_MAX / runs) return FLT_NO_MEMORY;
  const auto run = static_cast<std::size_t>(layout.run);
  const std::size_t lineLength = run * runs;
  HostPtr<std::uint8_t> line = runtime::HostAllocZeroedArray<std::uint8_t>(std::max<std::size_t>(lineLength, 1));
  if (!line) return FLT_NO_MEMORY;
  HostPtr<std::uint8_t> row = runtime::HostAllocZeroedArray<std::uint8_t>(std::max<std::size_t>(width * runs, 1));
  if (!row) return FLT_NO_MEMORY;
  const auto blockSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(layout.dataBytes, 1, kReadBlock));
  HostPtr<std::uint8_t> block(static_cast<std::uint8_t*>(HostAlloc(blockSize)));
  if (!block) return FLT_NO_MEMORY;

  if (!SeekTo(file.get(), kHeaderSize)) return FLT_SHORT_OR_MALFORMED;
  BufferedReader reader(file.get(), block.get(), blockSize);
  const bool fillMissing = (record.flags & FLT_SEPARATIONS_FILL_MISSING) != 0;
  for (std::int32_t i = 0; i < h; ++i) {
    const std::size_t got = reader.Read(line.get(), lineLength);
    // The last run's pad byte may be missing; its pixels may not.
    if (got < lineLength - (run - width)) {
      if (!fillMissing) return FLT_SHORT_OR_MALFORMED;
      std::memset(line.get() + got, 0, lineLength - got);
    }
    InterleaveLine(line.get(), run, width, separations, row.get());
    if (const std::int32_t status = record.rowCallback(record.context, row.get(), i); status < 1) return status;
  }
  file.Close();
  return FLT_OK;
}

// The header for `record`: fltSave's layout with the record's separations,
// and the physical size in inches that gives back its resolution.
std::optional<std::array<std::uint8_t, kHeaderSize>> HeaderFor(const FltSeparationSaveRecord& record) {
  const char* name = record.headerName != nullptr ? record.headerName : record.fileName;
  std::array<std::uint8_t, kHeaderSize> header = SavedHeader(name, record.height, record.width);
  header[kSeparationsOffset] = static_cast<std::uint8_t>(record.separations);
  // One mask bit per separation.
  header[kMaskOffset + 1] = static_cast<std::uint8_t>((1u << record.separations) - 1);
  if (record.xResolution == 0 && record.yResolution == 0) return header;  // fltSave's fixed size
  const std::optional<SizeField> height = SizeFieldFor(record.height, record.yResolution);
  const std::optional<SizeField> width = SizeFieldFor(record.width, record.xResolution);
  if (!height || !width) return std::nullopt;
  header[kUnitsOffset] = kUnitsInches;
  std::memcpy(header.data() + kHeightUnitsOffset, height->data(), height->size());
  std::memcpy(header.data() + kWidthUnitsOffset, width->data(), width->size());
  return header;
}

std::int32_t SaveSeparations(const FltSeparationSaveRecord& record) {
  if (record.width < 0 || record.height < 0 || !IsSeparationCount(record.separations) ||
      (record.flags & ~FLT_SEPARATIONS_PAD_ODD_WIDTHS) != 0) {
    return FLT_INVALID_ARGUMENT;
  }
  const std::optional<std::array<std::uint8_t, kHeaderSize>> header = HeaderFor(record);
  if (!header) return FLT_INVALID_ARGUMENT;
  const auto width = static_cast<std::size_t>(record.width);
  const auto separations = static_cast<std::size_t>(record.separations);
  const bool pad = (record.flags & FLT_SEPARATIONS_PAD_ODD_WIDTHS) != 0 && width % 2 == 1;
  // Below 2^31 pixels: the run with its pad byte cannot wrap.
  const std::size_t run = width + (pad ? 1 : 0);
  if (run > SIZE_MAX / separations) return FLT_NO_MEMORY;
  const std::size_t rowLength = width * separations;
  const std::size_t lineLength = run * separations;
  HostPtr<std::uint8_t> row = runtime::HostAllocZeroedArray<std::uint8_t>(std::max<std::size_t>(rowLength, 1));
  if (!row) return FLT_NO_MEMORY;
  // Zero-filled once: the pad bytes stay zero.
  HostPtr<std::uint8_t> line = runtime::HostAllocZeroedArray<std::uint8_t>(std::max<std::size_t>(lineLength, 1));
  if (!line) return FLT_NO_MEMORY;

  OpenFile file(runtime::FileIoOpen(record.fileName, kCreateFlags, kCreateMode));
  if (!file.valid()) return FLT_CANNOT_CREATE;
  if (!SeekTo(file.get(), 0) || !WriteExact(file.get(), header->data(), header->size())) {
    return FLT_CANNOT_CREATE;
  }
  for (std::int32_t i = 0; i < record.height; ++i) {
    // A callback that leaves bytes unwritten gives zeros, never the last row.
    std::memset(row.get(), 0, rowLength);
    if (const std::int32_t status = record.rowCallback(record.context, row.get(), i); status < 1) return status;
    SeparateRow(row.get(), width, run, record.separations, line.get());
    if (!WriteExact(file.get(), line.get(), lineLength)) return FLT_CANNOT_CREATE;
  }
  file.Close();
  return FLT_OK;
}

}  // namespace
}  // namespace ctkit::filter

extern "C" int32_t fltLoadSeparations(FltSeparationLoadRecord* record) noexcept {
  if (record == nullptr || record->fileName == nullptr) return FLT_INVALID_ARGUMENT;
  return ctkit::filter::Guarded([&] { return ctkit::filter::LoadSeparations(*record); });
}

extern "C" int32_t fltSaveSeparations(const FltSeparationSaveRecord* record) noexcept {
  if (record == nullptr || record->fileName == nullptr || record->rowCallback == nullptr) {
    return FLT_INVALID_ARGUMENT;
  }
  return ctkit::filter::Guarded([&] { return ctkit::filter::SaveSeparations(*record); });
}
