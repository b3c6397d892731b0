// AVX2 rows of the colour-table kernels: 8 pixels per step, node offsets in
// 32-bit lanes, both corner entries fetched by gathers, and the byte-wise
// midpoint (a + b) >> 1 formed without carries between bytes. The scalar
// rows finish each row.
#include <immintrin.h>

#include "color/kernels/table_fast.h"
#include "color/kernels/pixels_avx2.h"

namespace ctkit::color {
namespace {

// The 3-byte entries at the byte offsets in `offset` (low three bytes of
// each lane). A 4-byte read at the last entry would pass the table's end by
// one byte, so offsets are held at `last` (the table size less 4) and the
// lane shifted down instead.
inline __m256i Entries(const std::uint8_t* table, __m256i offset, std::int32_t last) {
  const __m256i held = _mm256_min_epi32(offset, _mm256_set1_epi32(last));
  const __m256i shift = _mm256_slli_epi32(_mm256_sub_epi32(offset, held), 3);
  const __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), held, 1);
  return _mm256_srlv_epi32(v, shift);
}

inline __m256i Midpoint(__m256i a, __m256i b) {
  const __m256i half = _mm256_and_si256(_mm256_srli_epi32(_mm256_xor_si256(a, b), 1), _mm256_set1_epi8(0x7F));
  return _mm256_and_si256(_mm256_add_epi32(_mm256_and_si256(a, b), half), _mm256_set1_epi32(0x00FFFFFF));
}

// 33-node lookups from three axis values per lane (bytes 0, 1, 2).
inline __m256i Lookup33x8(const std::uint8_t* table, __m256i v) {
  const __m256i mask = _mm256_set1_epi32(0xFF);
  const __m256i v0 = _mm256_and_si256(v, mask);
  const __m256i v1 = _mm256_and_si256(_mm256_srli_epi32(v, 8), mask);
  const __m256i v2 = _mm256_srli_epi32(v, 16);
  const __m256i seven = _mm256_set1_epi32(7);
  auto offset = [](__m256i a, __m256i b, __m256i c) {
    const __m256i index = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(33 * 33)), _mm256_mullo_epi32(b, _mm256_set1_epi32(33))), c);
    return _mm256_mullo_epi32(index, _mm256_set1_epi32(3));
  };
  const __m256i lo = offset(_mm256_srli_epi32(v0, 3), _mm256_srli_epi32(v1, 3), _mm256_srli_epi32(v2, 3));
  const __m256i hi = offset(_mm256_srli_epi32(_mm256_add_epi32(v0, seven), 3),
                            _mm256_srli_epi32(_mm256_add_epi32(v1, seven), 3),
                            _mm256_srli_epi32(_mm256_add_epi32(v2, seven), 3));
  const auto last = static_cast<std::int32_t>(kTable33Bytes - 4);
  return Midpoint(Entries(table, lo, last), Entries(table, hi, last));
}

void RgbToLabAvx2(const std::uint8_t* table, const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                  std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % 8;
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                        2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  for (std::int32_t x = 0; x < bulk; x += 8) {
    __m256i v = LoadPixels3x8(s + 3 * x);
    if (hubRgb == 0) v = _mm256_shuffle_epi8(v, swap);  // axes R, G, B
    StorePixels3x8(d + 3 * x, Lookup33x8(table, v), false);
  }
  RgbToLabByTableRow(table, s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

void LabToRgbAvx2(const std::uint8_t* table, const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                  std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % 8;
  const __m256i flip = _mm256_set1_epi32(0x00808000);  // a and b signed: + 128
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const __m256i v = _mm256_xor_si256(LoadPixels3x8(s + 3 * x), flip);
    StorePixels3x8(d + 3 * x, Lookup33x8(table, v), hubRgb == 0);
  }
  LabToRgbByTableRow(table, s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

void CmykToRgbAvx2(const std::uint8_t* table, const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                   std::int32_t hubRgb) {
  const std::int32_t bulk = width - width % 8;
  const __m256i mask = _mm256_set1_epi32(0xFF);
  const __m256i fifteen = _mm256_set1_epi32(15);
  const auto last = static_cast<std::int32_t>(kTable17Bytes - 4);
  auto offset = [](__m256i c, __m256i m, __m256i y, __m256i k) {
    const __m256i cm = _mm256_add_epi32(_mm256_mullo_epi32(c, _mm256_set1_epi32(17 * 17 * 17)),
                                        _mm256_mullo_epi32(m, _mm256_set1_epi32(17 * 17)));
    const __m256i yk = _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(17)), k);
    return _mm256_mullo_epi32(_mm256_add_epi32(cm, yk), _mm256_set1_epi32(3));
  };
  for (std::int32_t x = 0; x < bulk; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
    const __m256i c = _mm256_and_si256(v, mask);
    const __m256i m = _mm256_and_si256(_mm256_srli_epi32(v, 8), mask);
    const __m256i y = _mm256_and_si256(_mm256_srli_epi32(v, 16), mask);
    const __m256i k = _mm256_srli_epi32(v, 24);
    auto up = [&](__m256i a) { return _mm256_srli_epi32(_mm256_add_epi32(a, fifteen), 4); };
    const __m256i lo = offset(_mm256_srli_epi32(c, 4), _mm256_srli_epi32(m, 4), _mm256_srli_epi32(y, 4),
                              _mm256_srli_epi32(k, 4));
    const __m256i hi = offset(up(c), up(m), up(y), up(k));
    StorePixels3x8(d + 3 * x, Midpoint(Entries(table, lo, last), Entries(table, hi, last)), hubRgb == 0);
  }
  CmykToRgbByTableRow(table, s + 4 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

const TableRows kAvx2Rows{RgbToLabAvx2, LabToRgbAvx2, CmykToRgbAvx2};

}  // namespace

const TableRows* TableRowsAvx2() { return &kAvx2Rows; }

}  // namespace ctkit::color
