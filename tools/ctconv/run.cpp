#include "run.h"

#include <cstdio>
#include <new>
#include <string>

#include "args.h"
#include "convert.h"
#include "ct_input.h"
#include "profile_info.h"
#include "profiles.h"
#include "status.h"

namespace ctconv {
namespace {

// One line per Scitex CT file; 1 when any file failed.
int RunInfo(const Options& options) {
  int exitStatus = 0;
  for (const std::string& file : options.files) {
    FltFileInfo info{};
    std::int32_t status = FLT_OK;
    if (Error error = DescribeCt(file, info, status)) {
      Report(file, *error);
      exitStatus = 1;
    } else if (status == FLT_NOT_THIS_FORMAT) {
      std::fprintf(stderr, "ctconv: %s: not a Scitex CT file\n", file.c_str());
      exitStatus = 1;
    } else if (status != FLT_OK) {
      Report(file, FilterFailure(status));
      exitStatus = 1;
    } else {
      const Resolution resolution = CtResolution(file, info);
      std::printf("%s: %d x %d, %d bits per pixel, ", file.c_str(), info.width, info.height,
                  info.bitsPerPixel);
      if (resolution.known()) {
        std::printf("%d x %d pixels per inch", resolution.x, resolution.y);
      } else {
        std::printf("resolution unknown");
      }
      if (ReadSeparations(file) == 4) {
        std::printf("; %s", CmykConversionNote(options.profiles).c_str());
      }
      std::printf("\n");
    }
  }
  return exitStatus;
}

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
    std::fprintf(stderr, "ctconv: %s\n", problem->c_str());
    PrintUsage(stderr);
    return 2;
  }
  if (options.command == Command::kInfo || options.command == Command::kConvert) {
    std::string failedFile;
    if (Error error = RegisterProfiles(options.profiles, failedFile)) {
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
      return RunConvert(options);
    case Command::kProfiles:
      return RunProfiles(options);
  }
  return 2;
}

}  // namespace ctconv

