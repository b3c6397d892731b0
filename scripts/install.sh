#!/usr/bin/env bash
# Builds ctkit and installs it into PREFIX: the packages the build and the
# viewer integrations need (those missing, with apt-get), a build folder of
# its own (build/install: Release, no tests; neither the test command's nor
# the example's build is reconfigured), as many build jobs as scripts/lib/
# jobs.sh allows, then `cmake --install`. A PREFIX the user cannot write to
# (/usr/local, /usr) is installed into through sudo.
#   scripts/install.sh PREFIX
set -euo pipefail
if [[ $# -ne 1 || -z $1 || $1 == -* ]]; then
  echo "usage: scripts/install.sh PREFIX   (for example ~/.local/ctkit or /usr/local)" >&2
  exit 2
fi
prefix=$(realpath -m -- "$1")
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh
jobs=$(jobs_for 8)

scripts/install-deps.sh --viewers
# Configured for PREFIX itself, so the library folder is the one that
# prefix uses (lib/<multiarch> under /usr on Debian, where gdk-pixbuf looks
# for loaders).
build=build/install
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCTKIT_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j "$jobs"

existing=$prefix
while [[ ! -e $existing ]]; do existing=$(dirname "$existing"); done
sudo=()
[[ $(id -u) -ne 0 && ! -w $existing ]] && sudo=(sudo)
"${sudo[@]}" cmake --install "$build"
echo "installed into $prefix"
