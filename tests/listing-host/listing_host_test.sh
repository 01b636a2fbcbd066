#!/bin/sh
# listing-host from the outside, as a user runs it.
#   listing_host_test.sh MODE SOURCE_DIR PROGRAM [RUNNER]
# MODE golden: the sample's listings, and those of the tables as they come,
#   equal the files in golden/.
# MODE trace: a small listing's calls, in the order the module fixes, and
#   those of a grouped one.
# MODE bad-input: each bad input gives one line on stderr, its exit status, no listing.
# MODE awkward: wide, zero-width and control characters: the listing equals
#   golden/awkward.txt and its columns line up by display width.
# MODE blocks: a table in blocks from standard input and from a pipe, in
#   UTF-8 and UTF-16, prints the listing of the whole table where blocks end
#   on page ends, and leaves nothing in TMPDIR.
# MODE oom: under an address-space limit, one line, exit 1, nothing printed.
# MODE progress: on a terminal's standard error a long run shows a progress
#   line and erases it; off a terminal nothing; the listing is the same; in
#   blocks, sorted or not, the line names its pass and its figure never falls.
# MODE notes: a table read as UTF-8 that holds bytes that are not gets one
#   note on stderr naming the first, whole and in blocks, from a file and a
#   pipe; a listing that fails, or a table read as Latin-1, has none; an
#   option's own words are read in any case.
# MODE terminal: standard input on a terminal is told on stderr before the
#   table is read from it; a pipe or a file is not, nor is a terminal when
#   the table is named.
# MODE manual: the manual page lists the options --help lists under the
#   synopsis of its usage line, and cmake --install puts it in share/man/man1.
# MODE compare: the twin (TWIN=program) and PROGRAM print the same bytes,
#   for the sample, the tables as they come, the awkward table and the bad
#   tables.
# RUNNER runs PROGRAM (wine for the Windows build); empty runs it natively.
set -u
mode=$1 src=$2 prog=$3 runner=${4:-}
golden=$src/tests/listing-host/golden
sample=$src/tools/sample.csv
small=$golden/small.csv
bin=$(dirname "$prog")
case $prog in *.exe) so=.dll ;; *) so=.so ;; esac
work=$(mktemp -d "${TMPDIR:-/tmp}/listing-host-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$src/tests/listing-host/lib.sh"

# The listing arguments of each golden file, as the shell reads them.
golden_cases() {
  echo "sample.txt|"
  echo "sample-single-pass.txt|--single-pass"
  echo "sample-share.txt|--line-width 72 --options rl --share rain_mm"
  echo "sample.html|--format html"
  echo "sample-single-pass.html|--single-pass --format html --options l"
  echo "sample-share.md|--format markdown --line-width 72 --options rl --share rain_mm"
  cat <<'EOF'
sample-chosen.txt|--columns station,region,5-7 --key region,station --number --label 'mean_temp_c=mean\ntemp (C)' --title 'Weather stations' --title 'Fells and marshes' --footnote 'Readings to 2026.' --page-lines 8
sample-keys-single-pass.txt|--single-pass --key station,region --columns 1-4,keeper --options rl --label 'opened=first\nread' --line-width 40 --page-lines 10
sample-no-header.txt|--no-header --columns 1,6,3 --number --line-width 20 --page-lines 9
sample-groups.txt|--by region --sum rain_mm,sunshine_h --count --number --columns station,region,5-7 --key station --label 'mean_temp_c=mean\ntemp (C)' --title 'Weather stations' --footnote 'Runs of equal regions, as the table lists them.'
sample-groups-share.txt|--by 2 --sum 4,rain_mm --share rain_mm --single-pass --options rl --line-width 60 --page-lines 6
sample-sum.txt|--sum altitude_m,mean_temp_c,readings --count --columns 1,4,5,9 --page-lines 12 --options l
sample-sorted.txt|--by region --sort region,-rain_mm,station --sum rain_mm --count --number --columns station,region,rain_mm,opened --key station --title 'Wettest first in each region' --page-lines 12
EOF
}

# Tables as they come, each a fixture in golden/: listing | arguments |
# fixture.
table_cases() {
  echo "rownames.txt|--ragged pad --missing NA --share weight|rownames.csv"
  echo "long-text-wrap.txt|--max-width 16 --line-width 60|long-text.csv"
  echo "long-text-cut.txt|--max-width 16 --cut|long-text.csv"
  echo "utf16le.txt||utf16le.csv"
  echo "utf16be.txt|--encoding utf-16 --share 3|utf16be.csv"
  echo "latin1.txt|--encoding latin-1|latin1.csv"
  echo "headings.txt|--options l|headings.csv"
  echo "headings-panels.txt|--options l --line-width 8 --share amount|headings.csv"
  echo "two-tables.txt|$golden/small.csv|headings.csv"
  echo "written.txt|--by site --sum mass_kg,flux --share mass_kg --count|written.csv"
  # A table as an exporter writes it: a preamble, comment lines, backslash
  # escapes, spaces after the commas, a blank line.
  printf '%s\n' 'dialect.txt|--skip 2 --comment # --escape \ --trim --ragged pad --sum rain_mm|dialect.csv'
}

# Bad tables on standard input: name | arguments | table (a printf format) |
# message on stderr. Each exits 2.
stdin_cases() {
  many=$(awk 'BEGIN { for (i = 0; i < 65535; i++) printf "\\n" }')
  wide=$(awk 'BEGIN { for (i = 0; i < 65536; i++) printf "x" }')
  cat <<EOF
empty table|||the table is empty: no header line
only line ends||\n\r\n\r|the table is empty: no header line
unterminated quote||a,b\n1,2\n3,"open\n\n|line 3, column 3: a quoted field is not closed
text after a quote||a,b\n"x"y,1\n|line 2, column 4: text after a closing quote
short row||a,b\n1,2\n3\n4,5\n|line 3: 1 field, but the header has 2
short row after CR||a,b\r1,2\r3\r|line 3: 1 field, but the header has 2
long row||a,b\n1,2,3\n|line 2: 3 fields, but the header has 2
long row under pad|--ragged pad|a,b\n1,2\n1,2,3\n|line 3: 3 fields, but the header has 2
row names, then a row without one|--ragged pad|a,b\nr,1,2\n1,2\n|line 2: 3 fields, but the header has 2 (with row names every row has 3, but line 3 has 2)
UTF-16 without a mark||k\0,\0v\0\n\0|the table looks like UTF-16 without a byte order mark
NUL in Latin-1|--encoding latin-1|a,b\nx\0,1\n|line 2, column 2: a NUL byte
half a surrogate|--encoding utf-16|a\0\000\330|byte 3: half of a UTF-16 surrogate pair
name that is a number|--share 2|2,b\n1,2\n|--share: '2' is ambiguous: the name of column 1 and the number of column 2 ('b')
two equal names|--share b|a,b,b\nx,1,2\n|--share: 'b' is ambiguous: columns 2 and 3 are both named so
unknown option letters|--options RL|a\n1\n|bad --options: "RL" (letters r and l)
column names keep their case|--columns A|a,b\nx,1\n|--columns: no column 'A'
a word not taken in any case|--format PDF|a\n1\n|--format: "PDF" is not text, html or markdown
an option given twice|--line-width 60 --line-width 70|a\n1\n|--line-width is given twice
bad ragged|--ragged fill|a\n1\n|bad value for --ragged: "fill" (pad or refuse)
a field of more lines than a cell holds||a,b\n1,"$many"\n|line 2, column 3: a field of more than 65535 lines, the most a cell holds
a cell wrapped to more lines than a cell holds|--max-width 1|a,b\n1,$wide\n|row 1, column 'b': wrapped to --max-width 1, the cell takes more than 65535 lines, the most a cell holds
an escape at the end|--escape \\|a\n1\\\\|line 2, column 2: an escape at the end of the table
text after a quote and spaces|--trim|a,b\n "x"  y,1\n|line 2, column 7: text after a closing quote
a preamble past the table|--skip 3|title\n|the table is empty: it has 1 line, and --skip passes over 3
a comment byte that is the separator|--comment ,|a\n1\n|--comment: ',' is already the separator
bad skip|--skip x|a\n1\n|bad number for --skip: "x" (a whole number from 0 to 1000000)
line numbers past skipped and comment lines|--skip 1 --comment #|title\n#c\na,b\n1\n|line 4: 1 field, but the header has 2
NUL in a field||a,b\nab\0cd,1\n|line 2, column 3: a NUL byte
NUL in quotes||a,b\n1,"x\ny\0"\n|line 3, column 2: a NUL byte
unknown option|--colour|a\n1\n|unknown option: --colour (try --help)
bad page lines|--page-lines 0|a\n1\n|bad number for --page-lines: "0"
bad line width|--line-width=12x|a\n1\n|bad number for --line-width: "12x"
value missing|--share|a\n1\n|--share needs a value
empty value|--share=|a\n1\n|--share has an empty value (try --help)
empty output name|--output=|a\n1\n|--output has an empty value (try --help)
share of text|--share a|a,b\nx,1\n|--share a: line 2, column 1 is "x", not a number
controls in a message|--share 1|a\033]0;x\007b,c\nx,1\n|--share a\\x1b]0;x\\x07b: line 2, column 1 is "x", not a number
share of nothing|--share zz|a,b\nx,1\n|--share: no column 'zz'
column unknown|--columns a,zz|a,b\nx,1\n|--columns: no column 'zz'
column out of range|--columns 3|a,b\nx,1\n|--columns: no column 3 (the table has 2)
column named twice|--columns a,1|a,b\nx,1\n|--columns: column 'a' is named twice
key unknown|--key 2-5|a,b\nx,1\n|--key: no column 5 in 2-5 (the table has 2)
label of nothing|--label c=x|a,b\nx,1\n|--label: no column 'c'
label without text|--label b|a,b\nx,1\n|--label takes NAME=TEXT: "b"
two-byte delimiter|--delimiter ;;|a,b\nx,1\n|--delimiter takes one byte or the word tab
header-less, empty|--no-header|\n\n|the table is empty: no rows
header-less, short row|--no-header|1,2\n3\n|line 2: 1 field, but the first line has 2
group of nothing|--by zz|a,b\nx,1\n|--by: no column 'zz'
groups of every column|--by a,b|a,b\nx,1\n|--by: no column is left to show
sum of text|--sum b|a,b\nx,y\n|--sum b: line 2, column 2 is "y", not a number
sum of a missing word|--sum b|a,b\nx,1\ny,NA\n|--sum b: line 3, column 2 is "NA", not a number (try --missing NA)
share of a missing word|--share b|a,b\nx,1\ny,NA\n|--share b: line 3, column 2 is "NA", not a number (try --missing NA)
a missing word in a later block|--block-rows 1 --sum b|a,b\nx,1\ny,2\nz,null\n|--sum b: line 4, column 2 is "null", not a number (try --missing null)
a missing word quoted for the shell|--share c|a,b,c\nx,1,2\ny,2,#N/A\n|--share c: line 3, column 3 is "#N/A", not a number (try --missing '#N/A')
a value of spaces|--sum b|a,b\nx,1\ny,  \n|--sum b: line 3, column 2 is "  ", not a number (try --missing '  ')
a word that is no missing value|--sum 2|a,b\nx,1\ny,Adelie\nz,NA\n|--sum b: line 3, column 2 is "Adelie", not a number
after a quoted line break|--sum b|a,b\nx,1\n"two\nlines",N/A\n|--sum b: line 4, column 2 is "N/A", not a number (try --missing N/A)
after CRLF line ends|--sum b|a,b\r\nx,1\r\ny,-\r\n|--sum b: line 3, column 2 is "-", not a number (try --missing -)
beside row names|--ragged pad --share c|b,c\nr1,1,2\nr2,3,?\n|--share c: line 3, column 3 is "?", not a number (try --missing '?')
row names summed|--ragged pad --sum 1|b,c\nr1,1,2\nr2,3,4\n|--sum 1: line 2, column 1 is "r1", not a number
controls in the value|--sum b|a,b\nx,1\ny,\033[31m\n|--sum b: line 3, column 2 is "\\x1b[31m", not a number
sum of a key|--sum a --key a|a,b\n1,2\n|--sum a: the column is not shown beside the key columns
sum of a group column|--sum b --by b|a,b,c\nx,1,2\n|--sum b: the column is not shown beside the key columns
sum beyond an exact total|--sum b|a,b\nx,9007199254740993\ny,1e400\n|--sum b: a value has digits beyond 10^340 or 10^-1100, past what an exact total holds
share beyond an exact total|--share b|a,b\nx,1.5\ny,1e-1200\n|--share b: a value has digits beyond 10^340 or 10^-1100, past what an exact total holds
sort by nothing|--sort zz|a,b\nx,1\n|--sort: no column 'zz'
sort by a dash alone|--sort a,-|a,b\nx,1\n|--sort: '-' stands before no column in 'a,-'
sort by a descending range|--sort -1-2|a,b\nx,1\n|--sort: '-' goes before a name or a number, not the range 1-2
sort by a column twice|--sort b,-2|a,b\nx,1\n|--sort: column 'b' is named twice
sort by an empty reference|--sort a,,b|a,b\nx,1\n|--sort: an empty column reference in 'a,,b'
sort in blocks by nothing|--block-rows 2 --sort 3|a,b\nx,1\ny,2\nz,3\n|--sort: no column 3 (the table has 2)
no module|--image $work/none.so|a\n1\n|cannot load the module
not an image: no record|--image $bin/bad-image-no_record$so|a\n1\n|cannot load the module: $bin/bad-image-no_record$so is not a lumzprls image: mcn_main gave no record
not an image: no tag|--image $bin/bad-image-no_tag$so|a\n1\n|cannot load the module: $bin/bad-image-no_tag$so is not a lumzprls image: its record has no image tag
not an image: no modules|--image $bin/bad-image-no_modules$so|a\n1\n|cannot load the module: $bin/bad-image-no_modules$so is not a lumzprls image: its record lists no module
not an image: no init|--image $bin/bad-image-no_init$so|a\n1\n|cannot load the module: $bin/bad-image-no_init$so is not a lumzprls image: its module has no init routine
not an image: no entries|--image $bin/bad-image-no_entries$so|a\n1\n|cannot load the module: $bin/bad-image-no_entries$so is not a lumzprls image: its init routine registered no entries
EOF
}

