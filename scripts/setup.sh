#!/bin/sh
# Installs what the build needs and is missing, from Debian's packages, and
# nothing else. A second run finds everything and installs nothing.
# Extra package names on the command line are wanted too (make bench adds
# its plotting tool this way).
set -eu

need=""
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake ninja-build g++-multilib g++-mingw-w64-i686 googletest wine wine32:i386 \
           libc6-dbg:i386 valgrind lib32asan8 lib32ubsan1 clang-format binutils "$@"; do
  have_pkg "$pkg" || need="$need $pkg"
done
[ -z "$need" ] && exit 0

if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
echo "setup: installing$need"
case "$need" in
  *:i386*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      echo "setup: enabling the i386 architecture for wine32 and libc6-dbg:i386"
      $sudo dpkg --add-architecture i386
    fi ;;
esac
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $need
echo "setup: done"
