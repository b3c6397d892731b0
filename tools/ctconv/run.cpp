#include "run.h"

#include <cstdio>
#include <new>
#include <string>

#include "cli/args.h"
#include "cli/batch.h"
#include "convert.h"
#include "info.h"
#include "color/profile_info.h"
#include "color/profiles.h"
#include "cli/status.h"

namespace ctconv {
namespace {

int RunProfiles(const Options& options) {
  std::string failedFile;
  Error error = options.exportDirectory ? ExportProfiles(*options.exportDirectory, failedFile)
                                        : ListProfiles(options.profiles, failedFile);
  if (error) {
    Report(failedFile, *error);
    return 1;
  }
  return 0;
}

}  // namespace

int Run(int argc, char** argv) {
  Options options;
  if (std::optional<std::string> problem = ParseArguments(argc, argv, options)) {
    std::fprintf(stderr, "ctconv: %s\nTry 'ctconv --help' for more information.\n", problem->c_str());
    return 2;
  }
  // Text on stdout goes out a line at a time, so that with stderr, which is
  // unbuffered, on the same pipe every line comes in the order written.
  // (A converted image written to stdout keeps full buffering.)
  if (options.command != Command::kConvert || options.outputDirectory) {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  if (options.command == Command::kInfo || options.command == Command::kConvert) {
    std::string failedFile;
    if (Error error = RegisterProfiles(options.profiles, options.command == Command::kConvert, failedFile)) {
      Report(failedFile, *error);
      return 1;
    }
  }
  switch (options.command) {
    case Command::kHelp:
      PrintHelp();
      return 0;
    case Command::kVersion:
      PrintVersion();
      return 0;
    case Command::kInfo:
      return RunInfo(options);
    case Command::kConvert:
      return options.outputDirectory ? RunBatch(options) : RunConvert(options);
    case Command::kProfiles:
      return RunProfiles(options);
  }
  return 2;
}

}  // namespace ctconv

