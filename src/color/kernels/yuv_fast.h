// Row functions of the YUV-family kernels: the scalar rows are the
// reference, the AVX2 rows give the same bytes. The kernels call the rows
// chosen once for this processor.
//
// This header carries only declarations, so that the files compiled for a
// wider instruction set never emit shared inline code.
#pragma once

#include <cstdint>

namespace ctkit::color {

// 3 bytes in, 3 bytes out, `width` pixels. The hub side is ordered by
// hubRgb (non-zero R, G, B; zero B, G, R).
using YuvRow3Fn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                           std::int32_t hubRgb);
// Hub to a packed sub-sampled row: whole groups only (pairs for 4:2:2,
// 8 pixels for 4:1:1); a trailing partial group is not read or written.
using YuvEncodeFn = YuvRow3Fn;
// A packed sub-sampled row to the hub: `width` is a whole number of groups.
using YuvDecodeFn = YuvRow3Fn;
// One source row of a 4 × 4-blocked planar encoder: the luma of `width`
// pixels (a multiple of 4) into `luma`, and for each 4-pixel group the sums
// of its four U and four V results into uSums and vSums.
using Yvu9EncodeRowFn = void (*)(const std::uint8_t* src, std::uint8_t* luma, std::int32_t* uSums,
                                 std::int32_t* vSums, std::int32_t width, std::int32_t hubRgb);
// One band of 4 rows of a 4 × 4-blocked planar encoder, `columns` blocks
// wide: source rows `srcStride` bytes apart, luma rows `lumaStride` apart,
// and each block's U and V sample (the first row's sums shifted right by 2,
// then (row sum + sample) / 5 for rows 2 to 4) into u[column], v[column].
using Yvu9EncodeBandFn = void (*)(const std::uint8_t* src, std::int64_t srcStride, std::uint8_t* luma,
                                  std::int64_t lumaStride, std::uint8_t* u, std::uint8_t* v,
                                  std::int64_t columns, std::int32_t hubRgb);
// One planar row to the hub: pixel x takes luma[x], u[x / 4], v[x / 4];
// `width` is a multiple of 4.
using Yvu9DecodeRowFn = void (*)(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                                 std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);

struct YuvRows {
  YuvRow3Fn rgbToYuv, yuvToRgb;
  YuvRow3Fn rgbToYiq, yiqToRgb;
  YuvRow3Fn yiqToRgbPacked;  // packed formula on whole groups of 8, scalar tail
  YuvRow3Fn rgbToYcbcr, ycbcrToRgb;
  YuvEncodeFn rgbToYuy2, rgbToUyvy, rgbToY41p;
  YuvDecodeFn yuy2ToRgb, uyvyToRgb, y41pToRgb;
  Yvu9EncodeRowFn rgbToYvu9;
  Yvu9DecodeRowFn yvu9ToRgb;
  Yvu9EncodeBandFn rgbToYvu9Band;
};

// Scalar rows.
void RgbToYuvRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void YuvToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void RgbToYiqRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void YiqToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void YiqToRgbPackedRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                       std::int32_t hubRgb);
void RgbToYcbcrRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void YcbcrToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void RgbToYuy2Row(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void RgbToUyvyRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void RgbToY41pRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void Yuy2ToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void UyvyToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void Y41pToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void RgbToYvu9Row(const std::uint8_t* src, std::uint8_t* luma, std::int32_t* uSums, std::int32_t* vSums,
                  std::int32_t width, std::int32_t hubRgb);
void Yvu9ToRgbRow(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                  std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
// A planar band built on an encoder row (the scalar band uses RgbToYvu9Row).
void RgbToYvu9BandByRows(Yvu9EncodeRowFn row, const std::uint8_t* src, std::int64_t srcStride,
                         std::uint8_t* luma, std::int64_t lumaStride, std::uint8_t* u, std::uint8_t* v,
                         std::int64_t columns, std::int32_t hubRgb);
void RgbToYvu9Band(const std::uint8_t* src, std::int64_t srcStride, std::uint8_t* luma, std::int64_t lumaStride,
                   std::uint8_t* u, std::uint8_t* v, std::int64_t columns, std::int32_t hubRgb);

extern const YuvRows kScalarYuvRows;
// The scalar rows with the SSE2 packed row of YiqToRgb; null where not
// built.
const YuvRows* Sse2YuvRows();
// AVX2 rows (8 pixels per step, the scalar rows finish each row); null
// where not built.
const YuvRows* Avx2YuvRows();
// The rows for a feature mask, and those chosen once for this processor.
const YuvRows& YuvRowsFor(std::uint32_t features);
const YuvRows& ChosenYuvRows();

// The AVX2 rows of each family (defined in their own files).
void FillYuvAvx2Rows(YuvRows& rows);
void FillSubsampledAvx2Rows(YuvRows& rows);

}  // namespace ctkit::color
