// Linked into ctconv_named_temporaries, a test build of ctconv that never
// creates unnamed files, so that the named temporary files of a file system
// without O_TMPFILE can be tested on any machine.
#include "os/posix/temporary_names.h"

namespace ctconv {

bool UnnamedFilesWanted() { return false; }

}  // namespace ctconv
