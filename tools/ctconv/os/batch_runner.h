// What the batch needs from the system: the output folder's check, the
// processor count and the running of the conversions (batch_posix.cpp,
// batch_win32.cpp).
#ifndef CTCONV_BATCH_RUNNER_H
#define CTCONV_BATCH_RUNNER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/status.h"

namespace ctconv {

struct BatchItem {
  std::string in;
  std::string out;
};

// DIR must be a directory in which files can be created.
Error CheckBatchDirectory(const std::string& directory);

// The processors ctconv may run on.
std::uint64_t BatchProcessorCount();

// Converts every item, up to `jobs` at a time, each failure one line naming
// its file; returns the number that failed.
std::size_t RunBatchItems(const Options& options, const std::vector<BatchItem>& items, std::size_t jobs);

}  // namespace ctconv

#endif
