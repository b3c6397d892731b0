// Host bitmaps: geometry, optional storage, row access.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ctkit/host.h"

namespace {

bool SupportedDepth(int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

extern "C" {

// The caller sets flags and pixels beforehand: flags decides whether storage is allocated, and
// pixels must be null or a heap block, because a successful call frees it.
int32_t HostInitBitmap(HostBitmap* bitmap, int32_t sizeField, int32_t width, int32_t height,
                       int32_t bitsPerPixel) {
  if (bitmap == nullptr || sizeField < static_cast<int32_t>(sizeof(HostBitmap))) return 0;
  if (width < 0 || height < 0 || !SupportedDepth(bitsPerPixel)) return 0;
  // Lines are padded to whole 32-bit words.
  const int64_t bytesPerLine = (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
  // Five pixels of 24 bits are 120 bits, rounded up to 4 words or 16 bytes; the 64-bit sum cannot
  // wrap before this check.
  if (bytesPerLine > std::numeric_limits<int32_t>::max()) return 0;
  uint8_t* pixels = nullptr;
  if (bitmap->flags & HOST_BITMAP_WANT_STORAGE) {
    const auto total = static_cast<uint64_t>(bytesPerLine) * static_cast<uint64_t>(height);
    if (total > std::numeric_limits<size_t>::max() / 2) return 0;
    // An empty bitmap still gets one byte, so null here means only that allocation failed.
    pixels = static_cast<uint8_t*>(std::calloc(total == 0 ? 1 : total, 1));
    if (pixels == nullptr) return 0;
  }
  // The old pixels go only once nothing can fail any more, so a rejected call leaves the bitmap as
  // it was.
  std::free(bitmap->pixels);
  bitmap->pixels = pixels;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->bytesPerLine = static_cast<int32_t>(bytesPerLine);
  bitmap->flags |= HOST_BITMAP_READY;
  return 1;
}

void HostReleaseBitmap(HostBitmap* bitmap) {
  if (bitmap == nullptr) return;
  // Clearing the pointer makes a second release harmless; the geometry stays set.
  std::free(bitmap->pixels);
  bitmap->pixels = nullptr;
  bitmap->flags &= ~static_cast<uint32_t>(HOST_BITMAP_READY);
}

int32_t HostPrepareGrayBitmap(HostBitmap* bitmap) {
  if (bitmap == nullptr) return 0;
  bitmap->flags |= HOST_BITMAP_GRAY;
  bitmap->paletteEntries = 256;
  return 1;
}

uint8_t* HostBitmapRow(const HostBitmap* bitmap, int32_t row) {
  if (bitmap == nullptr || bitmap->pixels == nullptr || row < 0 || row >= bitmap->height) {
    return nullptr;
  }
  return bitmap->pixels + static_cast<size_t>(row) * static_cast<size_t>(bitmap->bytesPerLine);
}

int32_t HostGetBitmapRow(const HostBitmap* bitmap, void* buffer, int32_t row, int32_t byteCount) {
  if (bitmap == nullptr || buffer == nullptr || byteCount < 0 || row < 0 ||
      row >= bitmap->height) {
    return 0;
  }
  // A request longer than a line is cut to bytesPerLine, leaving the rest of the buffer untouched.
  const int32_t count = byteCount < bitmap->bytesPerLine ? byteCount : bitmap->bytesPerLine;
  if (const uint8_t* source = HostBitmapRow(bitmap, row)) {
    std::memcpy(buffer, source, static_cast<size_t>(count));
    return 1;
  }
  // Without stored pixels the row comes from the callback, whose result is passed on unchanged.
  if (bitmap->rowSource != nullptr) {
    return bitmap->rowSource(bitmap, buffer, row, count, bitmap->rowSourceUser);
  }
  return 0;
}

}  // extern "C"
