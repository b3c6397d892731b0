// Packed 4:2:2 (YUY2, UYVY), packed 4:1:1 (Y41P) and planar YVU9 kernels.
#include "color/kernels/kernels.h"
#include "color/kernels/pixel.h"
#include "color/kernels/yuv_fast.h"
#include "color/kernels/yuv_formula.h"
#include "platform/platform.h"

namespace ctkit::color {
namespace {

// Widened before multiplying, since 3 * width would overflow 32 bits from a width of 715,827,883
// on.
std::int64_t Row3(std::int32_t width) { return 3 * static_cast<std::int64_t>(width); }

// Byte positions of Y0, U, Y1, V within a 4:2:2 pixel pair.
struct PairLayout {
  // The row loops take these positions as data, so one encoder and one decoder serve both byte
  // orders.
  int y0, u, y1, v;
};
constexpr PairLayout kYuy2{0, 1, 2, 3};
// The bytes run U, Y0, V, Y1, so Y0 is at 1, U at 0, Y1 at 3 and V at 2.
constexpr PairLayout kUyvy{1, 0, 3, 2};

// Converts whole pairs only: with an odd width the condition x + 1 < width leaves the last pixel
// out, and its output bytes are not written.
void HubTo422Row(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb,
                 const PairLayout& o) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x + 1 < width; x += 2, s += 6, d += 4) {
    const Yuv3 p0 = HubPixelToVideoYuv(s, h);
    const Yuv3 p1 = HubPixelToVideoYuv(s + 3, h);
    d[o.y0] = p0.y;
    d[o.y1] = p1.y;
    // The mean rounds down: U values 100 and 103 give 203 >> 1 = 101. The sum is formed in int, so
    // it cannot wrap at 255.
    d[o.u] = static_cast<std::uint8_t>((p0.u + p1.u) >> 1);
    d[o.v] = static_cast<std::uint8_t>((p0.v + p1.v) >> 1);
  }
}

// Each step reads 4 bytes and writes 6 even if only one pixel is left, so the width must be even;
// From422ToHub makes sure of that before any row runs.
void From422ToHubRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb,
                     const PairLayout& o) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; x += 2, s += 4, d += 6) {
    YuvPixelToHub(s[o.y0], s[o.u], s[o.v], d, h);
    YuvPixelToHub(s[o.y1], s[o.u], s[o.v], d + 3, h);
  }
}

// An odd width is not refused: the whole pairs of every row are converted first and the status
// then reports the dropped pixel. A failure from RunRows takes precedence over that status.
Status HubTo422(CTKIT_KERNEL_ARGS, std::int32_t hubRgb, YuvEncodeFn rowFn) {
  const Status status =
      RunRows(source, Row3(width), sourceAlignment, destination, 2 * static_cast<std::int64_t>(width),
              destinationAlignment, width, rows,
              [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(s, d, width, hubRgb); });
  if (status != CT_OK) return status;
  return width % 2 == 0 ? CT_OK : CT_YUV_WIDTH_NOT_MULTIPLE;
}

Status From422ToHub(CTKIT_KERNEL_ARGS, std::int32_t hubRgb, YuvDecodeFn rowFn) {
  // Unlike the encoder, the decoder stops before touching any buffer, because its rows would write
  // past an odd width.
  if (width % 2 != 0) return CT_YUV_DECODER_REFUSED;
  return RunRows(source, 2 * static_cast<std::int64_t>(width), sourceAlignment, destination,
                 Row3(width), destinationAlignment, width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(s, d, width, hubRgb); });
}

// Y41P: U0, Y0, V0, Y1, U4, Y2, V4, Y3, Y4, Y5, Y6, Y7.
constexpr int kY41pY[8] = {1, 3, 5, 7, 8, 9, 10, 11};
// Indexed by i / 4: pixels 0 to 3 of a group share the first sample and pixels 4 to 7 the second.
constexpr int kY41pU[2] = {0, 4};
constexpr int kY41pV[2] = {2, 6};
// Multiplying before dividing keeps the bytes of a partial group in the row size: a width of 12
// gives 144 / 8 = 18 bytes, though the encoder fills only the first 12.
std::int64_t Y41pRow(std::int32_t width) { return 12 * static_cast<std::int64_t>(width) / 8; }

