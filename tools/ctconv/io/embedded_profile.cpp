/*
 * Copies an ICC profile found inside an image into the caller's vector once its size passes a
 * lower and an upper bound; an image without a profile counts as success.
 */
#include "io/embedded_profile.h"

#include <string>

#include "color/profile_file.h"

namespace ctconv {
namespace {
constexpr std::uint64_t kIccHeaderBytes = 128;
}  // namespace

Error TakeEmbeddedProfile(const void* data, std::uint64_t size, std::vector<unsigned char>& profile) {
  profile.clear();
  if (data == nullptr || size == 0) return std::nullopt;
  // Both bounds come before the copy, so a refused size allocates nothing and leaves the vector
  // empty.
  if (size > kMaxProfileBytes) {
    return MakeFailure(Status::kBadInput, "the embedded ICC profile of " + std::to_string(size) +
                                              " bytes is larger than " +
                                              std::to_string(kMaxProfileBytes) + " bytes");
  }
  if (size < kIccHeaderBytes) {
    return MakeFailure(Status::kBadInput, "the embedded ICC profile is shorter than its header");
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  profile.assign(bytes, bytes + size);
  return std::nullopt;
}

}  // namespace ctconv
