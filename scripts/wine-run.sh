#!/bin/sh
# Runs a Windows test program under wine in a prefix of the build's own, so
# no user's wine set-up is touched. The prefix is made once, under a lock.
set -e
prog=$1
here=$(cd "$(dirname "$prog")" && pwd)
: "${WINEPREFIX:=$here/wine-prefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
export WINEARCH=win32
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&- || true
  fi
  # One server for the whole run: a program that starts while the last
  # one's server is shutting down can lose its connection to it. wine's own
  # services start with the first program and keep its output open as long
  # as the server lives, so a new server gets them here, with no test's pipe
  # to hold, before any program of ours runs. None of them may keep the
  # lock's descriptor, or they would hold the lock as long as they live.
  if wineserver -p60 >/dev/null 2>&1 9>&-; then
    wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
