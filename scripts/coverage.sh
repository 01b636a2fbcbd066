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
done
printf '%-26s %8s %8s %10s\n' file lines branches "both ways"
for g in *.cpp.gcov; do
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
