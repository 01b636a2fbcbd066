#!/bin/sh
# listing-host from the outside, as a user runs it.
#   listing_host_test.sh MODE SOURCE_DIR PROGRAM [RUNNER]
# MODE golden: the sample's listings equal the files in tests/golden.
# MODE trace: a small listing's calls, in the order the module fixes.
# MODE bad-input: each bad input gives one line on stderr, exit 2, no listing.
# MODE compare: the twin (TWIN=program) and PROGRAM print the same bytes.
# RUNNER runs PROGRAM (wine for the Windows build); empty runs it natively.
set -u
mode=$1 src=$2 prog=$3 runner=${4:-}
golden=$src/tests/golden
sample=$src/tools/sample.csv
work=$(mktemp -d "${TMPDIR:-/tmp}/listing-host-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

run() {
  if [ -n "$runner" ]; then "$runner" "$prog" "$@"; else "$prog" "$@"; fi
}

# The listing arguments of each golden file.
golden_cases() {
  echo "sample.txt|"
  echo "sample-single-pass.txt|--single-pass"
  echo "sample-share.txt|--line-width 72 --options rl --share rain_mm"
}

case $mode in
golden)
  golden_cases | while IFS='|' read -r file args; do
    # shellcheck disable=SC2086
    run $args "$sample" >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 0 ] || echo "FAIL: $file: exit $status: $(cat "$work/err")"
    [ -s "$work/err" ] && echo "FAIL: $file: stderr: $(cat "$work/err")"
    cmp -s "$work/out" "$golden/$file" || {
      echo "FAIL: $file differs:"
      diff "$golden/$file" "$work/out" | head -20
    }
  done >"$work/report"
  # The same listing through --output, and a listing with several panels.
  run --line-width 72 --options rl --share rain_mm --output "$work/file" "$sample" >"$work/out"
  [ -s "$work/out" ] && fail "--output: the listing also went to stdout"
  cmp -s "$work/file" "$golden/sample-share.txt" || fail "--output: file differs from sample-share.txt"
  grep -q ', panel 3 of 3$' "$golden/sample.txt" || fail "sample.txt does not reach a third panel"
  run --help >"$work/out" 2>&1 || fail "--help: nonzero exit"
  grep -q '^usage: listing-host' "$work/out" && grep -q '^example:' "$work/out" ||
    fail "--help: no usage line or example"
  if [ -s "$work/report" ]; then
    cat "$work/report"
    failures=$((failures + 1))
  fi
  ;;

trace)
  run --trace --share v --options l "$golden/small.csv" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 0 ] || fail "exit $status"
  cmp -s "$work/out" "$golden/small-share.txt" || {
    fail "listing differs from small-share.txt"
    diff "$golden/small-share.txt" "$work/out"
  }
  # Addresses differ from run to run and between targets; small words stay.
  sed -E 's/0x[0-9a-f]{5,}/0x?/g' "$work/err" >"$work/trace"
  cmp -s "$work/trace" "$golden/small-trace.txt" || {
    fail "trace differs from small-trace.txt"
    diff "$golden/small-trace.txt" "$work/trace"
  }
  ;;

bad-input)
  long=$(printf '%05000d' 0)
  # name | arguments | table given on stdin (printf format) | message on stderr
  while IFS='|' read -r name args table message; do
    [ -n "$name" ] || continue
    # shellcheck disable=SC2059
    printf "$table" >"$work/in.csv"
    # shellcheck disable=SC2086
    run --output "$work/listing" - $args <"$work/in.csv" >"$work/out" 2>"$work/err"
    status=$?
    lines=$(wc -l <"$work/err")
    [ $status -eq 2 ] || fail "$name: exit $status, not 2"
    [ -s "$work/out" ] && fail "$name: something on stdout"
    [ -e "$work/listing" ] && fail "$name: the output file was written"
    [ "$lines" -eq 1 ] || fail "$name: $lines lines on stderr"
    grep -qF -- "listing-host: $message" "$work/err" || fail "$name: stderr is: $(cat "$work/err")"
    rm -f "$work/listing"
  done <<EOF
empty table|||the table is empty: no header line
header only||a,b\n|the table is empty: a header line but no rows
unterminated quote||a,b\n1,2\n3,"open\n\n|line 3: a quoted field is not closed
text after a quote||a,b\n"x"y,1\n|line 2: text after a closing quote
short row||a,b\n1,2\n3\n4,5\n|line 3: 1 fields, but the header has 2
long row||a,b\n1,2,3\n|line 2: 3 fields, but the header has 2
value too long||a,b\n1,$long\n|line 2: the value in column 'b' is longer than 4096 bytes
unknown option|--colour|a\n1\n|unknown option: --colour (try --help)
bad page lines|--page-lines 0|a\n1\n|bad number for --page-lines: "0"
bad line width|--line-width=12x|a\n1\n|bad number for --line-width: "12x"
value missing|--share|a\n1\n|--share needs a value
share of text|--share a|a,b\nx,1\n|--share: column 'a' is not numeric
share of nothing|--share zz|a,b\nx,1\n|--share: no column 'zz'
no module|--image $work/none.so|a\n1\n|cannot load the module
EOF
  # A file that is not there.
  run "$work/absent.csv" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 2 ] || fail "absent file: exit $status, not 2"
  [ -s "$work/out" ] && fail "absent file: something on stdout"
  grep -qF "listing-host: cannot open $work/absent.csv" "$work/err" || fail "absent file: $(cat "$work/err")"
  ;;

compare)
  twin=${TWIN:-}
  if [ ! -x "$twin" ]; then
    echo "no twin build at '$twin': nothing to compare with"
    exit 77
  fi
  golden_cases | while IFS='|' read -r file args; do
    # The twin loads its own image; LUMZPRLS_IMAGE may name a DLL for the other.
    # shellcheck disable=SC2086
    env -u LUMZPRLS_IMAGE "$twin" $args "$sample" >"$work/native" || echo "FAIL: $file: the twin failed"
    # shellcheck disable=SC2086
    run $args "$sample" >"$work/other" || echo "FAIL: $file: the Windows build failed"
    cmp "$work/native" "$work/other" || echo "FAIL: $file: the two listings differ"
    echo "$file: $(wc -c <"$work/native") bytes from each" >&2
  done >"$work/report"
  if grep -q FAIL "$work/report"; then
    cat "$work/report"
    failures=$((failures + 1))
  fi
  ;;

*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac

[ $failures -eq 0 ] || exit 1
echo "$mode: all checks passed"
