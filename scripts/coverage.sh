#!/bin/sh
# Branch coverage of the module's own C++ (listing/, image/) in the image a
# coverage build made, after its whole test suite ran. Prints per file the
# branches taken both ways, then every branch that was not, with its line.
# Usage: scripts/coverage.sh BUILD_DIR
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
objects=$build/CMakeFiles/lumzprls.dir
out=$build/coverage
rm -rf "$out"
mkdir -p "$out"
find "$objects" -name '*.gcda' -delete
ctest --test-dir "$build" -j "$(nproc 2>/dev/null || echo 2)" --output-on-failure >"$out/ctest.log" 2>&1 ||
  { tail -30 "$out/ctest.log"; echo "coverage: tests failed" >&2; exit 1; }

# The objects name their sources relative to the tree (-ffile-prefix-map).
cd "$out"
ln -s "$root/listing" listing
ln -s "$root/image" image
status=0
for gcno in "$objects"/listing/*.gcno "$objects"/image/*.gcno; do
  src=${gcno#"$objects"/}
  src=${src%.gcno}
  gcov -b -c -o "$gcno" "$root/$src" >"$out/$(basename "$src").summary" 2>&1 || status=1
  # Inline code in headers is counted in every object that includes it;
  # keep each object's copy (header@object) so none overwrites another.
  for h in *.h.gcov; do
    [ -e "$h" ] && mv "$h" "${h%.gcov}@$(basename "$src" .cpp).part"
  done
done
# Merge a header's copies line by line: the linker keeps one copy of each
# inline function, so a line or branch counts where any copy ran it.
for h in $(ls *.part 2>/dev/null | sed 's/@.*//' | sort -u); do
  awk '
    /^ *[-0-9#=*]+: *[0-9]+:/ { split($0, a, ":"); line = a[2] + 0; nb = 0
      c = a[1]; gsub(/[ *]/, "", c)
      if (!(line in text)) { text[line] = $0; sub(/^[^:]*:[^:]*:/, "", text[line]); order[++n] = line }
      if (c ~ /^[0-9]+$/) run[line] += c; else if (c != "-") seen[line] = 1
      next }
    /^branch / { nb++; key = line SUBSEP nb; nbr[line] = nb > nbr[line] ? nb : nbr[line]
      if ($0 ~ /taken [1-9]/) taken[key] = 1 }
    END {
      for (i = 1; i <= n; i++) { l = order[i]
        if (l in run) c = run[l] > 0 ? run[l] : "#####"; else c = (l in seen) ? "#####" : "-"
        printf "%9s:%5d:%s\n", c, l, text[l]
        for (k = 1; k <= nbr[l]; k++)
          printf "branch %2d %s\n", k - 1, ((l SUBSEP k) in taken) ? "taken 1" : "never executed" }
    }' "$h"@*.part >"$h.gcov"
done
printf '%-26s %8s %8s %10s\n' file lines branches "both ways"
for g in *.cpp.gcov *.h.gcov; do
  [ -e "$g" ] || continue
  awk -v file="${g%.gcov}" '
    /^ *[0-9]+\*?:/ { lines++; covered++ }
    /^ *#####:/ || /^ *=====:/ { lines++ }
    /^ *[-0-9#=*]+: *[0-9]+:/ { split($0, a, ":"); line = a[2] + 0; src = $0; sub(/^[^:]*:[^:]*:/, "", src) }
    /^branch / { b++; if ($0 ~ /taken [1-9]/) t++; else miss[++m] = line ": " $0 " |" src }
    END {
      printf "%-26s %4d/%-4d %4d/%-4d %9.1f%%\n", file, covered, lines, t, b, b ? 100 * t / b : 100
      for (i = 1; i <= m; i++) print "    not taken: " file ":" miss[i] > "/dev/stderr"
    }' "$g"
done 2>"$out/missed.txt"
if [ -s "$out/missed.txt" ]; then
  echo "branches not taken:"
  sed 's/  */ /g' "$out/missed.txt"
else
  echo "every branch of the module taken both ways"
fi
exit "$status"
