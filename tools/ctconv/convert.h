// ctconv convert IN OUT.
#ifndef CTCONV_CONVERT_H
#define CTCONV_CONVERT_H

#include "cli/args.h"

namespace ctconv {

// The exit status: 0, or 1 after reporting the failure.
int RunConvert(const Options& options);

}  // namespace ctconv

#endif
