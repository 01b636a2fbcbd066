#!/bin/sh
# Runs a Windows test program under wine in a prefix of the build's own, so
# no user's wine set-up is touched. The prefix is made once, under a lock.
set -e
prog=$1
here=$(cd "$(dirname "$prog")" && pwd)
: "${WINEPREFIX:=$here/wine-prefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
export WINEARCH=win32
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX.lock.d"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# One server for the whole run: a test that starts while the last one's
# server is shutting down can otherwise lose its connection to it.
# wine's own services start with the first program and keep its output open
# as long as the server lives, so a new server gets them started here, with
# no test's pipe to hold.
if wineserver -p60 >/dev/null 2>&1; then
  wineboot </dev/null >/dev/null 2>&1 || true
fi
exec wine "$@"
