"""`python3 -m ctkit ARGS...` runs ctconv's command line (ctconv info,
convert, profiles ...): the ctconv bundled in the package, else the one of
the prefix the package is installed in, else the one on PATH.

`python3 -m ctkit convert --scheduler ADDRESS ...` runs the batch on a Dask
cluster instead (ctkit.distributed), each file converted by that ctconv on
a worker."""

import os
import sys

from ._ctconv_path import ctconv_path


def main():
    if any(word == "--scheduler" or word.startswith("--scheduler=") for word in
           sys.argv[1:sys.argv.index("--") if "--" in sys.argv else len(sys.argv)]):
        from .distributed import cli
        return cli(sys.argv[1:])
    program = ctconv_path()
    if program is None:
        sys.stderr.write("ctkit: cannot find ctconv (not bundled, not in the prefix, not on PATH)\n")
        return 127
    sys.stdout.flush()
    os.execv(program, [program] + sys.argv[1:])
    return 127  # not reached: execv replaces the process or raises


if __name__ == "__main__":
    sys.exit(main())
