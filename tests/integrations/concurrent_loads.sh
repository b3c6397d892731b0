#!/usr/bin/env bash
# CMYK loads on 24 threads at once, eight through the Python package, eight
# through the gdk-pixbuf loader and eight through it at half the size,
# against a temporary install prefix. With PRELOAD (a ThreadSanitizer runtime, for a build made with
# -fsanitize=thread) the process runs under it and any report fails.
#   concurrent_loads.sh BUILD_DIR SOURCE_DIR CMAKE PYTHON [PRELOAD]
set -euo pipefail
build=$1 source=$2 cmake=$3 python=$4 preload=${5:-}
source "$(dirname "$0")/install_prefix.sh"
site=$(find "$prefix" -type d -path '*python3/site-packages' -print -quit)
cache=$(find "$prefix" -name loaders.cache -print -quit)
[[ -f $site/ctkit/__init__.py ]] || fail "the Python package is not installed"
if [[ -n $preload && -n $cache ]]; then
  # The install step's gdk-pixbuf-query-loaders could not load a loader
  # built for the sanitizer without its runtime: the cache again, under it.
  query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
  system=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
  LD_PRELOAD=$preload "$query" "$system"/*.so "$(dirname "$cache")"/loaders/*.so >"$cache" ||
    fail "gdk-pixbuf-query-loaders under the sanitizer"
fi
[[ -n $cache ]] && grep -q scitex-ct "$cache" || fail "no loaders cache naming the loader"
unset CTKIT_LIBRARY CTKIT_PREFIX
export PYTHONPATH=$site GDK_PIXBUF_MODULE_FILE=$cache PYTHONDONTWRITEBYTECODE=1
if [[ -n $preload ]]; then
  # GLib's slice allocator recycles memory between threads where the
  # sanitizer cannot see it: plain malloc instead.
  export LD_PRELOAD=$preload G_SLICE=always-malloc
  export TSAN_OPTIONS="halt_on_error=1 exitcode=66 report_signal_unsafe=0 suppressions=$source/tests/integrations/tsan_suppressions.txt"
fi
"$python" "$source/tests/integrations/concurrent_loads.py" "$work" "$source/examples/sample-cmyk.ct"
