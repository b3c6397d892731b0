// CMYK TIFF output: separations kept as ink amounts.
#ifndef CTCONV_TIFF_CMYK_H
#define CTCONV_TIFF_CMYK_H

#include <memory>
#include <string>
#include <vector>

#include "image.h"

namespace ctconv {

// 8-bit C, M, Y, K rows (ink amounts, PhotometricInterpretation separated,
// InkSet CMYK) in LZW-compressed strips with horizontal prediction,
// X/YResolution in inches when the resolution is known, and `profile` as
// the ICC profile tag when it is not empty. Begin takes kCmyk images only.
std::unique_ptr<RowWriter> MakeCmykTiffWriter(const std::string& path,
                                              std::vector<unsigned char> profile);

}  // namespace ctconv

#endif
