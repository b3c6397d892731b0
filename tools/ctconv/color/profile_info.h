// What ctconv tells about ICC profiles: the colour space and description read
// from a profile's bytes, the list of built-in profiles, and their export.
#ifndef CTCONV_PROFILE_INFO_H
#define CTCONV_PROFILE_INFO_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/status.h"

namespace ctconv {

struct ProfileSummary {
  std::string colourSpace;  // the header's data colour space, e.g. "CMYK"
  std::string description;  // the 'desc' tag's text, or "" when it has none
};
// Reads only what lies inside `bytes`; a malformed profile gives blanks.
ProfileSummary SummariseProfile(std::span<const unsigned char> bytes);

// The colour space the colour engine reads in a profile (IccProfileSpaces),
// as a signature without its trailing blanks ("RGB", "CMYK", "GRAY");
// none when the engine cannot read the profile.
std::optional<std::string> EngineColourSpace(std::span<const unsigned char> bytes);

// One line per profile the engine will use for each identifier:
// "107  CMYK  CMYK  description (built-in); intents as source: LIST; as
// destination: LIST" ("(FILE)" for a replaced one), LIST naming the intents
// as --intent does, comma-separated, or "none".
Error ListProfiles(const std::vector<ProfileOverride>& overrides, std::string& failedFile);
// Writes the built-in profiles into `directory` as .icc files.
Error ExportProfiles(const std::string& directory, std::string& failedFile);

// For `info` of a four-separation file: which profiles convert it, by name
// (a built-in profile's description, without its parenthesis unless
// `fullNames`; a replacement's file).
std::string CmykConversionNote(const std::vector<ProfileOverride>& overrides,
                               bool fullNames = false);

}  // namespace ctconv

#endif
