// fltSave: writes the host's 24-bit bitmap as a three-separation file. The
// host prepares the bitmap (and the row buffer) in its pre-save callback and
// undoes that in its post-save callback, which every return after the
// preparation calls.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "ctkit/filter.h"
#include "filter/ct_file.h"
#include "filter/ct_header.h"
#include "filter/entry_guard.h"
#include "runtime/file_io.h"
#include "runtime/host_block.h"

namespace ctkit::filter {
namespace {

using runtime::HostPtr;

constexpr std::int32_t kCreateFlags = HOST_O_BINARY | HOST_O_TRUNC | HOST_O_CREAT | HOST_O_RDWR;
constexpr std::int32_t kCreateMode = HOST_S_IWRITE;
constexpr std::size_t kPixelBytes = 3;  // B, G, R in the bitmap; one byte per separation in the file
// Each separation buffer has room for two bytes per pixel.
constexpr std::size_t kSeparationBufferPerPixel = 2;

// The three values the call owns and hands to the callbacks by address.
struct SaveState {
  intptr_t first = 0;
  void* rowBuffer = nullptr;
  intptr_t third = 0;
};

// One B, G, R row becomes the R, G and B separation runs, in the row buffer.
void SeparateRow(std::uint8_t* row, std::uint8_t* s1, std::uint8_t* s2, std::uint8_t* s3,
                 std::size_t width) {
  for (std::size_t k = 0; k < width; ++k) {
    s1[k] = row[3 * k];
    s2[k] = row[3 * k + 1];
    s3[k] = row[3 * k + 2];
  }
  std::memcpy(row, s3, width);
  std::memcpy(row + width, s2, width);
  std::memcpy(row + 2 * width, s1, width);
}

std::int32_t WriteFile(const FltSaveRecord& record, SaveState& state) {
  HostBitmap& bitmap = *record.bitmap;
  if (bitmap.bitsPerPixel != 24) return FLT_NOT_24_BITS;
  if (state.rowBuffer == nullptr) return FLT_INVALID_ARGUMENT;

  OpenFile file(runtime::FileIoOpen(record.fileName, kCreateFlags, kCreateMode));
  if (!file.valid()) return FLT_CANNOT_CREATE;
  // A write that does not complete fails the save rather than leave a
  // truncated file behind a success.
  const std::array<std::uint8_t, kHeaderSize> header =
      SavedHeader(record.fileName, bitmap.height, bitmap.width);
  if (!SeekTo(file.get(), 0) || !WriteExact(file.get(), header.data(), header.size())) {
    return FLT_CANNOT_CREATE;
  }

  if (bitmap.width < 0) return FLT_NO_MEMORY;
  const auto w = static_cast<std::size_t>(bitmap.width);
  if (w > SIZE_MAX / kPixelBytes) return FLT_NO_MEMORY;
  const std::size_t separationBytes = kSeparationBufferPerPixel * w;
  HostPtr<std::uint8_t> s1(static_cast<std::uint8_t*>(HostAlloc(separationBytes)));
  if (!s1) return FLT_NO_MEMORY;
  HostPtr<std::uint8_t> s2(static_cast<std::uint8_t*>(HostAlloc(separationBytes)));
  if (!s2) return FLT_NO_MEMORY;
  HostPtr<std::uint8_t> s3(static_cast<std::uint8_t*>(HostAlloc(separationBytes)));
  if (!s3) return FLT_NO_MEMORY;

  if (!SeekTo(file.get(), kHeaderSize)) return FLT_CANNOT_CREATE;
  auto* row = static_cast<std::uint8_t*>(state.rowBuffer);
  const bool topDown = bitmap.rowOrder == 1;
  for (std::int32_t i = 0; i < bitmap.height; ++i) {
    const std::int32_t r = topDown ? i : bitmap.height - 1 - i;
    HostGetBitmapRow(&bitmap, row, r, bitmap.bytesPerLine);
    SeparateRow(row, s1.get(), s2.get(), s3.get(), w);
    if (!WriteExact(file.get(), row, kPixelBytes * w)) return FLT_CANNOT_CREATE;
  }
  file.Close();
  return FLT_OK;
}

std::int32_t Save(FltSaveRecord& record) {
  SaveState state;
  std::int32_t status = FLT_INVALID_ARGUMENT;
  if (record.preSave != nullptr) {
    status = record.preSave(record.bitmap, &state.first, record.preparation, &record.hostBlock,
                            &state.rowBuffer, 1, record.preparation2, record.preparation3,
                            &state.third);
  }
  // The post-save callback follows whatever happens while writing.
  if (status >= 1) status = Guarded([&] { return WriteFile(record, state); });
  if (record.postSave != nullptr) {
    record.postSave(record.bitmap, &state.first, &record.hostBlock, &state.rowBuffer,
                    &state.third);
  }
  return status;
}

}  // namespace
}  // namespace ctkit::filter

extern "C" int32_t fltSave(FltSaveRecord* record) noexcept {
  if (record == nullptr || record->bitmap == nullptr) return FLT_INVALID_ARGUMENT;
  return ctkit::filter::Save(*record);
}