# Text that is wide, zero-width, or would act on a terminal, with every kind
# of line end and blank lines after the last row.
awkward_table() {
  printf 'na\033me,n\n'
  printf 'plain,1\n'
  printf '\346\274\242\345\255\227\343\201\213\343\201\252,2\n' # CJK and kana: wide
  printf '\357\275\206\357\275\225\357\275\214\357\275\214,3\n' # fullwidth letters
  printf 'e\314\201te\314\201,4\n'                              # combining acute accents
  printf 'zero\342\200\213width,5\n'                            # zero-width space
  printf 'smile \360\237\231\202,6\n'                           # emoji
  printf '\033[31mred\033[0m,7\n'                               # colour escape
  printf 'bell\007 del\177,8\n'
  printf 'c1 \302\233 csi,9\n'                                  # U+009B
  printf 'bad \377\376 bytes \300\257,10\n'                     # not UTF-8; an overlong "/"
  printf 'back\\slash \\x1b,11\n'
  printf '"two\rlines",12\r\n'
  printf 'tab\there,13\r'
  printf '\n\r\n\n'
}

case $mode in
golden)
  golden_cases | while IFS='|' read -r file args; do
    eval "run $args \"\$sample\"" >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 0 ] || echo "FAIL: $file: exit $status: $(cat "$work/err")"
    [ -s "$work/err" ] && echo "FAIL: $file: stderr: $(cat "$work/err")"
    cmp -s "$work/out" "$golden/$file" || {
      echo "FAIL: $file differs:"
      diff "$golden/$file" "$work/out" | head -20
    }
  done >"$work/report"
  table_cases | while IFS='|' read -r file args fixture; do
    # shellcheck disable=SC2086
    run $args "$golden/$fixture" >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 0 ] || echo "FAIL: $file: exit $status: $(cat "$work/err")"
    [ -s "$work/err" ] && echo "FAIL: $file: stderr: $(cat "$work/err")"
    cmp -s "$work/out" "$golden/$file" || {
      echo "FAIL: $file differs:"
      diff "$golden/$file" "$work/out" | head -20
    }
  done >>"$work/report"
  run --version >"$work/out" 2>&1 || fail "--version: nonzero exit"
  grep -q '^listing-host [0-9]' "$work/out" && grep -q '^module [0-9.]* ([0-9A-Z.]*) from ' "$work/out" ||
    fail "--version: $(cat "$work/out")"
  # The same listing through --output, and a listing with several panels.
  run --line-width 72 --options rl --share rain_mm --output "$work/file" "$sample" >"$work/out"
  [ -s "$work/out" ] && fail "--output: the listing also went to stdout"
  cmp -s "$work/file" "$golden/sample-share.txt" || fail "--output: file differs from sample-share.txt"
  # Groups and totals through --output too.
  run --by 2 --sum 4,rain_mm --share rain_mm --single-pass --options rl --line-width 60 \
    --page-lines 6 --output "$work/groups" "$sample" >"$work/out"
  [ -s "$work/out" ] && fail "--output: the grouped listing also went to stdout"
  cmp -s "$work/groups" "$golden/sample-groups-share.txt" ||
    fail "--output: file differs from sample-groups-share.txt"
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
  # Groups with totals: a listing through the module for each, every one
  # released to the same mark.
  run --trace --by region --sum mm --count --number "$golden/groups.csv" >"$work/out" 2>"$work/err" ||
    fail "groups: exit $?"
  cmp -s "$work/out" "$golden/groups.txt" || {
    fail "listing differs from groups.txt"
    diff "$golden/groups.txt" "$work/out"
  }
  sed -E 's/0x[0-9a-f]{5,}/0x?/g' "$work/err" >"$work/trace"
  cmp -s "$work/trace" "$golden/groups-trace.txt" || {
    fail "trace differs from groups-trace.txt"
    diff "$golden/groups-trace.txt" "$work/trace"
  }
  ;;

