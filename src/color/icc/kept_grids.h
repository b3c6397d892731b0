// Grids kept across transforms. Sampling a transform into its grid is most of
// the cost of building it, and a process often builds the same transform
// again (every CMYK file it loads, every thumbnail). A build whose profiles'
// bytes, formats, grid size, intent, flags and reference white equal those
// of a grid sampled before takes a copy of that grid instead of sampling it.
//
// The kept grids are process-wide, safe on any thread, and bounded in count
// and bytes (the least recently used go first). They live in the module's
// own heap, not in host blocks, so that a transform built from a kept grid
// holds exactly the host blocks a freshly sampled one holds and gives them
// all back when it is released; the heap memory goes when the module is
// unloaded, or when EmptyKeptGrids is called.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/icc/records.h"

namespace ctkit::icc {

// Everything a build's grid depends on besides the transform's profiles,
// formats and the grid size. A choice that changes the sampled pipeline
// belongs here.
struct GridRequest {
  ReferenceWhite white;
  std::int32_t intent;
  std::uint32_t flags;  // kGrid* below: build choices the profiles and intent do not tell
};

// The connection-space conversion compensates black points (asked for, or
// implied by a version-4 destination).
inline constexpr std::uint32_t kGridBlackPointsCompensated = 0x1;

inline constexpr std::size_t kMaxKeptGrids = 16;
inline constexpr std::size_t kMaxKeptBytes = std::size_t{32} << 20;

// The grid of `t` with `points` per axis: a copy of a kept grid when one was
// sampled for the same request, otherwise sampled (SampleGrid) and kept.
// False when the grid cannot be had, as SampleGrid.
bool SampleGridKept(IccTransform* t, std::uint32_t points, const GridRequest& request);

struct KeptGridCounts {
  std::size_t grids;  // kept now
  std::size_t bytes;  // kept now: grids and the profile bytes of their keys
  std::uint64_t hits;
  std::uint64_t misses;
};
KeptGridCounts KeptGrids();
// Drops every kept grid (transforms built from them are not affected).
void EmptyKeptGrids();

}  // namespace ctkit::icc