// Size of a YVU9 buffer: width × rows × 9 / 8, rounded up; false when it
// does not fit the address space.
bool Yvu9Extent(std::int32_t width, std::int32_t rows, std::size_t& extent) {
  if (width < 0 || rows < 0) return false;
  // Adding 7 rounds up to whole bytes: 5 × 5 gives (225 + 7) / 8 = 29, where plain division would
  // give 28.
  const std::int64_t bytes = (static_cast<std::int64_t>(width) * rows * 9 + 7) / 8;
  if (static_cast<std::uint64_t>(bytes) > SIZE_MAX) return false;
  extent = static_cast<std::size_t>(bytes);
  return true;
}

}  // namespace

// The scalar rows have external linkage because the vector rows call them for the pixels left at
// the end of a row.
void RgbToYuy2Row(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  HubTo422Row(s, d, width, hubRgb, kYuy2);
}
void RgbToUyvyRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  HubTo422Row(s, d, width, hubRgb, kUyvy);
}
void Yuy2ToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  From422ToHubRow(s, d, width, hubRgb, kYuy2);
}
void UyvyToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  From422ToHubRow(s, d, width, hubRgb, kUyvy);
}

// A trailing group of fewer than 8 pixels writes nothing, neither luma nor chroma.
void RgbToY41pRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x + 7 < width; x += 8, s += 24, d += 12) {
    int usum[2] = {0, 0}, vsum[2] = {0, 0};
    for (int i = 0; i < 8; ++i) {
      const Yuv3 p = HubPixelToVideoYuv(s + 3 * i, h);
      d[kY41pY[i]] = p.y;
      usum[i / 4] += p.u;
      vsum[i / 4] += p.v;
    }
    for (int half = 0; half < 2; ++half) {
      // Each half averages four samples, rounding down: 130 + 131 + 131 + 131 = 523, and 523 >> 2
      // = 130.
      d[kY41pU[half]] = static_cast<std::uint8_t>(usum[half] >> 2);
      d[kY41pV[half]] = static_cast<std::uint8_t>(vsum[half] >> 2);
    }
  }
}

// Each step writes 24 bytes whatever is left of the width, so the width must be a multiple of 8,
// which Y41pToRgb checks first.
void Y41pToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; x += 8, s += 12, d += 24) {
    for (int i = 0; i < 8; ++i) {
      YuvPixelToHub(s[kY41pY[i]], s[kY41pU[i / 4]], s[kY41pV[i / 4]], d + 3 * i, h);
    }
  }
}

// Hands back chroma sums over four pixels, not means, because the band code weighs them
// differently for the first row and for the later ones. Luma is final here. Pixels past the last
// whole group of four are skipped.
void RgbToYvu9Row(const std::uint8_t* s, std::uint8_t* luma, std::int32_t* uSums, std::int32_t* vSums,
                  std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t group = 0; group < width / 4; ++group, s += 12, luma += 4) {
    int usum = 0, vsum = 0;
    for (int i = 0; i < 4; ++i) {
      const Yuv3 p = HubPixelToVideoYuv(s + 3 * i, h);
      luma[i] = p.y;
      usum += p.u;
      vsum += p.v;
    }
    uSums[group] = usum;
    vSums[group] = vsum;
  }
}

// Spreads one chroma sample over four pixels across. The spread over four rows is up to the
// caller, which passes the same chroma row four times.
void Yvu9ToRgbRow(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                  std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, d += 3) YuvPixelToHub(luma[x], u[x / 4], v[x / 4], d, h);
}