bad-input)
  stdin_cases | while IFS='|' read -r name args table message; do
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
  done >"$work/report"
  [ -s "$work/report" ] && cat "$work/report" && failures=$((failures + 1))
  # Command lines: name | arguments as the shell reads them | exit status |
  # message on stderr.
  nl='
'
  esc=$(printf '\033')
  while IFS='|' read -r name args want message; do
    [ -n "$name" ] || continue
    eval "run $args" >"$work/out" 2>"$work/err"
    status=$?
    lines=$(wc -l <"$work/err")
    [ "$status" -eq "$want" ] || fail "$name: exit $status, not $want"
    [ -s "$work/out" ] && fail "$name: something on stdout"
    [ "$lines" -eq 1 ] || fail "$name: $lines lines on stderr"
    grep -qF -- "listing-host: $message" "$work/err" || fail "$name: stderr is: $(cat "$work/err")"
  done <<EOF
absent file|"$work/absent.csv"|2|cannot open $work/absent.csv: No such file or directory
empty file name|''|2|an empty file name (try --help)
a name after --|-- -x.csv|2|cannot open -x.csv: No such file or directory
controls in a name|"$work/a\$nl\$esc.csv"|2|cannot open $work/a\\x0a\\x1b.csv: 
output folder missing|--output "$work/none/x.txt" "$small"|2|cannot write $work/none/x.txt: No such file or directory
help to a full disk|--help >/dev/full|2|cannot write standard output: No space left on device
listing to a full disk|"$small" >/dev/full|2|cannot write standard output: No space left on device
standard input twice|- "$small" - <"$small"|2|standard input ("-") is given twice (try --help)
a bad second table|"$small" "$golden/rownames.csv"|2|$golden/rownames.csv: line 2: 4 fields, but the header has 3
two tables in one HTML document|--format html "$small" "$small"|2|several tables cannot share one HTML document
EOF
  ls "$work" | grep -v '^\(in\.csv\|out\|err\|report\)$' | grep -q . &&
    fail "files left behind: $(ls "$work")"
  # Of several tables, any one may not be the output.
  cp "$small" "$work/copy.csv"
  run --output "$work/copy.csv" "$golden/headings.csv" "$work/copy.csv" >"$work/out" 2>"$work/err"
  [ $? -eq 2 ] || fail "output that is a second table: not refused"
  grep -qF "is the table being read" "$work/err" || fail "output that is a second table: $(cat "$work/err")"
  cmp -s "$small" "$work/copy.csv" || fail "output that is a second table: the table was written"
  rm -f "$work/copy.csv"
  # --image takes a path: a bare name is in the current folder, never found
  # on the library search path.
  (cd "$bin" && run --image "lumzprls$so" "$small" >"$work/out" 2>"$work/err") ||
    fail "--image lumzprls$so in its folder: $(cat "$work/err")"
  [ -s "$work/out" ] || fail "--image lumzprls$so in its folder: no listing"
  if [ -z "$runner" ]; then
    (cd "$work" && LD_LIBRARY_PATH="$bin" "$prog" --image lumzprls.so "$small" >"$work/out" 2>&1)
    [ $? -eq 2 ] || fail "--image lumzprls.so elsewhere: found on the library path"
  fi
  ;;

