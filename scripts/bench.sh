#!/bin/sh
# Every figure of docs/performance.md, in one run: pool bytes per row, stack
# depth, the DLL's size, times against the baseline (with the spread of the
# cost per row over R), instruction counts under callgrind, and the plot.
#   sh scripts/bench.sh BUILD_DIR DLL [CLANG_DLL]
#     (make bench passes build/linux-x86, build/windows-x86/lumzprls.dll and
#      build/windows-x86-llvm/lumzprls.dll)
# Set BENCH_QUICK=1 for a short timing pass (R up to 10^4, 3 repetitions).
# The instruction table goes to BENCH_OUT/instructions.tsv (build/bench), and
# docs/performance.md's marked regions are rewritten from it.
set -eu
cd "$(dirname "$0")/.."
build=$1
dll=$2
clang_dll=${3:-}
out=${BENCH_OUT:-build/bench}
bench=$build/lumzprls_bench

echo "== pool bytes per captured row (row_node 12 + (row_slots + 1) x 4; row_list 24 once) =="
"$bench" --memory
echo
echo "== deepest stack of each entry (painted private stack; null host routines included) =="
"$bench" --stack
echo
echo "== the DLL =="
for image in "$dll" $clang_dll; do
  sh scripts/check-dll.sh "$image"
  i686-w64-mingw32-objdump -h "$image" |
    perl -lane 'printf "  %-9s %5d bytes of content\n", $F[1], hex $F[2] if /^\s+\d+ /'
done
echo
echo "== time per row: module against a baseline that makes the same host calls =="
if [ "${BENCH_QUICK:-0}" = 1 ]; then quick=--quick; else quick=; fi
"$bench" $quick --tsv "$build/bench.tsv"
echo
echo "== spread of module ns/row over R, per workload and V =="
awk -F'\t' '
  NR > 1 { k = $2 " | V=" $4; v = $8 + 0
           if (!(k in lo)) { order[++n] = k; lo[k] = hi[k] = v }
           if (v < lo[k]) lo[k] = v; if (v > hi[k]) hi[k] = v
           if ($3 == 1000) first[k] = v; last[k] = v; lastR[k] = $3 }
  END { printf "%-40s %9s %9s %9s\n", "workload", "min", "max", "max/min"
        for (i = 1; i <= n; i++) { k = order[i]
          printf "%-40s %9.2f %9.2f %9.3f\n", k, lo[k], hi[k], hi[k] / lo[k] } }' "$build/bench.tsv"
echo
echo "== instructions in module and bridge code, DLLs mapped natively and twin (callgrind) =="
python3 scripts/bench-instructions.py "$build" "$dll" $clang_dll --tsv "$out/instructions.tsv"
python3 scripts/bench-doc.py "$out/instructions.tsv"
echo
if command -v gnuplot >/dev/null; then
  sh scripts/plot-bench.sh "$build/bench.png" "$build/bench.tsv"
fi
