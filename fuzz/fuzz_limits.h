// What bounds the cost of one fuzz unit without narrowing what it reaches.
#pragma once

#include <cstdint>

// Exported by the fuzz build's module only: every ICC transform the process
// creates from the call on is sampled into a grid of these points per axis
// (three-input and four-input transforms) instead of the full grid. Smaller
// grids still have interior nodes on every axis, so every stage and
// evaluator runs; a unit samples 125 or 81 nodes, not 35,937 or 65,536.
extern "C" void CtkitFuzzLimitTransformGrid(std::uint32_t threeInputs, std::uint32_t fourInputs);

namespace ctkit_fuzz {

inline constexpr std::uint32_t kThreeInputPoints = 5;
inline constexpr std::uint32_t kFourInputPoints = 3;

inline void LimitTransformGrid() { CtkitFuzzLimitTransformGrid(kThreeInputPoints, kFourInputPoints); }

}  // namespace ctkit_fuzz