awkward)
  awkward_table >"$work/awkward.csv"
  run <"$work/awkward.csv" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 0 ] || fail "exit $status: $(cat "$work/err")"
  # Its bytes that are not UTF-8 are escapes in the listing, and the first
  # is named on stderr, once.
  note="listing-host: note: line 11, column 'na\\x1bme': byte 0xff is not UTF-8; if the table is Latin-1, try --encoding latin-1"
  [ "$(cat "$work/err")" = "$note" ] || fail "stderr: $(cat "$work/err")"
  cmp -s "$work/out" "$golden/awkward.txt" || {
    fail "listing differs from awkward.txt"
    diff "$golden/awkward.txt" "$work/out"
  }
  python3 "$src/tests/listing-host/check_columns.py" "$work/out" || fail "columns do not line up"
  LC_ALL=C grep -q "$(printf '[\001-\011\013-\037\177]')" "$work/out" &&
    fail "a control byte reached the listing"
  # The file name in the page title, where the system allows such a name.
  if [ -z "$runner" ]; then
    name="$work/awk$(printf '\033')ward.csv"
    cp "$work/awkward.csv" "$name"
    run "$name" | head -1 >"$work/title"
    grep -qxF 'awk\x1bward.csv: page 1, panel 1 of 1' "$work/title" || fail "title: $(cat "$work/title")"
  fi
  ;;

