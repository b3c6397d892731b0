"""Builds the ctkit wheel: the Python package with the C libraries it needs.

`pip install ./python` (from a checkout of the whole project) configures the
project with CMake, builds libctkit, libctkit_host and ctconv, and puts them
into the package as ctkit/_native/lib and ctkit/_native/bin, laid out as an
installed prefix so their relative RUNPATHs ($ORIGIN, $ORIGIN/../lib) find
each other wherever the package lands. Nothing is fetched: offline,

    pip install --no-build-isolation --no-index ./python

builds with the setuptools and wheel already installed.

CTKIT_BUILD_DIR names the CMake build folder (default: build/python in the
project); a later install rebuilds only what changed. CMake honours
CMAKE_BUILD_PARALLEL_LEVEL for the number of jobs.
"""

import os
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # pragma: no cover - sdist or a build without wheel
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(HERE)
# What the package runs on, from the build tree: (target's file, folder in _native).
NATIVE = [("src/libctkit.so.0", "lib"), ("src/host/libctkit_host.so.0", "lib"),
          ("tools/ctconv/ctconv", "bin")]


def _build_native():
    if not os.path.isfile(os.path.join(PROJECT, "CMakeLists.txt")):
        raise SystemExit("ctkit: the package builds from a checkout of the whole project "
                         f"(no CMakeLists.txt in {PROJECT})")
    build = os.environ.get("CTKIT_BUILD_DIR") or os.path.join(PROJECT, "build", "python")
    cmake = shutil.which("cmake") or "cmake"
    # The binaries carry the RUNPATHs of an installed tree from the start,
    # so they can be copied as they are built (nothing built runs at build
    # time without tests).
    configure = [cmake, "-S", PROJECT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 "-DCTKIT_BUILD_TESTS=OFF", "-DCTKIT_BUILD_BENCH=OFF", "-DCTKIT_BUILD_FUZZ=OFF",
                 "-DCTKIT_BUILD_TOOLS=ON", "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
                 "-DCMAKE_INSTALL_LIBDIR=lib", "-DCMAKE_INSTALL_BINDIR=bin"]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True)
    subprocess.run([cmake, "--build", build, "--target", "ctkit", "ctkit_host", "ctconv"],
                   check=True)
    return [(os.path.join(build, path), folder) for path, folder in NATIVE]


class BuildWithNative(build_py):
    """The package's Python files, then the native files beside them."""

    def run(self):
        super().run()
        native = os.path.join(self.build_lib, "ctkit", "_native")
        shutil.rmtree(native, ignore_errors=True)
        for path, folder in _build_native():
            os.makedirs(os.path.join(native, folder), exist_ok=True)
            # The soname's link resolves to the versioned file; the copy
            # carries the soname, which is what the others ask for.
            shutil.copy2(os.path.realpath(path),
                         os.path.join(native, folder, os.path.basename(path)))


commands = {"build_py": BuildWithNative}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel for this platform (it holds machine code) but any Python 3."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands)
