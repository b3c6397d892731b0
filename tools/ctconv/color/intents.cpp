#include "color/intents.h"

#include "builtin_profiles.h"
#include "ctkit/color.h"
#include "ctkit/icc.h"
#include "color/profile_file.h"

namespace ctconv {
namespace {

constexpr const char* kNames[] = {"perceptual", "relative", "saturation", "absolute"};

// The table an intent reads on one side: A2B0/B2A0 perceptual, A2B1/B2A1
// for both colorimetric intents, A2B2/B2A2 saturation.
std::string TableOf(std::int32_t intent, bool asSource) {
  const int index = intent == ICC_INTENT_ABSOLUTE ? ICC_INTENT_RELATIVE : intent;
  return std::string(asSource ? "A2B" : "B2A") + static_cast<char>('0' + index);
}

// Whether `side` can serve `intent` there; a profile the engine cannot read
// at all is left to the transform's own message.
bool Serves(const ProfileSide& side, std::int32_t intent, bool asSource) {
  std::uint32_t asSourceMask = 0, asDestinationMask = 0;
  // Profile bytes are capped far below 4 GiB when read.
  if (IccProfileIntents(nullptr, side.bytes.data(), static_cast<std::uint32_t>(side.bytes.size()),
                        &asSourceMask, &asDestinationMask) != CT_OK) {
    return true;
  }
  return ((asSource ? asSourceMask : asDestinationMask) & (1u << intent)) != 0;
}

}  // namespace

std::string KindOfId(std::uint32_t id) {
  switch (id) {
    case ICC_PROFILE_RGB: return "RGB";
    case ICC_PROFILE_LAB: return "Lab";
    case ICC_PROFILE_CMYK: return "CMYK";
    case ICC_PROFILE_CMY: return "CMY";
    default: return "?";
  }
}

std::optional<std::int32_t> IntentFromName(const std::string& name) {
  for (std::int32_t intent = ICC_INTENT_PERCEPTUAL; intent <= ICC_INTENT_ABSOLUTE; ++intent) {
    if (name == kNames[intent]) return intent;
  }
  return std::nullopt;
}

const char* IntentName(std::int32_t intent) {
  return intent >= ICC_INTENT_PERCEPTUAL && intent <= ICC_INTENT_ABSOLUTE ? kNames[intent] : "?";
}

std::string IntentList(std::uint32_t mask) {
  std::string list;
  for (std::int32_t intent = ICC_INTENT_PERCEPTUAL; intent <= ICC_INTENT_ABSOLUTE; ++intent) {
    if ((mask & (1u << intent)) == 0) continue;
    if (!list.empty()) list += ',';
    list += kNames[intent];
  }
  return list.empty() ? "none" : list;
}

ProfileSide EngineProfile(const std::vector<ProfileOverride>& overrides, std::uint32_t id) {
  ProfileSide side;
  const ProfileOverride* named = nullptr;
  for (const ProfileOverride& profile : overrides) {
    if (profile.id == id) named = &profile;  // the last one given wins, as registration does
  }
  if (named != nullptr) {
    side.name = "the profile " + named->file;
    // Registration has read the same file before any conversion began.
    if (ReadProfileFile(named->file, side.bytes)) side.bytes.clear();
    return side;
  }
  side.name = "the built-in " + KindOfId(id) + " profile " + std::to_string(id);
  for (const auto& builtin : ctkit::builtin::kBuiltinProfiles) {
    if (builtin.id == id) side.bytes.assign(builtin.data, builtin.data + builtin.size);
  }
  return side;
}

std::vector<std::string> IntentFallbacks(const ProfileSide& source, const ProfileSide& destination,
                                         std::int32_t intent) {
  std::vector<std::string> warnings;
  if (intent == ICC_INTENT_PERCEPTUAL) return warnings;
  for (const bool asSource : {true, false}) {
    const ProfileSide& side = asSource ? source : destination;
    if (Serves(side, intent, asSource)) continue;
    warnings.push_back(side.name + " has no " + TableOf(intent, asSource) + " table for the " +
                       IntentName(intent) + " intent as the " + (asSource ? "source" : "destination") +
                       "; its perceptual table is used");
  }
  return warnings;
}

}  // namespace ctconv