oom)
  # Ten one-digit columns: every value takes far more memory than its text.
  awk 'BEGIN { print "a,b,c,d,e,f,g,h,i,j"; for (i = 0; i < 1000000; i++) print "1,2,3,4,5,6,7,8,9,0" }' \
    >"$work/big.csv"
  for limit in 40000 65536 98304; do
    (ulimit -v $limit && exec "$prog" --output "$work/listing" "$work/big.csv") >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 1 ] || fail "limit $limit KiB: exit $status, not 1: $(cat "$work/err")"
    [ "$(cat "$work/err")" = "listing-host: out of memory" ] || fail "limit $limit KiB: stderr: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "limit $limit KiB: something on stdout"
    [ -e "$work/listing" ] && fail "limit $limit KiB: a listing was written"
    ls "$work" | grep -q '^listing\.' && fail "limit $limit KiB: a temporary listing was left behind"
  done
  # Without the limit the same table lists.
  "$prog" --output "$work/listing" "$work/big.csv" || fail "no limit: exit $?"
  ;;

progress)
  awk 'BEGIN { print "a,b,c"; for (i = 0; i < 5000; i++) print "x" i "," i ",2.5" }' >"$work/t.csv"
  run "$work/t.csv" >"$work/plain" 2>"$work/err" || fail "off a terminal: exit $?"
  [ -s "$work/err" ] && fail "off a terminal: stderr holds $(cat "$work/err")"
  # No waiting in a test: the line may show from the start.
  LUMZPRLS_PROGRESS_AFTER_MS=0 python3 "$src/tests/listing-host/on_terminal.py" "$work/tty" \
    "$prog" "$work/t.csv" >"$work/out" || fail "on a terminal: exit $?"
  cmp -s "$work/plain" "$work/out" || fail "on a terminal: the listing differs"
  grep -q 'listing-host: 5000 of 5000 rows read, 4096 listed' "$work/tty" ||
    fail "on a terminal: no progress line: $(cat -v "$work/tty")"
  # Erased at the end: the last thing written is blanks between returns.
  tr '\r' '\n' <"$work/tty" | tail -n 1 | grep -q '^  *$' || fail "on a terminal: the line was not erased"
  # In blocks with a share the rows are read three times: one figure for
  # the whole run, never falling back when a pass begins.
  LUMZPRLS_PROGRESS_AFTER_MS=0 python3 "$src/tests/listing-host/on_terminal.py" "$work/tty" \
    "$prog" --block-rows 1000 --share b "$work/t.csv" >/dev/null || fail "in blocks: exit $?"
  grep -q 'pass 3 of 3, ' "$work/tty" || fail "in blocks: no pass named: $(cat -v "$work/tty")"
  tr '\r' '\n' <"$work/tty" | sed -n 's/.*(\([0-9]*\)%) *$/\1/p' >"$work/figures"
  [ "$(wc -l <"$work/figures")" -ge 8 ] || fail "in blocks: few progress lines: $(cat -v "$work/tty")"
  awk 'NR > 1 && $1 < last { print "from " last "% to " $1 "%"; bad = 1 } { last = $1 }
       END { exit bad }' "$work/figures" >"$work/falls" ||
    fail "in blocks: the figure falls: $(head -n 3 "$work/falls" | tr '\n' ' ')"
  # A sort in blocks reads the table once more, first: its pass is named
  # and counted, and the figure still never falls.
  LUMZPRLS_PROGRESS_AFTER_MS=0 python3 "$src/tests/listing-host/on_terminal.py" "$work/tty" \
    "$prog" --block-rows 500 --sort -b "$work/t.csv" >/dev/null || fail "sorted in blocks: exit $?"
  grep -q 'pass 1 of 3, 1024 of 5000 rows read, 0 listed' "$work/tty" ||
    fail "sorted in blocks: the sort's pass not named: $(cat -v "$work/tty")"
  grep -q 'pass 3 of 3, ' "$work/tty" || fail "sorted in blocks: no last pass: $(cat -v "$work/tty")"
  tr '\r' '\n' <"$work/tty" | sed -n 's/.*(\([0-9]*\)%) *$/\1/p' >"$work/figures"
  awk 'NR > 1 && $1 < last { print "from " last "% to " $1 "%"; bad = 1 } { last = $1 }
       END { exit bad }' "$work/figures" >"$work/falls" ||
    fail "sorted in blocks: the figure falls: $(head -n 3 "$work/falls" | tr '\n' ' ')"
  LUMZPRLS_PROGRESS_AFTER_MS=0 python3 "$src/tests/listing-host/on_terminal.py" "$work/tty" \
    "$prog" --trace "$work/t.csv" >/dev/null 2>&1
  grep -q 'rows read' "$work/tty" && fail "beside a trace: a progress line"
  ;;

