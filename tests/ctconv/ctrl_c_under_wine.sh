#!/usr/bin/env bash
# Usage: ctrl_c_under_wine.sh CTCONV_EXE LINUX_CTCONV WORK_DIR
# Ctrl-C (SIGINT, which wine turns into a console Ctrl-C event) during a
# conversion by ctconv.exe, once its temporary output holds bytes, that is
# while the writer has it open: ctconv.exe must end without OUT and without
# its temporary file. Waits at most 60 s for the file to grow; a conversion
# that ends first proves nothing and fails the test too, so the image is
# large. Run by scripts/test-windows.sh inside its wine session.
set -euo pipefail
exe=$1 linux_ctconv=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cd "$work"
{ printf 'P6\n4000 3000\n255\n'; head -c $((4000 * 3000 * 3)) /dev/urandom; } >in.ppm
"$linux_ctconv" -q convert in.ppm in.ct
rm in.ppm
# A background job of a script starts with SIGINT ignored; env gives it back.
env --default-signal=INT wine "$exe" -q convert in.ct out.png 2>err &
pid=$!
tries=0 signalled=no
while kill -0 "$pid" 2>/dev/null && [[ $tries -lt 6000 ]]; do
  for f in .ctconv-*; do
    if [[ -f $f && $(stat -c %s "$f") -gt 0 ]]; then
      kill -INT "$pid"
      signalled=yes
      break 2
    fi
  done
  tries=$((tries + 1))
  sleep 0.01
done
status=0
wait "$pid" || status=$?
left=$(ls -A | grep -v -x -e in.ct -e err || true)
if [[ $signalled != yes ]]; then
  echo "ctrl_c_under_wine: the conversion was not signalled (status $status)" >&2
  exit 1
fi
if [[ $status -eq 0 || -n $left ]]; then
  echo "ctrl_c_under_wine: status $status after Ctrl-C, left: ${left:-nothing}" >&2
  exit 1
fi
cd / && rm -rf "$work"
echo "Ctrl-C under wine: status $status, nothing left"
