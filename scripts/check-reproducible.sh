#!/bin/sh
# Builds the DLL of each named preset again, from the same preset but in a
# fresh folder, and compares it byte for byte with the one in build/PRESET:
# the image carries no timestamp and no build path.
#   check-reproducible.sh [PRESET...]   (default: windows-x86 windows-x86-llvm)
set -eu
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- windows-x86 windows-x86-llvm
status=0
for preset in "$@"; do
  ref=build/$preset/lumzprls.dll
  dir=build/reproducible/$preset
  rm -rf "$dir"
  cmake --preset "$preset" -B "$dir" -DLUMZPRLS_TESTS=OFF >/dev/null
  cmake --build "$dir" --target lumzprls >/dev/null
  if cmp "$ref" "$dir/lumzprls.dll"; then
    echo "reproducible: $preset: two clean builds of lumzprls.dll are identical ($(stat -c %s "$ref") bytes)"
  else
    echo "reproducible: $preset: the DLL differs between two builds" >&2
    status=1
  fi
done
exit $status
