#!/usr/bin/env bash
# pytest over the Python package and its Pillow plugin as installed into a
# temporary prefix; the package finds libctkit from where it is installed.
#   python_test.sh BUILD_DIR SOURCE_DIR CMAKE PYTHON
set -euo pipefail
build=$1 source=$2 cmake=$3 python=$4
source "$(dirname "$0")/install_prefix.sh"
site=$(find "$prefix" -type d -path '*python3/site-packages' -print -quit)
[[ -f $site/ctkit/__init__.py ]] || fail "the Python package is not installed"
unset CTKIT_LIBRARY CTKIT_PREFIX
export PYTHONPATH=$site CTKIT_CTCONV=$ctconv CTKIT_SAMPLES=$source/examples
export PYTHONDONTWRITEBYTECODE=1
cd "$work"
"$python" -m pytest -q -p no:cacheprovider "$source/tests/integrations/test_python.py"
# The prefix's copy runs the prefix's ctconv too.
PYTHONPATH=$site "$python" -m ctkit info "$source/examples/sample-rgb.ct" >"$work/m.out" ||
  fail "python -m ctkit info from the prefix"
"$ctconv" info "$source/examples/sample-rgb.ct" | cmp - "$work/m.out" ||
  fail "python -m ctkit info from the prefix says: $(cat "$work/m.out")"
