// Builds kept across transforms. Reading a profile's tables, inverting its
// tone curves and sampling the pipeline into a grid are nearly all of the
// cost of building a transform, and a process often builds the same
// transform again (every CMYK file it loads, every thumbnail). A build whose
// profiles' bytes, formats, grid size, intent (with its flags) and reference
// white equal those of a build made before takes copies of that build's
// stages, connection-space conversion and grid instead of making them.
//
// The kept builds are process-wide, safe on any thread, and bounded in count
// and bytes (the least recently used of those never taken go first, then
// the least recently used). They live in the module's
// own heap, not in host blocks, so that a transform built from a kept build
// holds exactly the host blocks a fresh build holds and gives them all back
// when it is released; the heap memory goes when the module is unloaded, or
// when EmptyKeptGrids is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "color/icc/build.h"
#include "color/icc/records.h"

namespace ctkit::icc {

// Everything a build depends on besides the transform's profiles and
// formats. A choice that changes what is built belongs here.
struct BuildRequest {
  ReferenceWhite white;
  std::int32_t intent;  // as asked: kHeaderIntent, or 0..3 with the black-point bit
  GridPoints grid;
};

inline constexpr std::size_t kMaxKeptGrids = 16;
inline constexpr std::size_t kMaxKeptBytes = std::size_t{32} << 20;

// The key of one build: the request and both profiles' bytes (views of a
// memory profile's copy, or a file profile read whole).
class BuildKey {
 public:
  // False when a profile's bytes cannot be had or are too large to keep; the
  // build is then neither looked up nor kept.
  bool Gather(const IccTransform* t, const BuildRequest& request);

  std::span<const std::uint8_t> source, destination;
  std::uint32_t sourceFormat = 0, destinationFormat = 0;
  BuildRequest request{};

 private:
  std::vector<std::uint8_t> sourceFile_, destinationFile_;
};

enum class KeptBuild { kNone, kTaken, kNoMemory };
// With a build kept for `key`, sets copies of its stages, conversion and
// grid in `t`, whose formats and profiles are the key's and whose stages
// are empty (kTaken). kNoMemory when the copies cannot be had: what was
// set is left in `t` for its release.
KeptBuild TakeKeptBuild(IccTransform* t, const BuildKey& key);
// Keeps a copy of what a successful build set in `t` (its fast rows aside)
// under `key`; not kept when memory runs out or it would never fit.
void KeepBuild(const IccTransform* t, const BuildKey& key);

struct KeptGridCounts {
  std::size_t grids;  // builds kept now
  std::size_t bytes;  // kept now: the copies and the profile bytes of their keys
  std::uint64_t hits;
  std::uint64_t misses;
};
KeptGridCounts KeptGrids();
// Drops every kept build and table (transforms built from them are not
// affected).
void EmptyKeptGrids();

// Table tags kept as read. Reading a large table (a printer profile's lut16
// of tens of thousands of entries) is most of a build that keeps nothing,
// and the same profile often meets another one: the same CMYK profile
// towards many RGB profiles. A table tag of kKeptTableMinimum bytes or more
// whose bytes equal those of a tag read before takes a copy of that read.
inline constexpr std::size_t kKeptTableMinimum = 4096;
inline constexpr std::size_t kMaxKeptTables = 16;
inline constexpr std::size_t kMaxKeptTableBytes = std::size_t{8} << 20;
struct TagValue;
// True with `value` holding a copy of the table read from a tag of these
// bytes (type signature included); false when none is kept, or memory runs
// out (`value` then holds nothing).
bool TakeKeptTable(std::span<const std::uint8_t> tag, TagValue* value);
// Keeps a copy of the table (lut or lutAB) read from a tag of these bytes.
void KeepTable(std::span<const std::uint8_t> tag, const TagValue& value);
KeptGridCounts KeptTables();

}  // namespace ctkit::icc
