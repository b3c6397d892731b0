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
  std::vector<ProfileOverride> profiles;
  int separations = 0;          // --separations 1|3|4: the kind of a Scitex CT OUT; 0 keeps IN's
  bool forceRgb = false;        // --rgb: a CMYK Scitex CT IN becomes an RGB TIFF
  bool ignoreEmbedded = false;  // --ignore-embedded: IN's own ICC profile is not used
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
