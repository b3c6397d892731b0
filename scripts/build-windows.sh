#!/usr/bin/env bash
# Cross-builds the 32-bit Windows form: ctkit.dll, ctkit_host.dll and
# ctconv.exe in build/windows/bin/, and the test programs for wine.
#
# Installs what is missing from Debian: the i686 mingw-w64 toolchain, wine32
# (adding the i386 architecture), Xvfb and GoogleTest's sources. libpng and
# libtiff have no mingw packages, so their Debian source packages are
# fetched with apt-get source (through a private list, leaving the system's
# sources alone) and cross-built as static libraries once, into
# build/windows/deps/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
deps=$out/deps
source scripts/lib/jobs.sh
jobs=$(jobs_for 6)

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
apt_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "installing: ${missing[*]}" >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" ||
    { "${sudo[@]}" apt-get update && "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; }
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
  "${sudo[@]}" apt-get update
fi
apt_install cmake ninja-build dpkg-dev g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
  binutils-mingw-w64-i686 libz-mingw-w64-dev googletest wine wine32 xvfb xauth

toolchain=$root/cmake/toolchain-mingw-i686.cmake
export CTKIT_WINDOWS_DEPS=$deps
mkdir -p "$deps"

# ---- Third-party libraries, built once --------------------------------------
dep_cmake() {  # name source-dir [cmake options...]
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$deps" \
    -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@" >/dev/null
  cmake --build "$deps/build/$name" -j "$jobs" >/dev/null
  cmake --install "$deps/build/$name" >/dev/null
  touch "$deps/.$name-done"
}

if [[ ! -e $deps/.googletest-done ]]; then
  echo "== GoogleTest for mingw"
  dep_cmake googletest /usr/src/googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
fi

fetch_source() {  # source-package
  local list=$deps/apt
  mkdir -p "$list/lists/partial" "$deps/src"
  if [[ ! -e $list/sources.list ]]; then
    echo "deb-src http://deb.debian.org/debian bookworm main" >"$list/sources.list"
  fi
  local opts=(-o "Dir::Etc::SourceList=$list/sources.list" -o Dir::Etc::SourceParts=/dev/null
              -o "Dir::State::Lists=$list/lists" -o APT::Sandbox::User=root)
  [[ -n $(ls "$list/lists" 2>/dev/null | grep -v partial) ]] || apt-get "${opts[@]}" update >/dev/null
  (cd "$deps/src" && apt-get "${opts[@]}" source "$1" >"$deps/src/$1.log" 2>&1) ||
    { cat "$deps/src/$1.log" >&2; echo "cannot fetch the Debian source package $1" >&2; exit 1; }
}
source_dir() {  # the unpacked source folder of a package, by its folder prefix
  local dir
  dir=$(ls -d "$deps"/src/"$1"-*/ 2>/dev/null | head -1)
  [[ -n $dir ]] || { echo "no unpacked $1 source in $deps/src" >&2; exit 1; }
  echo "$dir"
}

if [[ ! -e $deps/.libpng-done ]]; then
  echo "== libpng for mingw"
  fetch_source libpng1.6
  src=$(source_dir libpng1.6)
  dep_cmake libpng "$src" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
fi

if [[ ! -e $deps/.libtiff-done ]]; then
  echo "== libtiff for mingw"
  fetch_source tiff
  src=$(source_dir tiff)
  dep_cmake libtiff "$src" \
    -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
    -Dlibdeflate=OFF -Dpixarlog=ON -Dzlib=ON -Dcxx=OFF
fi

# ---- ctkit --------------------------------------------------------------------
echo "== ctkit for 32-bit Windows"
# Warnings are errors when the caller says so (scripts/test.sh does).
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCTKIT_BUILD_TESTS=ON -DCTKIT_BUILD_TOOLS=ON \
  -DCTKIT_WERROR="${CTKIT_WERROR:-OFF}" >/dev/null
cmake --build "$out" -j "$jobs"
ls -l "$out/bin/ctkit.dll" "$out/bin/ctkit_host.dll" "$out/bin/ctconv.exe"
