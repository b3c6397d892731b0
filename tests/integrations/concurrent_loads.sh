#!/usr/bin/env bash
# CMYK loads on sixteen threads at once, eight through the Python package
# and eight through the gdk-pixbuf loader, against a temporary install
# prefix. With PRELOAD (a ThreadSanitizer runtime, for a build made with
# -fsanitize=thread) the process runs under it and any report fails.
#   concurrent_loads.sh BUILD_DIR SOURCE_DIR CMAKE PYTHON [PRELOAD]
set -euo pipefail
build=$1 source=$2 cmake=$3 python=$4 preload=${5:-}
source "$(dirname "$0")/install_prefix.sh"
site=$(find "$prefix" -type d -path '*python3/site-packages' -print -quit)
cache=$(find "$prefix" -name loaders.cache -print -quit)
[[ -f $site/ctkit/__init__.py ]] || fail "the Python package is not installed"
[[ -n $cache ]] && grep -q scitex-ct "$cache" || fail "no loaders cache naming the loader"
unset CTKIT_LIBRARY CTKIT_PREFIX
export PYTHONPATH=$site GDK_PIXBUF_MODULE_FILE=$cache PYTHONDONTWRITEBYTECODE=1
if [[ -n $preload ]]; then
  # GLib's slice allocator recycles memory between threads where the
  # sanitizer cannot see it: plain malloc instead.
  export LD_PRELOAD=$preload G_SLICE=always-malloc
  export TSAN_OPTIONS="halt_on_error=1 exitcode=66 report_signal_unsafe=0"
fi
"$python" "$source/tests/integrations/concurrent_loads.py" "$work" "$source/examples/sample-cmyk.ct"
