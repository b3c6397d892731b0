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
