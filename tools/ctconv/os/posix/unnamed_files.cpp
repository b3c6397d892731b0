// Kept apart from the rest so that a test build of ctconv can link its own
// answer in its place.
#include "os/posix/temporary_names.h"

namespace ctconv {

bool UnnamedFilesWanted() { return true; }

}  // namespace ctconv
