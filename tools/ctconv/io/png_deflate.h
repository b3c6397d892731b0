// PNG image data compressed in pieces that are deflated independently and
// joined into one zlib stream, the way parallel gzip does: each piece is a
// raw deflate stream primed with the 32 KiB of filtered bytes before it and
// ended on a byte boundary by a sync flush, the last one by the final
// block. The pieces depend only on the image, never on how many threads
// compress them, so the stream is the same for any number of threads.
#ifndef CTCONV_PNG_DEFLATE_H
#define CTCONV_PNG_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ctconv {

// Filtered bytes per piece (whole rows, at least one): large enough that
// the sync flushes and fresh code tables cost well under 1 % of the size.
constexpr std::size_t kPngPieceBytes = std::size_t{256} << 10;
constexpr std::size_t kDeflateWindow = 32768;
// zlib's level 6, as libpng's default; Z_FILTERED, as libpng for filtered rows.
constexpr int kPngLevel = 6;

// Filters one row of `bytes` bytes (pixels of `pixelBytes`) against the row
// above (null for the first row of the image) into out[0] (the filter
// type) and out[1..bytes]: of None, Sub, Up, Average and Paeth the one
// whose outputs, read as signed bytes, have the smallest sum of magnitudes,
// the first of equals.
void FilterPngRow(const std::uint8_t* above, const std::uint8_t* row, std::size_t bytes,
                  std::size_t pixelBytes, std::uint8_t* out);

// The rows a piece carries before its own: filtered again only to give the
// dictionary, plus one above them to filter the first against.
std::size_t PngContextRows(std::size_t rowBytes);

// The two bytes that open the zlib stream for kPngLevel.
void ZlibHeader(std::uint8_t header[2]);

// One piece: raw rows in, compressed bytes out.
struct PngPiece {
  // `leadRows` rows of the image above the piece's own `ownRows`, then those.
  // Rows are as the writer received them: B, G, R (swapped here) or grey.
  std::vector<std::uint8_t> raw;
  std::size_t leadRows = 0;
  std::size_t ownRows = 0;
  bool first = false;  // the piece starts the image
  bool last = false;   // the piece ends it
  // Results.
  std::vector<std::uint8_t> compressed;
  std::uint32_t adler = 1;     // of the piece's filtered bytes
  std::uint64_t ownBytes = 0;  // filtered bytes of the piece's own rows
  bool failed = false;
};

// Filters and deflates `piece`; rows have `width` pixels of `pixelBytes`
// (1 grey, 3 B, G, R). Sets piece.failed when memory or zlib fails. The
// filtered rows live in a buffer of the calling thread, reused from piece to
// piece.
void CompressPngPiece(PngPiece& piece, std::size_t width, std::size_t pixelBytes);

}  // namespace ctconv

#endif
