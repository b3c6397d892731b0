/*
 * Registers the built-in profiles with the engine, except on Windows, and then each override file
 * in the order given. The bytes of each file are read into a list that outlives the call, and the
 * engine is given a pointer to them. The first failure ends the work and is named in failedFile;
 * what was registered before it stays registered.
 */
#include "profiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>

#include "builtin_profiles.h"
#include "ctkit/icc.h"

namespace ctconv {
namespace {

// The engine keeps pointers to registered bytes, so they live for the run.
std::list<std::vector<unsigned char>>& LoadedProfiles() {
  // A list leaves its elements in place as it grows, so earlier profiles are not disturbed by
  // later ones.
  static std::list<std::vector<unsigned char>> profiles;
  return profiles;
}

Error ReadWhole(const std::string& file, std::vector<unsigned char>& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return MakeFailure(Status::kCannotOpenInput, std::string("cannot open: ") + std::strerror(errno));
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return MakeFailure(Status::kCannotOpenInput, "cannot read the profile");
  // An empty file reads without any stream error, so it needs its own test.
  if (bytes.empty()) return MakeFailure(Status::kBadInput, "the profile is empty");
  return std::nullopt;
}

}  // namespace

Error RegisterProfiles(const std::vector<ProfileOverride>& overrides, std::string& failedFile) {
#if !defined(_WIN32)
  // On Windows the profiles are resources of this executable already.
  if (const std::int32_t status = ctkit::builtin::RegisterBuiltinProfiles(); status != 1) {
    failedFile = "built-in profiles";
    return Failure{status, "cannot register the built-in profiles"};
  }
#endif
  for (const ProfileOverride& profile : overrides) {
    // The entry is made first so that the file is read directly into its lasting place.
    std::vector<unsigned char>& bytes = LoadedProfiles().emplace_back();
    if (Error error = ReadWhole(profile.file, bytes)) {
      failedFile = profile.file;
      return error;
    }
    const std::int32_t status =
        IccRegisterBuiltinProfile(profile.id, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // Only 1 means success; another status is passed on unchanged in the Failure.
    if (status != 1) {
      failedFile = profile.file;
      return Failure{status, "cannot register the profile"};
    }
  }
  return std::nullopt;
}

}  // namespace ctconv
