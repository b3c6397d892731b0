// The command line: ctconv [-q] [-f FORMAT] convert IN OUT, ctconv convert
// [-j N] -f FORMAT -o DIR IN..., ctconv info [-v] FILE..., --help,
// --version. Options may stand anywhere; "--" ends them.
#ifndef CTCONV_ARGS_H
#define CTCONV_ARGS_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "io/formats.h"
#include "image.h"
#include "io/input_limits.h"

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
  int separations = 0;          // --separations 1|3|4: the kind of a Scitex CT OUT; 0 keeps IN's
  bool forceRgb = false;        // --rgb: a CMYK Scitex CT IN becomes an RGB TIFF
  bool ignoreEmbedded = false;  // --ignore-embedded: IN's own ICC profile is not used
  bool padOddWidths = true;     // --no-pad (false): odd-width Scitex CT OUT without pad bytes
  std::int32_t intent = 0;      // --intent: ICC_INTENT_*, perceptual unless given
  bool intentGiven = false;
  bool blackPointCompensation = false;  // --black-point-compensation
  std::optional<Format> outputFormat;  // -f
  std::string formatName;              // -f as given, lower case: a batch's extension
  std::optional<Resolution> resolution;        // --resolution
  std::optional<std::string> outputDirectory;  // convert -o DIR: a batch
  std::optional<std::uint64_t> jobs;           // -j N
  bool verbose = false;                        // info -v
  std::optional<std::string> exportDirectory;  // profiles --export DIR
  std::vector<std::string> files;
};

// Whether conversions through profiles take the intent's transform
// (IccTransformCreateIntent) rather than the engine's perceptual one.
bool UsesIntentPath(const Options& options);
// The intent handed to IccTransformCreateIntent, with its flags.
std::int32_t EngineIntent(const Options& options);

// The largest value --resolution takes, in pixels per inch.
constexpr std::int32_t kMaxResolution = 1000000;

// Fills `options`, or gives the message of a usage error.
std::optional<std::string> ParseArguments(int argc, char** argv, Options& options);

void PrintUsage(std::FILE* stream);
void PrintHelp();
void PrintVersion();

}  // namespace ctconv

#endif