notes)
  hint='is not UTF-8; if the table is Latin-1, try --encoding latin-1'
  while IFS='|' read -r name args table note; do
    [ -n "$name" ] || continue
    # shellcheck disable=SC2059
    printf "$table" >"$work/in.csv"
    want=${note:+"listing-host: note: $note $hint"}
    for from in file pipe; do
      # shellcheck disable=SC2086
      if [ $from = file ]; then
        run $args "$work/in.csv" >"$work/out" 2>"$work/err"
      else
        cat "$work/in.csv" | run $args >"$work/out" 2>"$work/err"
      fi
      status=$?
      [ $status -eq 0 ] || fail "$name, from a $from: exit $status: $(cat "$work/err")"
      [ -s "$work/out" ] || fail "$name, from a $from: no listing"
      [ "$(cat "$work/err")" = "$want" ] || fail "$name, from a $from: stderr is: $(cat "$work/err")"
    done
  done <<EOF
a Latin-1 letter||name,city\nAnn,Paris\nBo,Caf\351\n|line 3, column 'city': byte 0xe9
in blocks|--block-rows 1|name,city\nAnn,Paris\nBo,Caf\351\n|line 3, column 'city': byte 0xe9
in a heading||n\351,city\nAnn,Paris\n|line 1, the name of column 1: byte 0xe9
after lines in quotes, in blocks|--block-rows 2|a,b\n"x\r\ny",1\n"p\rq",2\nz,\377\n|line 6, column 'b': byte 0xff
an overlong form||a\n\300\257\n|line 2, column 'a': byte 0xc0
read as Latin-1|--encoding Latin-1|name,city\nBo,Caf\351\n|
UTF-8 of several scripts||a\ncaf\303\251\n\346\274\242\n|
only in a column not shown|--columns a|a,b\nx,\351\n|
EOF
  # Of several tables, each note names its own, said once all are listed.
  printf 'name,city\nBo,Caf\351\n' >"$work/a.csv"
  printf 'n\351\n1\n' >"$work/b.csv"
  run "$work/a.csv" "$small" "$work/b.csv" >"$work/out" 2>"$work/err" || fail "several tables: exit $?"
  printf "listing-host: note: %s: line 2, column 'city': byte 0xe9 %s\n" "$work/a.csv" "$hint" >"$work/want"
  printf "listing-host: note: %s: line 1, the name of column 1: byte 0xe9 %s\n" "$work/b.csv" "$hint" \
    >>"$work/want"
  cmp -s "$work/want" "$work/err" || fail "several tables: stderr is: $(cat "$work/err")"
  # A failure is its one line, though the byte was shown before it.
  while IFS='|' read -r name args message; do
    eval "run $args" >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 2 ] || fail "$name: exit $status, not 2"
    [ "$(cat "$work/err")" = "listing-host: $message" ] || fail "$name: stderr is: $(cat "$work/err")"
  done <<EOF
listing to a full disk|"\$work/a.csv" >/dev/full|cannot write standard output: No space left on device
a bad table after it|"\$work/a.csv" "\$golden/rownames.csv"|$golden/rownames.csv: line 2: 4 fields, but the header has 3
EOF
  # An option's own words in any case list as the words do.
  while IFS='|' read -r file args fixture; do
    # shellcheck disable=SC2086
    run $args "$fixture" >"$work/out" 2>"$work/err" || fail "$args: exit $?: $(cat "$work/err")"
    cmp -s "$work/out" "$golden/$file" || fail "$args: the listing differs from $file"
  done <<EOF
