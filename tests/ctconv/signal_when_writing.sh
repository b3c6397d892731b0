#!/bin/sh
# Usage: signal_when_writing.sh SIGNAL COMMAND [ARGUMENT...]
# Runs COMMAND and sends it SIGNAL once it holds a temporary output file in
# the current folder open (an O_TMPFILE file or a named .ctconv- one), so
# that a test of what a signal leaves behind signals a conversion that is
# really under way, however busy the machine. Waits at most 60 s for that;
# a command that ends first is not signalled. Exits with the command's
# status (128 + the signal's number when the signal ended it).
signal=$1
shift
here=$(pwd -P)
# A background command of a shell script starts with SIGINT ignored; env
# gives it back its default reaction.
env --default-signal=INT "$@" &
pid=$!
tries=0
while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 6000 ]; do
  if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -e "-> $here/#" -e "-> $here/\.ctconv-"; then
    kill -s "$signal" "$pid"
    break
  fi
  tries=$((tries + 1))
  sleep 0.01
done
wait "$pid"
