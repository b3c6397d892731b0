// Row functions of the kernels that have a packed-integer path (taken when
// SimdLevel is non-zero). Each packed row handles whole groups of 8 pixels
// with the packed formula and finishes the row's last width mod 8 pixels
// with the kernel's scalar formula. The portable rows are the reference;
// the SSE2 rows must match them byte for byte.
#pragma once

#include <array>
#include <cstdint>

#include "color/kernels/frame.h"
#include "color/kernels/pixel.h"

namespace ctkit::color {

inline constexpr int kPackedGroup = 8;

// Weight of K added back by CmykToRgb, indexed by 255 - spread, the spread
// being max - min of C, M, Y. A neutral pixel (spread 0, index 255) gets 256,
// so all of K is added back; the weight falls with the square of
// (255 - spread) / 255, so K fades out quickly as the colour saturates and is
// 0 for a fully saturated one. Capped at 256 so that K × weight stays within
// 16 bits and the packed path's product never wraps.
inline constexpr std::array<std::uint16_t, 256> kBlackWeightTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    table[static_cast<std::size_t>(i)] =
        static_cast<std::uint16_t>((i * i * 256 + (255 * 255) / 2) / (255 * 255));
  }
  return table;
}();

// ---- Per-pixel formulas shared by the portable and SSE2 rows ----------------

// CmykToRgb, scalar steps: the channel values R, G, B.
struct Rgb3 {
  std::uint8_t r, g, b;
};
inline Rgb3 CmykToRgbScalarPixel(const std::uint8_t* p, std::int32_t blackFactor) {
  const int c = p[0], m = p[1], y = p[2], k = p[3];
  const int lo = c < m ? (c < y ? c : y) : (m < y ? m : y);
  const int hi = c > m ? (c > y ? c : y) : (m > y ? m : y);
  const std::int32_t w = kBlackWeightTable[static_cast<std::size_t>(lo - hi + 255)];
  const std::int32_t t = (k * w) >> 8;
  std::int32_t a = t * blackFactor;
  const std::int32_t h = 255 - hi;
  if (static_cast<std::uint32_t>(a) > static_cast<std::uint32_t>(h)) a = h;
  const std::int32_t l = 255 - a;
  return {static_cast<std::uint8_t>(l - c), static_cast<std::uint8_t>(l - m),
          static_cast<std::uint8_t>(l - y)};
}

// CmykToRgb, packed steps in 16-bit lanes: products keep their low 16 bits,
// the headroom comparison is signed, the subtractions saturate at 0 (unsigned
// 16-bit), and the words are packed to bytes with signed saturation.
inline std::uint8_t PackWordToByte(std::uint16_t word) {
  const auto s = static_cast<std::int16_t>(word);
  return static_cast<std::uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
}
inline Rgb3 CmykToRgbPackedPixel(const std::uint8_t* p, std::int16_t blackFactor) {
  const int c = p[0], m = p[1], y = p[2], k = p[3];
  const int lo = c < m ? (c < y ? c : y) : (m < y ? m : y);
  const int hi = c > m ? (c > y ? c : y) : (m > y ? m : y);
  const std::uint16_t w = kBlackWeightTable[static_cast<std::size_t>(lo - hi + 255)];
  const auto t = static_cast<std::uint16_t>(static_cast<std::uint16_t>(k * w) >> 8);
  auto a = static_cast<std::int16_t>(static_cast<std::uint16_t>(t * static_cast<std::uint16_t>(blackFactor)));
  const auto h = static_cast<std::int16_t>(255 - hi);
  if (a > h) a = h;
  const auto l = static_cast<std::uint16_t>(255 - a);
  auto sub = [l](int v) {
    return PackWordToByte(static_cast<std::uint16_t>(l > v ? l - v : 0));
  };
  return {sub(c), sub(m), sub(y)};
}

// YiqToRgb, packed formula on the raw bytes (sums formed without wrapping).
inline std::uint8_t AbsLimit255(std::int32_t v) {
  if (v < 0) v = -v;
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}
inline Rgb3 YiqToRgbPackedPixel(const std::uint8_t* p) {
  const std::int32_t y = p[0], i = p[1], q = p[2];
  return {AbsLimit255(y + ((146 * i + 83 * q) >> 7) - 228),
          AbsLimit255(y + 128 - ((42 * i + 87 * q) >> 7)),
          AbsLimit255(y - ((169 * i - 228 * q) >> 7) - 59)};
}

// The method-1 CMYK-to-hub step of YcckToRgb, packed formula.
inline std::uint8_t YcckPackedChannel(std::int32_t v, std::int32_t k) {
  return ClampByte(255 - (v + k - ((v * k) >> 8)));
}

// ---- Row functions -------------------------------------------------------------

using CmyRowFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                          std::int32_t hubRgb);
using CmykRowFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                           std::int32_t blackFactor, std::int32_t hubRgb);
using YiqRowFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                          std::int32_t hubRgb);
using YcckRowFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                           std::int32_t hubRgb);

struct PackedRows {
  CmyRowFn cmyToRgb;
  CmykRowFn cmykToRgb;
  YiqRowFn yiqToRgb;
  YcckRowFn cmykRunToRgb;  // YcckToRgb's CMYK-to-hub step
};

// Scalar rows (the kernels' own formulas).
void CmyToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void CmykToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                  std::int32_t blackFactor, std::int32_t hubRgb);
void YiqToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t hubRgb);
void CmykRunToRgbRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                     std::int32_t hubRgb);

// Portable packed rows.
extern const PackedRows kPortablePackedRows;
// SSE2 packed rows; null entries on processors without SSE2 support.
const PackedRows* Sse2PackedRows();
// The packed rows for a feature mask, and those chosen once for this
// processor.
const PackedRows& PackedRowsFor(std::uint32_t features);
const PackedRows& ChosenPackedRows();

}  // namespace ctkit::color