sample.html|--format HTML|$sample
sample-share.md|--format=Markdown --line-width 72 --options rl --share rain_mm|$sample
latin1.txt|--encoding LATIN-1|$golden/latin1.csv
utf16be.txt|--encoding UTF-16 --share 3|$golden/utf16be.csv
rownames.txt|--ragged PAD --missing NA --share weight|$golden/rownames.csv
EOF
  tr ',' '\t' <"$small" >"$work/small.txt"
  run --delimiter tab "$work/small.txt" >"$work/want" || fail "--delimiter tab: exit $?"
  run --delimiter TAB "$work/small.txt" >"$work/out" || fail "--delimiter TAB: exit $?"
  cmp -s "$work/want" "$work/out" || fail "--delimiter TAB lists otherwise than tab"
  ;;

terminal)
  printf 'a,b\n1,2\n' >"$work/t.csv"
  run <"$work/t.csv" >"$work/want" 2>"$work/err" || fail "from a file: exit $?"
  [ -s "$work/err" ] && fail "from a file: stderr holds $(cat "$work/err")"
  cat "$work/t.csv" | run - >"$work/out" 2>"$work/err" || fail "from a pipe: exit $?"
  [ -s "$work/err" ] && fail "from a pipe: stderr holds $(cat "$work/err")"
  cmp -s "$work/want" "$work/out" || fail "from a pipe: the listing differs"
  on_terminal="python3 $src/tests/listing-host/on_terminal.py"
  if [ -z "$runner" ]; then
    line='listing-host: reading the table from standard input (end it with Ctrl-D)'
    for args in "" "-"; do
      # shellcheck disable=SC2086
      $on_terminal --stdin "$work/t.csv" "$work/tty" "$prog" $args >"$work/out" ||
        fail "typed${args:+ as -}: exit $?"
      cmp -s "$work/want" "$work/out" || fail "typed${args:+ as -}: the listing differs"
      [ "$(tr -d '\r' <"$work/tty")" = "$line" ] ||
        fail "typed${args:+ as -}: the terminal shows $(cat -v "$work/tty")"
    done
    # Standard error on the terminal, the table from a pipe or named.
    $on_terminal "$work/tty" sh -c 'cat "$1" | "$2"' sh "$work/t.csv" "$prog" >"$work/out" ||
      fail "a pipe beside a terminal: exit $?"
    [ -s "$work/tty" ] && fail "a pipe beside a terminal: it shows $(cat -v "$work/tty")"
    $on_terminal --stdin /dev/null "$work/tty" "$prog" "$work/t.csv" >/dev/null ||
      fail "a named table: exit $?"
    [ -s "$work/tty" ] && fail "a named table: the terminal shows $(cat -v "$work/tty")"
  else
    # wine's console draws the line with cursor moves for its spaces, and
    # drops a Ctrl-Z typed at the terminal: the run ends as the terminal
    # closes, once the line is there.
    line='listing-host: reading the table from standard input (end it with Ctrl-Z, then Enter)'
    drawn() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$1" | tr -d ' \r\n'; }
    $on_terminal --stdin "$work/t.csv" --hang-up-after "$line" "$work/tty" "$runner" "$prog" \
      >/dev/null
    drawn "$work/tty" | grep -qF "$(echo "$line" | tr -d ' ')" ||
      fail "typed: the console shows $(cat -v "$work/tty")"
    $on_terminal "$work/tty" sh -c 'cat "$1" | "$2" "$3"' sh "$work/t.csv" "$runner" "$prog" \
      >"$work/out" || fail "a pipe beside a console: exit $?"
    cmp -s "$work/want" "$work/out" || fail "a pipe beside a console: the listing differs"
    drawn "$work/tty" | grep -q readingthetable && fail "a pipe beside a console: it shows the line"
  fi
  ;;

manual)
  page=$src/docs/listing-host.1
  run --help >"$work/usage" || fail "--help: nonzero exit"
  # Each option's line opens with its names, "-h, --help" or "--trace".
  sed -n 's/^  \(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\2/p' "$work/usage" | sort >"$work/help"
  sed -n 's/^\(\\fB\\-[a-z]\\fR, \)\{0,1\}\\fB\(\\-\\-[a-z\\-]*\)\\fR.*/\2/p' "$page" |
    sed 's/\\-/-/g' | sort >"$work/page"
  [ -s "$work/help" ] || fail "--help lists no option"
  cmp -s "$work/help" "$work/page" || {
    fail "the manual page and --help list different options"
    diff "$work/help" "$work/page"
  }
  # The synopsis, its fonts aside, is the usage line.
  usage=$(sed -n 's/^usage: //p' "$work/usage")
  synopsis=$(sed -n '/^\.SH SYNOPSIS$/,/^\.SH /{/^\.SH /d;p;}' "$page" |
    sed 's/^\.B //; s/\\f[BIR]//g; s/\\-/-/g' | tr '\n' ' ')
  [ "$synopsis" = "$usage " ] || fail "the synopsis is '$synopsis', the usage line '$usage'"
  cmake --install "$bin" --prefix "$work/installed" >/dev/null || fail "cmake --install failed"
  cmp -s "$page" "$work/installed/share/man/man1/listing-host.1" ||
    fail "cmake --install did not install the manual page as listing-host(1)"
  ;;

