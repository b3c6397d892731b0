# Sourced by the integration tests: installs the build into a temporary
# prefix ($prefix, under $work, removed on exit) with no LD_LIBRARY_PATH.
unset LD_LIBRARY_PATH
work=$(mktemp -d "${TMPDIR:-/tmp}/ctkit-integ.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
libdir=$(dirname "$(find "$prefix" -name libctkit.so.0 -print -quit)")
[[ -d $libdir ]] || fail "libctkit is not installed"
ctconv=$prefix/bin/ctconv
