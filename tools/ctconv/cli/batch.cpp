/*
 * Works out an output path for each input of a batch, sets aside the inputs that cannot run, and
 * passes the rest to RunBatchItems. Refusals are reported before any conversion starts and are
 * added to the failures that RunBatchItems returns, so the summary and the exit status cover both.
 * RunBatch needs options.outputDirectory to hold a value.
 */
#include "cli/batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "os/batch_runner.h"
#include "cli/progress.h"
#include "cli/status.h"

namespace ctconv {
namespace {

// Stops at one character, so the root "/" survives; an empty path stays empty.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string BatchOutputPath(const std::string& directory, const std::string& in,
                            const std::string& extension) {
  // Without this, "scans/" would give an empty base name.
  const std::string path = WithoutTrailingSlashes(in);
  const std::size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  // Only the last extension goes: "a.b.tif" becomes "a.b", while ".hidden" has its only dot at 0
  // and stays whole.
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  const std::string dir = WithoutTrailingSlashes(directory);
  return (dir == "/" ? "" : dir) + "/" + base + "." + extension;
}

int RunBatch(const Options& options) {
  const auto start = std::chrono::steady_clock::now();
  const std::string& directory = *options.outputDirectory;
  if (Error error = CheckBatchDirectory(directory)) {
    Report(directory, *error);
    return 1;
  }
  // Inputs that cannot run fail first, each with its line; the rest run.
  std::vector<BatchItem> items;
  // Maps each output path to the input that claimed it: "a/x.tif" and "b/x.png" both claim x in
  // the directory.
  std::map<std::string, std::string> firstInputOf;
  std::size_t refused = 0;
  for (const std::string& in : options.files) {
    const std::string out = BatchOutputPath(directory, in, options.formatName);
    if (in == "-") {
      Report(in, MakeFailure(Status::kCannotOpenInput,
                             "standard input cannot be part of a batch"));
      ++refused;
      continue;
    }
    // A failed emplace leaves the earlier entry alone, so first->second names the input that keeps
    // the output.
    const auto [first, inserted] = firstInputOf.emplace(out, in);
    if (!inserted) {
      Report(in, MakeFailure(Status::kCannotCreateOutput,
                             "not converted: " + EscapedName(out) + " is the output of " +
                                 EscapedName(first->second) +
                                 ", given first"));
      ++refused;
      continue;
    }
    items.push_back({in, out});
  }
  const std::uint64_t wanted = options.jobs ? *options.jobs : BatchProcessorCount();
  // At least one job and no more than there are items: 8 wanted for 3 items gives 3, and 0 wanted
  // gives 1.
  const auto jobs = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(wanted, items.size())));
  std::size_t failed = refused;
  if (!items.empty()) failed += RunBatchItems(options, items, jobs);
  // Refused inputs count too: of 5 files with 1 refused and 1 failed later, the line reads "3 of
  // 5" and "; 2 failed".
  const std::size_t total = options.files.size();
  if (!options.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "ctconv: %zu of %zu files converted into %s in %s", total - failed, total,
                 EscapedName(directory).c_str(), DurationText(seconds).c_str());
    if (failed > 0) std::fprintf(stderr, "; %zu failed", failed);
    std::fputc('\n', stderr);
  }
  return failed > 0 ? 1 : 0;
}

}  // namespace ctconv
