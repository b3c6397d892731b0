// ctconv: a command-line host of the ctkit filter module.
#include <cstdio>
#include <new>

#include "run.h"

int main(int argc, char** argv) {
  try {
    const int status = ctconv::Run(argc, argv);
    if (std::fflush(stdout) != 0) return 1;
    return status;
  } catch (const std::bad_alloc&) {
    std::fputs("ctconv: out of memory\n", stderr);
    return 1;
  }
}
