// TIFF strips encoded away from the output file, so that workers can
// compress them side by side while the file takes them in order as raw
// strips. Each batch of strips is encoded by libtiff itself into a TIFF held
// in memory with the output's layout, so every strip has exactly the bytes
// libtiff would have written into the file.
#ifndef CTCONV_TIFF_STRIPS_H
#define CTCONV_TIFF_STRIPS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ctconv {

// 8-bit samples, interleaved; LZW with horizontal prediction.
struct TiffStripLayout {
  std::uint32_t width = 0;
  std::uint16_t samples = 3;  // 1 grey, 3 R, G, B
  std::uint32_t rowsPerStrip = 1;
};

// A batch of whole strips (the last of the image may be short).
struct TiffStripBatch {
  std::vector<std::uint8_t> rows;  // rowCount rows as the writer received them
  std::uint32_t rowCount = 0;
  bool bgr = false;  // rows are B, G, R: swapped to R, G, B first
  // Results: strip k is `counts[k]` bytes of `encoded` from `offsets[k]`.
  std::vector<std::uint8_t> encoded;
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> counts;
  std::string message;  // why encoding failed; empty when it did not
};

// Encodes `batch` (and changes its rows). Safe to run on several threads at
// once, each on its own batch.
void EncodeTiffStrips(const TiffStripLayout& layout, TiffStripBatch& batch);

}  // namespace ctconv

#endif
