// The command line: ctconv [-q] [-f FORMAT] convert IN OUT, ctconv info
// FILE..., --help, --version. Options may stand anywhere; "--" ends them.
#ifndef CTCONV_ARGS_H
#define CTCONV_ARGS_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "formats.h"
#include "input_limits.h"

namespace ctconv {

enum class Command { kHelp, kVersion, kInfo, kConvert, kProfiles };

// A profile file that replaces a built-in profile (--cmyk-profile and kin).
struct ProfileOverride {
  std::uint32_t id;  // the built-in profile's identifier
  std::string file;
};

struct Options {
  Command command = Command::kHelp;
  bool quiet = false;
  bool fillMissing = false;  // --fill-missing: convert truncated Scitex CT files
  InputLimits limits;        // --max-pixels
  // --sync (true): flush every output to disk; --no-sync (false): none;
  // neither: only an output that replaces an existing file.
  std::optional<bool> sync;
  std::vector<ProfileOverride> profiles;
  std::optional<Format> outputFormat;  // -f
  std::optional<std::string> exportDirectory;  // profiles --export DIR
  std::vector<std::string> files;
};

// Fills `options`, or gives the message of a usage error.
std::optional<std::string> ParseArguments(int argc, char** argv, Options& options);

void PrintUsage(std::FILE* stream);
void PrintHelp();
void PrintVersion();

}  // namespace ctconv

#endif
