#!/bin/sh
# Runs every test of a twin build under valgrind memcheck, children
# included, and fails on the first report of any kind: invalid access, use
# of undefined values, or a definite leak. The randomized run is shortened,
# since memcheck is some 30 times slower.
# Usage: scripts/memcheck.sh BUILD_DIR [DLL]
# With DLL, the tests that load an image map that DLL natively instead of the
# twin (the white-box tests, which load none, are left out).
set -eu
build=$(cd "$1" && pwd)
logs=$build/memcheck
select=""
if [ $# -ge 2 ]; then
  LUMZPRLS_IMAGE=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  export LUMZPRLS_IMAGE
  logs=$build/memcheck-dll
  select="-LE white-box"
fi
rm -rf "$logs"
mkdir -p "$logs"
: "${LUMZPRLS_FUZZ_COUNT:=1500}"
export LUMZPRLS_FUZZ_COUNT

# The shell that runs the script tests frees nothing at exit; that is not
# ours to report.
cat >"$logs/shell.supp" <<'SUPP'
{
   shell-exit
   Memcheck:Leak
   ...
   obj:*/dash
}
SUPP

# "name<TAB>working directory<TAB>command<TAB>environment" for each test, as
# ctest knows it.
ctest --test-dir "$build" -N -V $select 2>/dev/null | awk '
  /^[0-9]+: Test command: / { sub(/^[0-9]+: Test command: /, ""); cmd = $0; env = "" }
  /^[0-9]+: Working Directory: / { sub(/^[0-9]+: Working Directory: /, ""); dir = $0 }
  /^[0-9]+:  [A-Za-z_][A-Za-z0-9_]*=/ { sub(/^[0-9]+:  /, ""); env = env " " $0 }
  /^  Test +#[0-9]+: / { sub(/^  Test +#[0-9]+: /, ""); print $0 "\t" dir "\t" cmd "\t" env }
' >"$logs/tests"
[ -s "$logs/tests" ] || { echo "memcheck: no tests found in $build" >&2; exit 1; }

run_one() {
  name=$1 dir=$2 cmd=$3 env=$4
  cd "$dir"
  # The stack probe reads below the stack pointer on purpose, up to 64 KiB,
  # which memcheck reports and cannot map; the plain runs check it.
  case "$name" in image_test) cmd="$cmd --gtest_filter=-*stack_probe*" ;; esac
  # Valgrind cannot start inside the address-space limit that test sets.
  case "$name" in listing_host_oom) echo "memcheck: $name skipped (runs under ulimit -v)"; return 0 ;; esac
  # These watch the process from outside, and valgrind stands in between: it
  # makes its own files in the TMPDIR they name missing, its log takes a
  # descriptor they close, and the signals they time reach it mid-start. The
  # plain and sanitizer runs check them.
  case "$name" in listing_host_files_messages | listing_host_files_descriptors | listing_host_files_signals | listing_host_sort_files)
    echo "memcheck: $name skipped (tests the process from outside, which valgrind changes)"
    return 0
    ;;
  esac
  if eval "$env valgrind -q --tool=memcheck --trace-children=yes \
        --trace-children-skip='/usr/*,/bin/*' --error-exitcode=99 \
        --leak-check=full --errors-for-leak-kinds=definite \
        --suppressions='$logs/shell.supp' \
        --log-file='$logs/$name.%p.valgrind' $cmd" >"$logs/$name.out" 2>&1; then
    echo "memcheck: $name clean"
  else
    echo "memcheck: $name FAILED (see $logs/$name.*)"
    cat "$logs/$name".*.valgrind 2>/dev/null | head -40
    tail -20 "$logs/$name.out"
    return 1
  fi
}

jobs=$(nproc 2>/dev/null || echo 2)
status=0
pids=""
tab=$(printf '\t')
while IFS="$tab" read -r name dir cmd env; do
  [ -n "$cmd" ] || { echo "memcheck: $name has no command (not built?)"; status=1; continue; }
  run_one "$name" "$dir" "$cmd" "$env" &
  pids="$pids $!"
  # Keep at most $jobs runs going.
  while [ "$(jobs -p | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
done <"$logs/tests"
for p in $pids; do wait "$p" || status=1; done
[ "$status" = 0 ] && echo "memcheck: every test clean under valgrind${LUMZPRLS_IMAGE:+ (image $LUMZPRLS_IMAGE)}"
exit "$status"
