// The ICC profiles the engine uses for four-separation files and other
// conversions: ctconv registers its built-in ones, then the user's
// replacements (--cmyk-profile and kin).
#ifndef CTCONV_PROFILES_H
#define CTCONV_PROFILES_H

#include <vector>

#include "cli/args.h"
#include "cli/status.h"

namespace ctconv {

// On failure also names the file it concerns. `readable`: a replacement the
// colour engine cannot read, or whose colour space is not its kind's, is
// refused (a conversion needs it; info only names it).
Error RegisterProfiles(const std::vector<ProfileOverride>& overrides, bool readable,
                       std::string& failedFile);

}  // namespace ctconv

#endif
