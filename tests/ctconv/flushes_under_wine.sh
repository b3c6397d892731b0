#!/usr/bin/env bash
# Usage: flushes_under_wine.sh CTCONV_EXE LINUX_CTCONV WORK_DIR
# What ctconv.exe flushes to disk before it moves its output into place, as
# strace sees wine carry it out (FlushFileBuffers is an fsync in the
# process; the move is done by the wine server, which is not traced): the
# same policy as the Linux build. A new OUT is not flushed, a replaced one
# is, --no-sync flushes nothing and --sync flushes a new OUT too. Prints nothing and exits 77 when strace cannot
# trace here. Run by scripts/test-windows.sh inside its wine session.
set -euo pipefail
exe=$1 linux_ctconv=$2 work=$3
strace -o /dev/null true >/dev/null 2>&1 || exit 77
rm -rf "$work" && mkdir -p "$work"
cd "$work"
{ printf 'P6\n64 32\n255\n'; head -c $((64 * 32 * 3)) /dev/urandom; } >in.ppm
"$linux_ctconv" -q convert in.ppm in.ct

# The flushes of one run, one word each.
calls() {
  strace -f -qq -e trace=fsync,fdatasync -o trace wine "$exe" -q convert "$@" >/dev/null 2>&1 ||
    { echo "ctconv.exe convert $* failed" >&2; return 1; }
  grep -oE '^[0-9]+ +(fsync|fdatasync)\(' trace | sed -E 's/^[0-9]+ +//; s/\($//' | tr '\n' ' ' | sed 's/ $//'
  rm -f trace
}

failures=0
expect() {  # wanted, then ctconv arguments
  local wanted=$1 got
  shift
  got=$(calls "$@") || { failures=$((failures + 1)); return; }
  if [[ $got != "$wanted" ]]; then
    echo "convert $*: '$got', expected '$wanted'" >&2
    failures=$((failures + 1))
  fi
}
expect "" in.ct new.ppm
expect "fsync" in.ct new.ppm  # now it replaces a file
expect "" --no-sync in.ct new.ppm
expect "fsync" --sync in.ct other.png
expect "" --no-sync in.ct other.png
cmp -s new.ppm <("$linux_ctconv" -q -f ppm convert in.ct - 2>/dev/null) ||
  { echo "new.ppm differs from the Linux ctconv's" >&2; failures=$((failures + 1)); }
[[ -s other.png && -z $(ls -A | grep '^\.ctconv-') ]] || { echo "temporary files left" >&2; failures=$((failures + 1)); }
exit $((failures > 0))
