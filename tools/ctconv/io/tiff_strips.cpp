/*
 * Compresses a batch of rows by letting libtiff write them as a small TIFF into a MemoryFile, then
 * records where each strip landed. libtiff reaches the memory through the callbacks, which receive
 * the MemoryFile as their handle. The file lives on the stack of EncodeTiffStrips and borrows the
 * batch's buffer for the length of the call, so calls on different batches share no state here.
 */
#include "io/tiff_strips.h"


#include <algorithm>
#include <cstring>
#include <new>

#include "io/samples.h"
#include "io/tiff_library.h"

namespace ctconv {
namespace {

// A growing file in memory for libtiff's client interface.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  // May lie beyond the end of bytes after a seek; the next write fills the gap with zeros.
  std::uint64_t position = 0;
};

tmsize_t ReadMemory(thandle_t, void*, tmsize_t) { return 0; }

// Overwrites in place and grows only past the end: 100 bytes at position 8 of an 8-byte file make
// it 108 bytes long.
tmsize_t WriteMemory(thandle_t handle, void* data, tmsize_t size) {
  auto& file = *static_cast<MemoryFile*>(handle);
  if (size < 0) return -1;
  const auto count = static_cast<std::uint64_t>(size);
  try {
    if (file.position + count > file.bytes.size()) {
      file.bytes.resize(static_cast<std::size_t>(file.position + count));
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(file.bytes.data() + file.position, data, static_cast<std::size_t>(count));
  file.position += count;
  return size;
}

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  auto& file = *static_cast<MemoryFile*>(handle);
  // Stays 0 for SEEK_SET. The offset is unsigned, so a negative one wraps round and the sum still
  // comes out right.
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file.position;
  if (whence == SEEK_END) base = file.bytes.size();
  file.position = base + offset;
  return file.position;
}

int CloseMemory(thandle_t) { return 0; }
toff_t SizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// 0 says that the file can't be mapped.
int MapMemory(thandle_t, void**, toff_t*) { return 0; }
void UnmapMemory(thandle_t, void*, toff_t) {}

}  // namespace

void EncodeTiffStrips(const TiffStripLayout& layout, TiffStripBatch& batch) {
  batch.message.clear();
  batch.offsets.clear();
  batch.counts.clear();
  const std::size_t rowBytes = static_cast<std::size_t>(layout.width) * layout.samples;
  if (batch.bgr) {
    // Swaps in place while bgr stays set, so encoding the same rows again would swap them back.
    for (std::uint32_t r = 0; r < batch.rowCount; ++r) {
      std::uint8_t* row = batch.rows.data() + r * rowBytes;
      SwapRedBlue(row, row, layout.width);
    }
  }
  MemoryFile file;
  file.bytes = std::move(batch.encoded);  // reuses the last batch's memory
  file.bytes.clear();
  TIFF* tif = tiff::ClientOpen("memory", "w", &file, ReadMemory, WriteMemory, SeekMemory,
                             CloseMemory, SizeOfMemory, MapMemory, UnmapMemory);
  if (tif == nullptr) {
    batch.message = "cannot encode strips";
    return;
  }
  const bool grey = layout.samples == 1;
  // Compression goes before the predictor, a tag libtiff knows only once the LZW codec is chosen.
  bool ok = tiff::SetField(tif, TIFFTAG_IMAGEWIDTH, layout.width) &&
            tiff::SetField(tif, TIFFTAG_IMAGELENGTH, batch.rowCount) &&
            tiff::SetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
            tiff::SetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples) &&
            tiff::SetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
            tiff::SetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            tiff::SetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
            tiff::SetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
            tiff::SetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
  // Rounds up: 10 rows at 4 per strip give (10 + 3) / 4 = 3 strips, the last of 2 rows.
  // rowsPerStrip must not be 0.
  const std::uint32_t strips = (batch.rowCount + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
  for (std::uint32_t s = 0; ok && s < strips; ++s) {
    const std::uint32_t first = s * layout.rowsPerStrip;
    const std::uint32_t count = std::min(layout.rowsPerStrip, batch.rowCount - first);
    ok = tiff::WriteEncodedStrip(tif, s, batch.rows.data() + first * rowBytes,
                               static_cast<tmsize_t>(count * rowBytes)) >= 0;
  }
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  // The arrays belong to libtiff and go away with Cleanup, so they are copied before it.
  ok = ok && tiff::GetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
       tiff::GetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1;
  try {
    for (std::uint32_t s = 0; ok && s < strips; ++s) {
      if (offsets[s] + counts[s] > file.bytes.size()) {
        ok = false;
        break;
      }
      batch.offsets.push_back(static_cast<std::size_t>(offsets[s]));
      batch.counts.push_back(static_cast<std::size_t>(counts[s]));
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  tiff::Cleanup(tif);  // the directory is not needed
  // Handed back after a failure too, so the memory can be reused; only an empty message makes the
  // contents valid.
  batch.encoded = std::move(file.bytes);
  if (!ok) batch.message = "cannot encode strips";
}

}  // namespace ctconv