// Blocks are taken a run of columns at a time, so the row sums fit on the
// stack.
void RgbToYvu9BandByRows(Yvu9EncodeRowFn rowFn, const std::uint8_t* source, std::int64_t srcStride,
                         std::uint8_t* luma, std::int64_t lumaStride, std::uint8_t* uOut,
                         std::uint8_t* vOut, std::int64_t columns, std::int32_t hubRgb) {
  // Counted in blocks, so a run is 1024 pixels and the two sum arrays take 2 KB. With 300 columns
  // the runs are 256 and 44 blocks.
  constexpr std::int64_t kRun = 256;
  std::int32_t uSums[kRun], vSums[kRun];
  for (std::int64_t first = 0; first < columns; first += kRun) {
    const std::int64_t count = columns - first < kRun ? columns - first : kRun;
    std::uint8_t* v = vOut + first;
    std::uint8_t* u = uOut + first;
    // The four rows must go top to bottom: the u and v outputs hold the running value that the
    // next row folds in, so another order would change the bytes.
    for (int r = 0; r < 4; ++r) {
      rowFn(source + r * srcStride + 12 * first, luma + r * lumaStride + 4 * first, uSums, vSums,
            static_cast<std::int32_t>(4 * count), hubRgb);
      for (std::int64_t i = 0; i < count; ++i) {
        if (r == 0) {
          v[i] = static_cast<std::uint8_t>(vSums[i] >> 2);
          u[i] = static_cast<std::uint8_t>(uSums[i] >> 2);
        } else {
          // The earlier value counts as a fifth sample: if the first row left 100 and this row
          // sums to 480, the result is (480 + 100) / 5 = 116. The quotient fits a byte, as (4 *
          // 255 + 255) / 5 = 255.
          v[i] = static_cast<std::uint8_t>((vSums[i] + v[i]) / 5);
          u[i] = static_cast<std::uint8_t>((uSums[i] + u[i]) / 5);
        }
      }
    }
  }
}

void RgbToYvu9Band(const std::uint8_t* source, std::int64_t srcStride, std::uint8_t* luma,
                   std::int64_t lumaStride, std::uint8_t* u, std::uint8_t* v, std::int64_t columns,
                   std::int32_t hubRgb) {
  RgbToYvu9BandByRows(RgbToYvu9Row, source, srcStride, luma, lumaStride, u, v, columns, hubRgb);
}

Status RgbToYuy2(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  // The row form comes from the processor's chosen set; HubTo422 supplies the row sizes and the
  // width status whichever form it is.
  return HubTo422(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
                  ChosenYuvRows().rgbToYuy2);
}
Status RgbToUyvy(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return HubTo422(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
                  ChosenYuvRows().rgbToUyvy);
}
Status Yuy2ToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return From422ToHub(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
                      ChosenYuvRows().yuy2ToRgb);
}
Status UyvyToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  return From422ToHub(source, destination, width, rows, sourceAlignment, destinationAlignment, hubRgb,
                      ChosenYuvRows().uyvyToRgb);
}

Status RgbToY41p(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  // Fetched once, ahead of the row loop, so every row of the image goes through the same form.
  const YuvEncodeFn rowFn = ChosenYuvRows().rgbToY41p;
  const Status status = RunRows(
      source, Row3(width), sourceAlignment, destination, Y41pRow(width), destinationAlignment, width,
      rows, [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(s, d, width, hubRgb); });
  if (status != CT_OK) return status;
  // As with 4:2:2, the whole groups have already been written when this status is returned.
  return width % 8 == 0 ? CT_OK : CT_YUV_WIDTH_NOT_MULTIPLE;
}

Status Y41pToRgb(CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  if (width % 8 != 0) return CT_YUV_DECODER_REFUSED;
  const YuvDecodeFn rowFn = ChosenYuvRows().y41pToRgb;
  return RunRows(source, Y41pRow(width), sourceAlignment, destination, Row3(width), destinationAlignment,
                 width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(s, d, width, hubRgb); });
}

