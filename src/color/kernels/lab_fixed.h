// The fixed-point hub <-> CIE L*a*b* path with a configurable byte encoding:
// 16.16 and 4.28 arithmetic, table lookups and one search by halving per
// channel, no floating point per pixel.
#pragma once

#include <cstdint>

#include "color/kernels/frame.h"

namespace ctkit::color {

struct LabEncodeTables {
  std::int32_t t[9][256];  // 16.16: rows X/Xn, Y/Yn, Z/Zn from R, G, B
  std::uint16_t f[4096];   // the companding function on j / 4096
  std::int32_t kL, kA, kB;
  std::int32_t aMin, aMax, bMin, bMax;
  std::int32_t lBias;
  double white[3];
  double matrix[9];
  std::int32_t options[6];  // lOffset, lRange, aOffset, aRange, bOffset, bRange
};

struct LabDecodeTables {
  float lBias;
  double sL, sA, sB;  // integers held in doubles
  double white[3];
  double matrix[9];
  std::int32_t options[6];
  std::int32_t coefficients[9];  // 16.16, rows R, G, B
  std::int32_t thresholds[255];  // 4.28
  // For the decoder's fast search: the number of thresholds not above
  // (b << 16), for each b of 0..4095.
  std::int32_t bucketCounts[4096];
  // From this bucket on, no bucket holds more than one threshold.
  std::int32_t singleFrom;
  // Per-byte terms of the decoder, computed with the same operations: m
  // from L, n from a, o from b, and the three products of the Y column with
  // LabFInverse(m).
  std::int32_t mByL[256], nByA[256], oByB[256];
  std::int32_t yTermsByL[256][3];
};

// fix16(x): x × 65536 rounded half away from zero; saturated to 32 bits
// (0 for NaN) so that no out-of-range value is converted.
std::int32_t Fix16(double x);

// Fills the encode record. Returns false when the options leave no room for
// neutral chrominance (aMin >= 0, aMax <= 0, bMin >= 0 or bMax <= 0, which
// includes zero ranges): such a record must not be used for encoding.
bool BuildLabEncodeTables(const LabOptions& options, std::int32_t gamma, LabEncodeTables& tables);
void BuildLabDecodeTables(const LabOptions& options, std::int32_t gamma, LabDecodeTables& tables);

// Signed 16.16 product in wrapping 32-bit arithmetic.
std::int32_t FixMul(std::int32_t a, std::int32_t b);
// The inverse companding function in 4.28, limited to 0..1.
std::int32_t LabFInverse(std::int32_t u);
// The number of thresholds t[0..254] not above v, by halving.
int LinearToByte(std::int32_t v, const std::int32_t* thresholds);

// The same count from the bucket table of the decode record: a lookup and a
// short scan instead of eight dependent steps.
// Out-of-range values are folded in by selection rather than branches: with
// out-of-gamut colours they are common and unpredictable.
inline int LinearToByteFast(std::int32_t v, const LabDecodeTables& t) {
  const std::int32_t inside = v < 0 ? 0 : (v > 268435455 ? 268435455 : v);
  const std::int32_t bucket = inside >> 16;
  int index = t.bucketCounts[bucket];
  if (bucket >= t.singleFrom) {
    const int probe = index < 254 ? index : 254;
    index += (index < 255) & (t.thresholds[probe] <= inside);
  } else {
    while (index < 255 && t.thresholds[index] <= inside) ++index;
  }
  return v >= 268435456 ? 255 : index;
}

// One decoded row of `width` pixels: the scalar row, and the AVX2 row (null
// where the processor or the build has none), which gives the same bytes.
using LabDecodeRowFn = void (*)(const LabDecodeTables& tables, const std::uint8_t* source,
                                std::uint8_t* destination, std::int32_t width, std::int32_t hubRgb);
void LabDecodeRow(const LabDecodeTables& tables, const std::uint8_t* source, std::uint8_t* destination,
                  std::int32_t width, std::int32_t hubRgb);
LabDecodeRowFn LabDecodeRowAvx2();
// The decoding row for a feature mask.
LabDecodeRowFn LabDecodeRowFor(std::uint32_t features);

// Row kernels over the tables (standard kernel frame).
Status RgbToLabFixed(const LabEncodeTables& tables, const std::uint8_t* source,
                     std::uint8_t* destination, std::int32_t width, std::int32_t rows,
                     std::int32_t sourceAlignment, std::int32_t destinationAlignment,
                     std::int32_t hubRgb);
Status LabFixedToRgb(const LabDecodeTables& tables, const std::uint8_t* source,
                     std::uint8_t* destination, std::int32_t width, std::int32_t rows,
                     std::int32_t sourceAlignment, std::int32_t destinationAlignment,
                     std::int32_t hubRgb);

}  // namespace ctkit::color
