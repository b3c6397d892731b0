"""Where the ctconv this package runs lies: the one bundled in the package,
else the one of the prefix the package is installed in, else the one on
PATH (None when there is none)."""

import os
import shutil


def ctconv_path():
    here = os.path.dirname(os.path.abspath(__file__))
    bundled = os.path.join(here, "_native", "bin", "ctconv")
    if os.access(bundled, os.X_OK):
        return bundled
    # An installed prefix holds the package in LIBDIR/python3/site-packages,
    # LIBDIR being lib, lib64 or lib/<triplet>.
    folder = here
    for _ in range(5):
        folder = os.path.dirname(folder)
        candidate = os.path.join(folder, "bin", "ctconv")
        if os.access(candidate, os.X_OK):
            return candidate
    return shutil.which("ctconv")
