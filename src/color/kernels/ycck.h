// YCCK tables: JFIF YCbCr in 16.16 fixed point, one table per term, and
// the two table steps between CMYK and YCCK.
#pragma once

#include <cstdint>

#include "color/kernels/frame.h"

namespace ctkit::color {

struct YcckTables {
  // Points at element 0 of the run of values 0..255 in rangeLimit, so that
  // indices from -256 to 639 are valid and give the index limited to 0..255.
  const std::uint8_t* limit;
  std::uint8_t rangeLimit[1408];
  // Y from r, g, b; Cb from r, g, b (Cb from b also serves as Cr from r);
  // Cr from g, b.
  std::int32_t forward[8][256];
  // Cr to R, Cb to B, Cr to G, Cb to G.
  std::int32_t inverse[4][256];
};

enum YcckForward { kYr, kYg, kYb, kCbr, kCbg, kCbb, kCrg, kCrb };
enum YcckInverse { kCrToR, kCbToB, kCrToG, kCbToG };

// Fills a record (the limit pointer points into the record itself).
void BuildYcckTables(YcckTables& tables);
// The process-wide record used without a handle, built once before first use.
const YcckTables& DefaultYcckTables();

Status CmykToYcck(const YcckTables* tables, const std::uint8_t* cmyk, std::uint8_t* destination,
                  std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                  std::int32_t destinationAlignment);
Status YcckToCmyk(const YcckTables* tables, const std::uint8_t* source, std::uint8_t* cmyk,
                  std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                  std::int32_t destinationAlignment);

}  // namespace ctkit::color
