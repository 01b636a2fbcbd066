#!/bin/sh
# Builds the DLL again in a fresh folder and compares it with the given one
# byte for byte: the image carries no timestamp and no build path.
set -eu
cd "$(dirname "$0")/.."
ref=$1
dir=build/reproducible
rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DLUMZPRLS_TESTS=OFF >/dev/null
cmake --build "$dir" --target lumzprls >/dev/null
if cmp "$ref" "$dir/lumzprls.dll"; then
  echo "reproducible: two clean builds of lumzprls.dll are identical"
else
  echo "reproducible: the DLL differs between two builds" >&2
  exit 1
fi
