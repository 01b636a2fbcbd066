#!/bin/sh
# The demo: the sample table listed through the i386 twin, then the same
# listings from the Windows build under wine, compared byte for byte.
#   demo.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -eu
linux=$1 windows=$2
here=$(cd "$(dirname "$0")" && pwd)
sample=$here/sample.csv
out=$linux/demo
mkdir -p "$out"

echo "== listing-host $sample, through $linux/lumzprls.so =="
"$linux/listing-host" "$sample" >"$out/twin.txt"
cat "$out/twin.txt"
echo
echo "== the same listings from $windows/listing-host.exe and lumzprls.dll, under wine =="
n=0
for args in "" "--single-pass" "--line-width 72 --options rl --share rain_mm"; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  "$linux/listing-host" $args "$sample" >"$out/twin-$n.txt"
  # shellcheck disable=SC2086
  sh "$here/../scripts/wine-run.sh" "$windows/listing-host.exe" $args "$sample" >"$out/dll-$n.txt"
  cmp "$out/twin-$n.txt" "$out/dll-$n.txt"
  echo "identical, $(wc -c <"$out/twin-$n.txt") bytes: listing-host ${args:+$args }sample.csv"
done
