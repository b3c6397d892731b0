// Whether what a profile holds agrees with what its header says it is. A
// profile relabelled in its header (an RGB matrix/TRC profile that claims
// CMYK, a CMYK table profile that claims RGB) still opens and its tags still
// read, but every transform built from it would drop or invent channels.
#pragma once

#include <cstdint>

#include "color/icc/records.h"

namespace ctkit::icc {

// Channels of an ICC colour-space signature ("RGB " 3, "CMYK" 4, "GRAY" 1,
// "2CLR".."FCLR" 2..15, ...); 0 for a signature the engine does not know.
std::uint32_t ColorSpaceChannels(std::uint32_t signature);

// True when the profile's header and contents agree:
// - the connection space is XYZ or Lab;
// - the colour space is one whose channels are known;
// - every lut8 or lut16 table among A2B0..A2B2 and B2A0..B2A2, every
//   lutAtoB among A2B0..A2B2 and every lutBtoA among B2A0..B2A2 has the
//   colour space's channels on its device side and three on its connection
//   side (tables of other types, or that cannot be read, are left to the
//   readers, which refuse them);
// - a side without its perceptual table (A2B0, B2A0), which a transform
//   builds from the matrix/TRC model for some intent, finds no rXYZ, gXYZ,
//   bXYZ, rTRC, gTRC or bTRC unless the colour space is RGB (a grey
//   profile's kTRC model ignores them), and an RGB model's connection
//   space is XYZ.
// Reads no more than the first bytes of each table.
bool ProfileAgreesWithHeader(IccProfile* profile);

}  // namespace ctkit::icc
