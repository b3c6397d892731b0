#!/usr/bin/env bash
# Batches on a Dask cluster of real processes on 127.0.0.1: pytest starts
# dask-scheduler and dask-worker (python3-distributed) with the package as
# installed into a temporary prefix, whose ctconv the workers run.
#   dask_test.sh BUILD_DIR SOURCE_DIR CMAKE PYTHON [PYTEST ARGUMENTS...]
set -euo pipefail
build=$1 source=$2 cmake=$3 python=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../install_prefix.sh"
site=$(find "$prefix" -type d -path '*python3/site-packages' -print -quit)
[[ -f $site/ctkit/distributed.py ]] || fail "the Python package is not installed with ctkit.distributed"
"$python" -c 'import distributed' 2>/dev/null ||
  fail "python3-distributed is missing (scripts/install-deps.sh --test installs it)"
for program in dask-scheduler dask-worker; do
  command -v "$program" >/dev/null || fail "$program is missing (python3-distributed)"
done
unset CTKIT_LIBRARY CTKIT_PREFIX
export PYTHONPATH=$site CTKIT_CTCONV=$ctconv CTKIT_SAMPLES=$source/examples
export PYTHONDONTWRITEBYTECODE=1
cd "$work"
"$python" -m pytest -q -p no:cacheprovider "$here/test_dask.py" "${@:5}"
