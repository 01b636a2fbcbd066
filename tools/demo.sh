#!/bin/sh
# The demo: the sample table listed through the i386 twin, then the same
# listings from the Windows build under wine, compared byte for byte by the
# test that owns that comparison.
#   demo.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -eu
linux=$1 windows=$2
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
sample=$here/sample.csv

echo "== listing-host $sample, through $linux/lumzprls.so =="
"$linux/listing-host" "$sample"
# The listing as a web page, to open in a browser or print.
mkdir -p "$src/build/demo"
"$linux/listing-host" --output "$src/build/demo/sample.html" "$sample"
echo
echo "== the HTML listing, a sheet a page when printed: $src/build/demo/sample.html =="
echo
echo "== the same listings from $windows/listing-host.exe and lumzprls.dll, under wine =="
TWIN=$(cd "$linux" && pwd)/listing-host sh "$src/tests/listing-host/listing_host_test.sh" compare "$src" \
  "$windows/listing-host.exe" "$src/scripts/wine-run.sh"
