#!/usr/bin/env bash
# Builds ctconv and converts the bundled example Scitex CT files to PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh
jobs=$(jobs_for 8)

scripts/install-deps.sh
# A build folder of its own: the test command's release build (with tests)
# and this one (without) never reconfigure each other.
build=build/run-example
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCTKIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target ctconv
ctconv=$build/tools/ctconv/ctconv
mkdir -p build/examples
"$ctconv" info examples/*.ct
for f in examples/*.ct; do
  out=build/examples/$(basename "${f%.ct}").png
  "$ctconv" convert "$f" "$out"
  echo "wrote $out"
done
