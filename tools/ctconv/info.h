// ctconv info [-v] FILE...: what the converter would read from each file.
#ifndef CTCONV_INFO_H
#define CTCONV_INFO_H

#include "cli/args.h"

namespace ctconv {

// One line per file on stdout (and with -v, for Scitex CT files, the
// header's details indented below it); a failure is one line on stderr.
// The exit status: 0, or 1 when any file failed.
int RunInfo(const Options& options);

}  // namespace ctconv

#endif