compare)
  twin=${TWIN:-}
  if [ ! -x "$twin" ]; then
    echo "no twin build at '$twin': nothing to compare with"
    exit 77
  fi
  golden_cases | while IFS='|' read -r file args; do
    # The twin loads its own image; LUMZPRLS_IMAGE may name a DLL for the other.
    eval "env -u LUMZPRLS_IMAGE \"\$twin\" $args \"\$sample\"" >"$work/native" ||
      echo "FAIL: $file: the twin failed"
    eval "run $args \"\$sample\"" >"$work/other" || echo "FAIL: $file: the Windows build failed"
    cmp "$work/native" "$work/other" || echo "FAIL: $file: the two listings differ"
    echo "$file: $(wc -c <"$work/native") bytes from each" >&2
  done >"$work/report"
  table_cases | while IFS='|' read -r file args fixture; do
    # shellcheck disable=SC2086
    env -u LUMZPRLS_IMAGE "$twin" $args "$golden/$fixture" >"$work/native" || echo "FAIL: $file: the twin failed"
    # shellcheck disable=SC2086
    run $args "$golden/$fixture" >"$work/other" || echo "FAIL: $file: the Windows build failed"
    cmp "$work/native" "$work/other" || echo "FAIL: $file: the two listings differ"
  done >>"$work/report"
  # A table and a listing file named beyond ASCII.
  name="$work/données-データ.csv"
  cp "$small" "$name"
  {
    env -u LUMZPRLS_IMAGE "$twin" --output "$work/native-出力.txt" "$name" || echo "FAIL: $name: the twin failed"
    run --output "$work/other-出力.txt" "$name" || echo "FAIL: $name: the Windows build failed"
    cmp "$work/native-出力.txt" "$work/other-出力.txt" || echo "FAIL: $name: the listings differ"
    head -1 "$work/other-出力.txt" | grep -qxF 'données-データ.csv: page 1, panel 1 of 1' ||
      echo "FAIL: $name: the title is $(head -1 "$work/other-出力.txt")"
    # The module itself under a name beyond ASCII.
    cp "$(dirname "$prog")/lumzprls$so" "$work/módulo-模块$so"
    run --image "$work/módulo-模块$so" --output "$work/image-出力.txt" "$name" ||
      echo "FAIL: $name: the Windows build failed with the image named beyond ASCII"
    cmp "$work/native-出力.txt" "$work/image-出力.txt" || echo "FAIL: $name: the listings differ"
  } >>"$work/report"
  # The awkward table, then every bad table but the images, whose names
  # differ: the same status, listing and messages from both.
  awkward_table >"$work/in.csv"
  name="awkward table" args=""
  while :; do
    # shellcheck disable=SC2086
    env -u LUMZPRLS_IMAGE "$twin" $args <"$work/in.csv" >"$work/native" 2>&1
    a=$?
    # shellcheck disable=SC2086
    run $args <"$work/in.csv" >"$work/other" 2>&1
    b=$?
    [ $a -eq $b ] || echo "FAIL: $name: exit $a from the twin, $b from the Windows build"
    cmp -s "$work/native" "$work/other" || echo "FAIL: $name: the outputs differ"
    IFS='|' read -r name args table message || break
    # shellcheck disable=SC2059
    printf "$table" >"$work/in.csv"
  done <<EOF >>"$work/report"
$(stdin_cases | grep -v '^not an image\|^no module')
EOF
  if grep -q FAIL "$work/report"; then
    cat "$work/report"
    failures=$((failures + 1))
  fi
  ;;

blocks)
  # Blocks of five one-line rows on pages of five, in one panel: the same
  # pages.
  mkdir "$work/tmp"
  for table in "$sample" "$golden/utf16le.csv"; do
    run --page-lines 5 --columns 1-3 <"$table" >"$work/whole" 2>"$work/err" || fail "whole: $(cat "$work/err")"
    TMPDIR=$work/tmp run --page-lines 5 --columns 1-3 --block-rows 5 <"$table" >"$work/stdin" 2>"$work/err" ||
      fail "stdin: $(cat "$work/err")"
    cat "$table" | TMPDIR=$work/tmp run --page-lines 5 --columns 1-3 --block-rows 5 >"$work/pipe" 2>"$work/err" ||
      fail "pipe: $(cat "$work/err")"
    [ -s "$work/whole" ] || fail "$table: no listing"
    cmp -s "$work/whole" "$work/stdin" || fail "$table from standard input differs in blocks"
    cmp -s "$work/whole" "$work/pipe" || fail "$table from a pipe differs in blocks"
  done
  # The spooled copy has no name: nothing is left behind, even when the
  # listing fails part way (a bad row in a later chunk).
  printf 'a,b\n1,2\n3,4\n5,"open\n' | TMPDIR=$work/tmp run --block-rows 1 >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 2 ] || fail "bad later row: exit $status"
  grep -q 'line 4, column 3: a quoted field is not closed' "$work/err" || fail "bad later row: $(cat "$work/err")"
  [ -s "$work/out" ] && fail "bad later row: a listing was printed"
  if [ -z "$runner" ] && [ -n "$(ls -A "$work/tmp")" ]; then
    fail "left in TMPDIR: $(ls -A "$work/tmp")"
  fi
  ;;

*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac

[ $failures -eq 0 ] || exit 1
echo "$mode: all checks passed"
