#!/usr/bin/env bash
# Builds ctconv and converts the bundled example Scitex CT files to PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
[[ $jobs -gt 8 ]] && jobs=8

scripts/install-deps.sh
cmake --preset release -DCTKIT_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release -j "$jobs" --target ctconv
ctconv=build/release/tools/ctconv/ctconv
mkdir -p build/examples
"$ctconv" info examples/*.ct
for f in examples/*.ct; do
  out=build/examples/$(basename "${f%.ct}").png
  "$ctconv" convert "$f" "$out"
  echo "wrote $out"
done
