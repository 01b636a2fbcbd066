#!/bin/sh
# Draws the cost per row against R from the timing tables that
# `lumzprls_bench --tsv` writes: one line per workload at V = 8, module time
# solid, baseline dashed, R on a log axis. Given several tables (runs of the
# same program), each point is the best of them, as each run already keeps
# the best of its repetitions.
#   sh scripts/plot-bench.sh OUT.png TABLE.tsv [TABLE.tsv ...]
set -eu
[ $# -ge 2 ] || { echo "usage: plot-bench.sh OUT.png TABLE.tsv [TABLE.tsv ...]" >&2; exit 2; }
out=$1
shift
command -v gnuplot >/dev/null || { echo "plot-bench: needs gnuplot (apt-get install gnuplot-nox)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One data file per workload, in the order the table lists them.
awk -F'\t' -v dir="$tmp" '
  FNR > 1 && $4 == 8 {
    k = $2 SUBSEP $3
    if (!($2 in id)) { id[$2] = ++n; print $2 > (dir "/titles") }
    if (!(k in m)) { order[++points] = k; m[k] = $8 + 0; b[k] = $9 + 0 }
    if ($8 + 0 < m[k]) m[k] = $8 + 0
    if ($9 + 0 < b[k]) b[k] = $9 + 0
  }
  END {
    for (i = 1; i <= points; i++) {
      split(order[i], part, SUBSEP)
      print part[2], m[order[i]], b[order[i]] > (dir "/" id[part[1]] ".dat")
    }
  }' "$@"
[ -s "$tmp/titles" ] || { echo "plot-bench: no V = 8 rows in $*" >&2; exit 1; }

{
  echo 'set terminal pngcairo size 900,560 font "sans,10"'
  echo "set output '$out'"
  echo 'set logscale x'
  echo 'set xrange [700:1.4e6]'
  echo 'set yrange [0:*]'
  echo 'set xlabel "rows per listing (R)"'
  echo 'set ylabel "ns per row"'
  echo 'set title "lumzprls twin against a null host, V = 8 (solid: module, dashed: baseline)"'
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
