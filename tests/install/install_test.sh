#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the tree elsewhere, and
# runs what was installed with no LD_LIBRARY_PATH: ctconv, the example host
# built through pkg-config, and the same example built as a CMake project
# with find_package(ctkit). Both hosts must write the very bytes ctconv
# writes for the bundled grey, RGB and CMYK samples.
#
#   install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CMAKE GENERATOR MAKE_PROGRAM
set -euo pipefail
build=$1 source=$2 cc=$3 cmake=$4 generator=$5 make_program=$6
unset LD_LIBRARY_PATH

work=$(mktemp -d "${TMPDIR:-/tmp}/ctkit-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "install into a temporary prefix, then move the tree"
"$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
pc=$(find "$prefix" -name ctkit.pc -print -quit)
[[ -n $pc ]] || fail "no ctkit.pc under the prefix"
libdir=$(dirname "$(dirname "$pc")")
for f in bin/ctconv share/man/man1/ctconv.1 share/doc/ctkit/LICENSE include/ctkit/filter.h; do
  [[ -f $prefix/$f ]] || fail "$f is not installed"
done

step "RUNPATHs are relative to the installed files"
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
[[ $(runpath "$libdir/libctkit.so.0") == '$ORIGIN' ]] || fail "libctkit RUNPATH is '$(runpath "$libdir/libctkit.so.0")'"
[[ $(runpath "$prefix/bin/ctconv") == '$ORIGIN/../'"${libdir#"$prefix"/}" ]] || fail "ctconv RUNPATH is '$(runpath "$prefix/bin/ctconv")'"

step "the installed ctconv runs"
"$prefix/bin/ctconv" --version || fail "installed ctconv does not start"
kinds=(grey rgb cmyk)
for kind in "${kinds[@]}"; do
  "$prefix/bin/ctconv" convert -q "$source/examples/sample-$kind.ct" "$work/ctconv-$kind.pnm" ||
    fail "installed ctconv cannot convert sample-$kind.ct"
done

# Runs one build of the example host over every sample and compares.
check_host() {
  local name=$1 host=$2
  local -A described=([grey]=grey [rgb]=RGB [cmyk]=CMYK)
  for kind in "${kinds[@]}"; do
    "$host" "$source/examples/sample-$kind.ct" "$work/$name-$kind.pnm" >"$work/$name-$kind.out" ||
      fail "$name cannot load sample-$kind.ct"
    grep -q "sample-$kind.ct: 64 x 48, ${described[$kind]}, 72 x 72 pixels per inch" "$work/$name-$kind.out" ||
      fail "$name describes sample-$kind.ct as: $(head -n 1 "$work/$name-$kind.out")"
    cmp "$work/$name-$kind.pnm" "$work/ctconv-$kind.pnm" || fail "$name and ctconv differ on sample-$kind.ct"
  done
  # Not a Scitex CT file: a clear error, exit 1, and no output at all.
  local out=$work/$name-refused.pnm
  if "$host" "$source/LICENSE" "$out" 2>"$work/$name-refused.err"; then fail "$name accepted a text file"; fi
  grep -q "not a Scitex CT file (or an unsupported number of separations) (status -9)" "$work/$name-refused.err" ||
    fail "$name: unexpected message: $(cat "$work/$name-refused.err")"
  [[ ! -e $out && ! -e $out.part ]] || fail "$name left an output behind after a failure"
}

step "a plain C host built with pkg-config"
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/examples/load_ct.c" \
  $(pkg-config --cflags --libs ctkit) -Wl,-rpath,"$(pkg-config --variable=libdir ctkit)" \
  -o "$work/load_ct_pkgconfig" || fail "load_ct does not build with pkg-config"
check_host load_ct_pkgconfig "$work/load_ct_pkgconfig"

step "a CMake project with find_package(ctkit)"
"$cmake" -S "$source/examples" -B "$work/cmake-build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" || { cat "$work/cmake.log"; fail "the example does not configure"; }
"$cmake" --build "$work/cmake-build" >"$work/build.log" || { cat "$work/build.log"; fail "the example does not build"; }
check_host load_ct_cmake "$work/cmake-build/load_ct"

echo "== the installed tree works from any prefix"
