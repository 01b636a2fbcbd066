#!/bin/sh
# Draws the cost per row against R from the timing table that
# `lumzprls_bench --tsv` writes: one line per workload at V = 8, module time
# solid, baseline dashed, R on a log axis. A flat line is the claim.
#   sh scripts/plot-bench.sh [TABLE.tsv] [OUT.png]
set -eu
tsv=${1:-build/linux-x86/bench.tsv}
out=${2:-docs/performance.png}
command -v gnuplot >/dev/null || { echo "plot-bench: needs gnuplot (apt-get install gnuplot-nox)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One data file per workload, in the order the table lists them.
awk -F'\t' -v dir="$tmp" '
  NR > 1 && $4 == 8 {
    if (!($2 in id)) { id[$2] = ++n; print $2 > (dir "/titles") }
    print $3, $8, $9 > (dir "/" id[$2] ".dat")
  }' "$tsv"
[ -s "$tmp/titles" ] || { echo "plot-bench: no V = 8 rows in $tsv" >&2; exit 1; }

{
  echo 'set terminal pngcairo size 900,560 font "sans,10"'
  echo "set output '$out'"
  echo 'set logscale x'
  echo 'set xrange [700:1.4e6]'
  echo 'set yrange [0:*]'
  echo 'set xlabel "rows per listing (R)"'
  echo 'set ylabel "ns per row"'
  echo 'set title "lumzprls twin against a null host, V = 8: cost per row stays flat as R grows"'
  echo 'set key outside right top'
  echo 'set grid'
  printf 'plot '
  i=0
  while IFS= read -r title; do
    i=$((i + 1))
    [ $i -gt 1 ] && printf ', \\\n     '
    printf "'%s' using 1:2 with linespoints lw 2 lc %d title '%s'" "$tmp/$i.dat" "$i" "$title"
    printf ", '%s' using 1:3 with lines dt 2 lc %d notitle" "$tmp/$i.dat" "$i"
  done < "$tmp/titles"
  echo
} > "$tmp/plot.gp"
gnuplot "$tmp/plot.gp"
echo "plot-bench: wrote $out"
