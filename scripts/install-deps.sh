#!/usr/bin/env bash
# Installs the Debian packages the build needs (with --viewers, what the
# viewer integrations need too; with --test, what the tests and fuzzers need). Packages already present are left alone. Nothing
# here names one release's versions: the clang runtime package is the one
# that matches the clang this installs.
set -euo pipefail

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
apt_get() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# Installs those of the named packages that are missing, refreshing the
# package lists once if the first attempt fails.
install_missing() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "installing: ${missing[*]}" >&2
  apt_get install -y --no-install-recommends "${missing[@]}" ||
    { apt_get update && apt_get install -y --no-install-recommends "${missing[@]}"; }
}

# The package with the sanitizer and libFuzzer runtimes of the installed
# clang: libclang-rt-N-dev from LLVM 14 on Debian 12 and later, the runtimes
# were part of libclang-common-N-dev before.
clang_runtime_package() {
  local clang major
  clang=$(readlink -f "$(command -v clang)")
  if [[ $clang =~ /llvm-([0-9]+)/ ]]; then
    major=${BASH_REMATCH[1]}
  else
    major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  fi
  [[ -n $major ]] || { echo "cannot tell the version of $clang" >&2; return 1; }
  local candidate
  for candidate in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
    if installed "$candidate" || apt-cache show "$candidate" >/dev/null 2>&1; then
      echo "$candidate"
      return 0
    fi
  done
  echo "no clang runtime package found for clang $major" >&2
  return 1
}

# gdk-pixbuf-thumbnailer: its own package on newer releases, part of
# libgdk-pixbuf2.0-bin before.
thumbnailer_package() {
  if installed gdk-pixbuf-thumbnailer || apt-cache show gdk-pixbuf-thumbnailer >/dev/null 2>&1; then
    echo gdk-pixbuf-thumbnailer
  else
    echo libgdk-pixbuf2.0-bin
  fi
}

packages=(cmake ninja-build g++ pkg-config libpng-dev libtiff-dev zlib1g-dev)
# --viewers: what the gdk-pixbuf loader, the MIME type and the thumbnails
# need as well (scripts/install.sh asks for these).
if [[ "${1:-}" == "--viewers" ]]; then
  packages+=(libgdk-pixbuf-2.0-dev shared-mime-info "$(thumbnailer_package)")
fi
if [[ "${1:-}" == "--test" ]]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev liblcms2-dev clang
             icc-profiles-free libgs-common colord-data strace
             libgdk-pixbuf-2.0-dev "$(thumbnailer_package)" python3-gi gir1.2-gdkpixbuf-2.0
             shared-mime-info xdg-utils libglib2.0-bin python3-pytest python3-numpy python3-pil
             imagemagick python3-venv python3-setuptools python3-wheel ccache
             gimp libgimp2.0-dev libvips-dev libvips-tools
             python3-distributed)
fi
install_missing "${packages[@]}"
if [[ "${1:-}" == "--test" ]]; then
  runtime=$(clang_runtime_package) || exit 1
  install_missing "$runtime"
fi