// Only whole 4 × 4 blocks are converted; with a width or row count that is
// not a multiple of 4, the planes are sized by the whole blocks (V at
// width × rows, U after (width / 4) × (rows / 4) samples), which stays
// inside the width × rows × 9 / 8 buffer. Each block's chroma is the mean
// of its first row's four results, then, row by row, (row sum + previous
// value) / 5.
Status RgbToYvu9(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                 std::int32_t rows, std::int32_t sourceAlignment, std::int32_t /*ignored*/,
                 std::int32_t hubRgb) {
  Side src;
  std::size_t extent = 0;
  // Both extents are worked out before either buffer is probed, since the probes need them.
  if (!MakeSide(Row3(width), sourceAlignment, rows, src) || !Yvu9Extent(width, rows, extent)) {
    return CT_INVALID_ARGUMENT;
  }
  if (!platform::ProbeReadable(source, src.extent) || !platform::ProbeWritable(destination, extent)) {
    return CT_INVALID_ARGUMENT;
  }
  const Yvu9EncodeBandFn bandFn = ChosenYuvRows().rgbToYvu9Band;
  // Both divisions round down, so a width or row count below 4 leaves no blocks and the planes
  // stay unwritten.
  const std::int64_t columns = width / 4, bands = rows / 4;
  std::uint8_t* yPlane = destination;
  // V comes before U. An 8 × 8 image has 64 luma bytes, V at 64 and U at 68, ending at 72 = 64 * 9
  // / 8.
  std::uint8_t* vPlane = destination + static_cast<std::int64_t>(width) * rows;
  std::uint8_t* uPlane = vPlane + columns * bands;
  for (std::int64_t band = 0; band < bands; ++band) {
    // The luma stride is the full width, not the converted 4 * columns, so a leftover column keeps
    // its place in the plane.
    bandFn(source + 4 * band * src.Stride(), src.Stride(), yPlane + 4 * band * width, width,
           uPlane + band * columns, vPlane + band * columns, columns, hubRgb);
  }
  // These statuses report leftovers after the conversion: a 10 × 6 image has its first 8 × 4
  // pixels converted and returns CT_YUV_BOTH_NOT_MULTIPLE.
  const bool widthOk = width % 4 == 0, rowsOk = rows % 4 == 0;
  if (widthOk && rowsOk) return CT_OK;
  if (widthOk) return CT_YUV_ROWS_NOT_MULTIPLE;
  return rowsOk ? CT_YUV_WIDTH_NOT_MULTIPLE : CT_YUV_BOTH_NOT_MULTIPLE;
}

Status Yvu9ToRgb(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                 std::int32_t rows, std::int32_t destinationAlignment, std::int32_t hubRgb) {
  // Refused before any probe: the plane offsets and the shared chroma below rely on whole 4 × 4
  // blocks.
  if (width % 4 != 0 || rows % 4 != 0) return CT_YUV_DECODER_REFUSED;
  Side dst;
  std::size_t extent = 0;
  if (!Yvu9Extent(width, rows, extent) || !MakeSide(Row3(width), destinationAlignment, rows, dst)) {
    return CT_INVALID_ARGUMENT;
  }
  if (!platform::ProbeReadable(source, extent) || !platform::ProbeWritable(destination, dst.extent)) {
    return CT_INVALID_ARGUMENT;
  }
  const Yvu9DecodeRowFn rowFn = ChosenYuvRows().yvu9ToRgb;
  const std::int64_t pixels = static_cast<std::int64_t>(width) * rows;
  const std::uint8_t* vPlane = source + pixels;
  // Exact, because both sizes are multiples of 4. For 8 × 4 there are 32 pixels, so V starts at 32
  // and U at 34, matching what RgbToYvu9 writes.
  const std::uint8_t* uPlane = vPlane + pixels / 16;
  const std::int64_t columns = width / 4;
  for (std::int64_t y = 0; y < rows; ++y) {
    // Four luma rows share a chroma row: at width 8, rows 0 to 3 use offset 0 and rows 4 to 7
    // offset 2.
    const std::int64_t chromaRow = (y / 4) * columns;
    rowFn(source + y * width, uPlane + chromaRow, vPlane + chromaRow, destination + y * dst.Stride(), width,
          hubRgb);
  }
  return CT_OK;
}

}  // namespace ctkit::color
