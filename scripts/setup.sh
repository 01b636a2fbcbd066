#!/bin/sh
# Installs what the build needs and is missing, from Debian's packages, and
# nothing else. A second run finds everything and installs nothing.
# Extra package names on the command line are wanted too (make bench adds
# its plotting tool this way); `--program` wants only what building
# listing-host and the twin needs (make install). apt's own output goes to
# build/setup-apt.log and is shown only when a step fails.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

program="cmake ninja-build g++-multilib python3 unicode-data"
wanted="$program g++-mingw-w64-i686 googletest wine wine32:i386 \
  libc6-dbg:i386 valgrind lib32asan8 lib32ubsan1 clang-format binutils \
  clang-14 lld-14 llvm-14 chromium-headless-shell poppler-utils cmark-gfm strace"
why="mingw-w64 and clang for the DLL, gcc -m32 for the twin, wine for the Windows tests,\
 valgrind and sanitizer runtimes, a headless browser, pdfinfo and a GFM renderer for the\
 HTML and Markdown tests, strace for the writes of the final copy"
if [ "${1:-}" = --program ]; then
  shift
  wanted=$program
  why="cmake, ninja and gcc -m32 for listing-host and the twin, python3 and unicode-data for its width table"
fi

need=""
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in $wanted "$@"; do
  have_pkg "$pkg" || need="$need $pkg"
done
[ -z "$need" ] && exit 0

if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
mkdir -p "$root/build"
log=$root/build/setup-apt.log
: >"$log"
start=$(date +%s)
echo "setup: installing$need"
echo "setup: ($why; apt's output goes to build/setup-apt.log)"
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: '$*' failed; the end of build/setup-apt.log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}
case "$need" in
  *:i386*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      quietly $sudo dpkg --add-architecture i386
    fi ;;
esac
quietly $sudo apt-get update
quietly $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $need
echo "setup: done in $(($(date +%s) - start)) s"
