#include "color/profiles.h"

#include <cctype>
#include <list>

#include "builtin_profiles.h"
#include "ctkit/icc.h"
#include "color/intents.h"
#include "color/profile_file.h"
#include "color/profile_info.h"

namespace ctconv {
namespace {

// The engine keeps pointers to registered bytes, so they live for the run.
std::list<std::vector<unsigned char>>& LoadedProfiles() {
  static std::list<std::vector<unsigned char>> profiles;
  return profiles;
}

}  // namespace

Error RegisterProfiles(const std::vector<ProfileOverride>& overrides, bool readable,
                       std::string& failedFile) {
#if !defined(_WIN32)
  // On Windows the profiles are resources of this executable already.
  if (const std::int32_t status = ctkit::builtin::RegisterBuiltinProfiles(); status != 1) {
    failedFile = "built-in profiles";
    return Failure{status, "cannot register the built-in profiles"};
  }
  // The built-in profiles are registered again above, so bytes registered
  // by an earlier call are no longer referred to.
  LoadedProfiles().clear();
#endif
  for (const ProfileOverride& profile : overrides) {
    std::vector<unsigned char>& bytes = LoadedProfiles().emplace_back();
    if (Error error = ReadProfileFile(profile.file, bytes)) {
      failedFile = profile.file;
      return error;
    }
    // ReadProfileFile caps the size far below 4 GiB, so it fits the count.
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // A profile the engine cannot read is the named file's fault, said
    // before any image is opened.
    std::uint32_t asSource = 0, asDestination = 0;
    if (const std::int32_t status =
            readable ? IccProfileIntents(nullptr, bytes.data(), size, &asSource, &asDestination)
                     : CT_OK;
        status != CT_OK) {
      failedFile = profile.file;
      if (status == CT_PROFILE_UNUSABLE) {
        return Failure{status, "the profile's tables or matrix/TRC model do not agree with its header"};
      }
      return Failure{status, "not an ICC profile the colour engine can read"};
    }
    // A --KIND-profile stands for KIND's colour space: any other is refused
    // before it could convert a single pixel in the wrong colours.
    const std::string kind = KindOfId(profile.id);
    if (const std::optional<std::string> space = EngineColourSpace(bytes);
        readable && space && *space != kind) {
      failedFile = profile.file;
      std::string option = kind;
      for (char& c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return Failure{CT_PROFILE_UNUSABLE, "the profile's colour space is " + *space + ", not the " + kind +
                                              " that --" + option + "-profile needs"};
    }
    const std::int32_t status = IccRegisterBuiltinProfile(profile.id, bytes.data(), size);
    if (status != 1) {
      failedFile = profile.file;
      return Failure{status, "cannot register the profile"};
    }
  }
  return std::nullopt;
}

}  // namespace ctconv
