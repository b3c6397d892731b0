/*
 * Filters and compresses one piece of a PNG image independently of the others, so that pieces can
 * be worked on side by side and joined into a single zlib stream. CompressPngPiece converts and
 * filters the rows, including lead rows that repeat the end of the preceding data, then deflates
 * only its own rows with the filtered lead rows as dictionary. It produces raw deflate data and an
 * Adler-32 of its own bytes; ZlibHeader supplies the two bytes that open the stream.
 */
#include "io/png_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "io/samples.h"

namespace ctconv {
namespace {

// Reads the byte as a signed difference and gives its distance from zero: 255 counts as 1, 128 as
// 128.
inline std::uint32_t Magnitude(std::uint8_t value) { return value < 128 ? value : 256u - value; }

// Picks the neighbour closest to left + above - aboveLeft. For 10, 20 and 12 the estimate is 18,
// the distances are 8, 2 and 6, and above wins. Ties must go to left, then above, because a PNG
// decoder repeats the same choice.
inline std::uint8_t Paeth(int left, int above, int aboveLeft) {
  const int estimate = left + above - aboveLeft;
  const int toLeft = std::abs(estimate - left);
  const int toAbove = std::abs(estimate - above);
  const int toAboveLeft = std::abs(estimate - aboveLeft);
  if (toLeft <= toAbove && toLeft <= toAboveLeft) return static_cast<std::uint8_t>(left);
  if (toAbove <= toAboveLeft) return static_cast<std::uint8_t>(above);
  return static_cast<std::uint8_t>(aboveLeft);
}

// Byte i of the row filtered by `type`.
inline std::uint8_t Filtered(int type, const std::uint8_t* above, const std::uint8_t* row,
                             std::size_t i, std::size_t pixelBytes) {
  const int x = row[i];
  // Neighbours outside the image count as zero, as PNG requires; left means the same byte of the
  // previous pixel, not the previous byte.
  const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
  const int up = above != nullptr ? above[i] : 0;
  const int upLeft = above != nullptr && i >= pixelBytes ? above[i - pixelBytes] : 0;
  switch (type) {
    case 1:
      return static_cast<std::uint8_t>(x - left);
    case 2:
      return static_cast<std::uint8_t>(x - up);
    case 3:
      return static_cast<std::uint8_t>(x - ((left + up) >> 1));
    case 4:
      return static_cast<std::uint8_t>(x - Paeth(left, up, upLeft));
    default:
      return static_cast<std::uint8_t>(x);
  }
}

}  // namespace

void FilterPngRow(const std::uint8_t* above, const std::uint8_t* row, std::size_t bytes,
                  std::size_t pixelBytes, std::uint8_t* out) {
  // The filter with the smallest sum of magnitudes is chosen, as small differences tend to
  // compress better. On a tie the lower type stays.
  std::uint64_t sums[5] = {};
  for (std::size_t i = 0; i < bytes; ++i) {
    for (int type = 0; type < 5; ++type) {
      sums[type] += Magnitude(Filtered(type, above, row, i, pixelBytes));
    }
  }
  int best = 0;
  for (int type = 1; type < 5; ++type) {
    if (sums[type] < sums[best]) best = type;
  }
  // The type byte precedes the row, so out needs room for bytes + 1.
  out[0] = static_cast<std::uint8_t>(best);
  for (std::size_t i = 0; i < bytes; ++i) out[1 + i] = Filtered(best, above, row, i, pixelBytes);
}

std::size_t PngContextRows(std::size_t rowBytes) {
  const std::size_t filteredRow = rowBytes + 1;
  // Rounds up to the rows that fill the window, plus one that serves only as the row above. With a
  // 32768-byte window and 3000-byte rows, 11 filtered rows of 3001 bytes cover it, and the result
  // is 12.
  return (kDeflateWindow + filteredRow - 1) / filteredRow + 1;
}

void ZlibHeader(std::uint8_t header[2]) {
  // Deflate with a 32 KiB window; level 6 is zlib's "default" level class.
  unsigned value = (0x78u << 8) | (2u << 6);
  // The header read as a 16-bit number must be a multiple of 31: 0x7880 leaves 3, so 28 is added
  // and the bytes become 0x78 0x9C.
  value += 31 - value % 31;
  header[0] = static_cast<std::uint8_t>(value >> 8);
  header[1] = static_cast<std::uint8_t>(value);
}

void CompressPngPiece(PngPiece& piece, std::size_t width, std::size_t pixelBytes) {
  thread_local std::vector<std::uint8_t> filtered;
  // Set first and cleared only at the very end, so every early return reports failure.
  piece.failed = true;
  piece.compressed.clear();
  const std::size_t rowBytes = width * pixelBytes;
  const std::size_t rows = piece.leadRows + piece.ownRows;
  // The row above the first lead row is only an "above" row, never filtered.
  const std::size_t skipped = piece.first ? 0 : 1;
  try {
    // Two row buffers take turns as current and above, so the filters compare rows that are both
    // already in output byte order.
    std::vector<std::uint8_t> rgb(2 * rowBytes);
    filtered.resize((rows - skipped) * (rowBytes + 1));
    std::uint8_t* above = nullptr;
    std::uint8_t* current = rgb.data();
    for (std::size_t r = 0; r < rows; ++r) {
      const std::uint8_t* source = piece.raw.data() + r * rowBytes;
      if (pixelBytes == 3) {
        SwapRedBlue(source, current, width);
      } else {
        std::memcpy(current, source, rowBytes);
      }
      if (r >= skipped) {
        FilterPngRow(above, current, rowBytes, pixelBytes,
                     filtered.data() + (r - skipped) * (rowBytes + 1));
      }
      above = current;
      current = current == rgb.data() ? rgb.data() + rowBytes : rgb.data();
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  // Every piece but the first needs at least one lead row, or this subtraction would wrap.
  const std::size_t leadBytes = (piece.leadRows - skipped) * (rowBytes + 1);
  const std::uint8_t* own = filtered.data() + leadBytes;
  piece.ownBytes = piece.ownRows * (rowBytes + 1);
  piece.adler = static_cast<std::uint32_t>(adler32_z(1, own, piece.ownBytes));

  z_stream stream{};
  // Negative window bits select raw deflate without header or trailer, so that pieces can follow
  // one another in one stream.
  if (deflateInit2(&stream, kPngLevel, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return;
  bool ok = true;
  if (leadBytes > 0) {
    const std::size_t dictionary = std::min(leadBytes, kDeflateWindow);
    // The dictionary is the filtered data directly before the own rows, up to one window, so
    // matches can reach back across the piece boundary.
    ok = deflateSetDictionary(&stream, own - dictionary, static_cast<uInt>(dictionary)) == Z_OK;
  }
  // A sync flush ends on a byte boundary without a final block, so another piece can follow; only
  // the last piece closes the stream.
  const int finalFlush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
  constexpr std::size_t kMaxStep = std::size_t{1} << 30;  // zlib counts in 32 bits
  std::size_t fed = 0;
  std::size_t produced = 0;
  try {
    piece.compressed.resize(
        static_cast<std::size_t>(deflateBound(&stream, static_cast<uLong>(std::min(piece.ownBytes, std::uint64_t{kMaxStep})))) + 64);
    while (ok) {
      if (stream.avail_in == 0 && fed < piece.ownBytes) {
        const std::size_t step = std::min<std::size_t>(kMaxStep, piece.ownBytes - fed);
        stream.next_in = const_cast<Bytef*>(own + fed);
        stream.avail_in = static_cast<uInt>(step);
        fed += step;
      }
      // The first size is only an estimate, covering at most one input step; a full buffer
      // doubles.
      if (produced == piece.compressed.size()) piece.compressed.resize(piece.compressed.size() * 2);
      const std::size_t room = std::min(kMaxStep, piece.compressed.size() - produced);
      stream.next_out = piece.compressed.data() + produced;
      stream.avail_out = static_cast<uInt>(room);
      const bool allFed = fed == piece.ownBytes && stream.avail_in == 0;
      const int result = deflate(&stream, allFed ? finalFlush : Z_NO_FLUSH);
      produced += room - stream.avail_out;
      // Z_BUF_ERROR is not fatal: it can come from a repeated flush that has nothing left to
      // write.
      if (result == Z_STREAM_ERROR) ok = false;
      if (allFed && finalFlush == Z_FINISH && result == Z_STREAM_END) break;
      // Room left over means the flush is complete; a completely filled buffer may hide more
      // output, so deflate is called again.
      if (allFed && finalFlush == Z_SYNC_FLUSH && stream.avail_out != 0) break;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  deflateEnd(&stream);
  // Rows too wide for a piece of the usual size leave no large buffer behind.
  if (filtered.capacity() > 4 * kPngPieceBytes) std::vector<std::uint8_t>().swap(filtered);
  if (!ok) return;
  piece.compressed.resize(produced);
  piece.failed = false;
}

}  // namespace ctconv
