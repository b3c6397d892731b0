// Swapping the first and third byte of every 3-byte pixel of a row: B, G, R
// to R, G, B and back. One plain scalar function is the reference; SSSE3
// and AVX2 versions do whole blocks and leave the tail to it. The fastest
// version the processor runs is chosen once, on first use.
#ifndef CTCONV_ROW_SWAP_H
#define CTCONV_ROW_SWAP_H

#include <cstddef>
#include <cstdint>

namespace ctconv {

using SwapRowFunction = void (*)(const std::uint8_t* in, std::uint8_t* out, std::size_t width);

// `in` and `out` hold width × 3 bytes; they are the same row or do not
// overlap.
void SwapRedBlueScalar(const std::uint8_t* in, std::uint8_t* out, std::size_t width);
// Null where this build or processor has no such version.
SwapRowFunction SwapRedBlueSsse3Function();
SwapRowFunction SwapRedBlueAvx2Function();
// The version in use.
SwapRowFunction ChosenSwapRedBlue();

}  // namespace ctconv

#endif
