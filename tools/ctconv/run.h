// The whole of ctconv behind main: the command line in, the exit status
// out (0 success, 1 a failure reported on stderr, 2 a usage error).
#ifndef CTCONV_RUN_H
#define CTCONV_RUN_H

namespace ctconv {

int Run(int argc, char** argv);

}  // namespace ctconv

#endif
