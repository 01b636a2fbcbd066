#!/bin/sh
# Reports what listing-host takes for a generated table: wall time and peak
# memory (GNU time), and the listing's size. It measures; it checks nothing.
#   measure-million.sh BUILD_DIR [ROWS]      (ROWS defaults to 1000000)
# A Windows build folder runs listing-host.exe under wine.
set -eu
build=$1 rows=${2:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/listing-host-measure.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Ten columns: a text key, a short text, integers, two kinds of decimals.
awk -v rows="$rows" 'BEGIN {
  srand(7)
  print "id,name,a,b,c,d,e,f,g,h"
  for (i = 1; i <= rows; i++)
    printf "r%07d,name%d,%d,%.2f,%d,%d,%.1f,%d,word%d,%d\n", i, i % 977, int(rand() * 100000),
      rand() * 1000, i, int(rand() * 50), rand() * 100, int(rand() * 1e6), i % 31, int(rand() * 9)
}' >"$work/table.csv"

if [ -x "$build/listing-host" ]; then
  set -- "$build/listing-host"
else
  set -- sh "$here/../scripts/wine-run.sh" "$build/listing-host.exe"
fi
/usr/bin/time -v "$@" --output "$work/listing.txt" "$work/table.csv" 2>"$work/time"
echo "rows: $rows, table: $(wc -c <"$work/table.csv") bytes, listing: $(wc -c <"$work/listing.txt") bytes"
grep -E 'Elapsed|Maximum resident' "$work/time" | sed 's/^[[:space:]]*//'
