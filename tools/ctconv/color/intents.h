// Rendering intents on the command line: their names, what a profile serves,
// and the warning for a profile read through its perceptual tables instead.
#ifndef CTCONV_INTENTS_H
#define CTCONV_INTENTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/status.h"

namespace ctconv {

// The colour space a built-in identifier (ICC_PROFILE_*) stands for, as its
// signature reads without blanks: "RGB", "Lab", "CMYK" or "CMY".
std::string KindOfId(std::uint32_t id);

// ICC_INTENT_* for "perceptual", "relative", "saturation" or "absolute".
std::optional<std::int32_t> IntentFromName(const std::string& name);
// The name --intent takes for ICC_INTENT_*.
const char* IntentName(std::int32_t intent);

// The intents of a mask of (1 << ICC_INTENT_*), as --intent names them,
// comma-separated; "none" for an empty mask.
std::string IntentList(std::uint32_t mask);

// One side of a transform: the profile's bytes and how a message names it.
struct ProfileSide {
  std::string name;  // "the built-in CMYK profile 107", "the profile FILE", ...
  std::vector<unsigned char> bytes;
};

// The profile the engine uses for built-in identifier `id`: the one named
// with --KIND-profile, else the built-in one.
ProfileSide EngineProfile(const std::vector<ProfileOverride>& overrides, std::uint32_t id);

// The warnings of a transform from `source` to `destination` for `intent`:
// one for each side whose profile has no table of the intent there, which
// the engine reads through its perceptual table instead; none for
// perceptual, or when both sides have the intent's tables.
std::vector<std::string> IntentFallbacks(const ProfileSide& source, const ProfileSide& destination,
                                         std::int32_t intent);

}  // namespace ctconv

#endif
