// How fltLoad converts the lines of four-separation files: one conversion
// from CMYK to B, G, R rows through the built-in profiles, created before the
// first line, run once per line and released after the last.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ctkit/color.h"
#include "ctkit/filter.h"
#include "filter/ct_file.h"
#include "runtime/host_block.h"

namespace ctkit::filter {

// The engine operations the loader calls. Tests put a recording engine in
// place of the module's own.
struct CmykEngine {
  std::int32_t (*create)(ConversionHandle** handle, ColorSpaceId source, ColorSpaceId destination,
                         const ConversionParams* params);
  std::int32_t (*run)(const ConversionHandle* handle, const void* source, void* destination,
                      std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                      std::int32_t destinationAlignment);
  std::int32_t (*release)(ConversionHandle* handle);
  // Runs of one handle may be made on several threads at once.
  bool concurrentRuns = false;
};

// Replaces the engine used by later loads; null restores the module's own.
void SetCmykEngine(const CmykEngine* engine);

// The records the loader hands to the engine.
inline constexpr std::int32_t kCmykWhiteCode = 50;
inline constexpr std::int32_t kCmykBlackRatio = 250;

// Builds the engine's source pixels of one line from the four separation
// runs: each sample complemented, in C, M, Y, K order.
void BuildCmykLine(const std::uint8_t* c, const std::uint8_t* m, const std::uint8_t* y,
                   const std::uint8_t* k, std::uint8_t* source, std::int32_t width);

// The conversion of a four-separation file and the two records it was
// created with; released when the load ends, however it ends.
class CmykConversion {
 public:
  CmykConversion();
  ~CmykConversion();
  CmykConversion(const CmykConversion&) = delete;
  CmykConversion& operator=(const CmykConversion&) = delete;

  // FLT_OK, FLT_NO_MEMORY for the records, or the engine's status.
  std::int32_t Create();
  // One line of `width` C, M, Y, K pixels into a B, G, R row.
  std::int32_t Run(const std::uint8_t* source, std::uint8_t* row, std::int32_t width) const;
  bool concurrentRuns() const { return engine_.concurrentRuns; }

 private:
  const CmykEngine& engine_;
  runtime::HostPtr<WhitePoint> white_;
  runtime::HostPtr<CmykOptions> options_;
  ConversionHandle* handle_ = nullptr;
};

// fltLoad's working buffers of one line: the four separation runs, the
// engine's source pixels and the row handed to the host.
struct CmykLineBuffers {
  std::uint8_t* separation[4];
  std::uint8_t* source;
  std::uint8_t* row;
};

// Creates the conversion of a four-separation image of `lines` lines of
// `width` pixels, each separation run `run` bytes long, and loads every
// line. Large images go through a ring of lines: a few worker threads (as
// many as the host's cap, fltSetLoadThreads, and the other loads of the
// process leave) are started first; when the conversion's grid is sampled
// they sample it, while the calling thread reads the ring's first lines;
// then the calling thread reads lines ahead into the ring's slots as far as
// it allows, the workers convert each line as soon as it is read, and the
// calling thread converts a line itself when the next one to deliver is not
// ready. Small images, and any image whose engine cannot share a handle
// between threads or for which threads or ring buffers cannot be had, load
// line by line in `line`. Either way the rows reach the host in order on the
// calling thread, and the status is the conversion's when it cannot be
// created (nothing is delivered then), that of the first line whose
// conversion fails, or FLT_OK.
std::int32_t LoadCmyk(const FltLoadRecord& record, BufferedReader& reader, const CmykLineBuffers& line,
                      std::int32_t width, std::int32_t lines, std::size_t run);

}  // namespace ctkit::filter
