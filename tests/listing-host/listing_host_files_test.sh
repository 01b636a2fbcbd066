#!/bin/sh
# listing-host and the files around it.
#   listing_host_files_test.sh MODE SOURCE_DIR PROGRAM [RUNNER]
# MODE targets: what each kind of --output target gets, run as this user and,
#   for the permission cases, as a normal user (setpriv when root).
# MODE signals: each ending signal, early and late in a large listing, and a
#   file-size limit: the old file intact, nothing left, the usual status;
#   the copy to a reader made in few writes, nothing between them.
# MODE descriptors: standard input, output and error closed at start.
# MODE messages: each message names what could not be used and why.
# MODE large: tables past 2 and 4 GiB, and standard input left part way
#   into a file, read from where they stand in blocks and whole.
# RUNNER runs PROGRAM (wine for the Windows build); empty runs it natively.
# A case the platform has no counterpart for is left out there.
set -u
mode=$1 src=$2 prog=$3 runner=${4:-}
sample=$src/tools/sample.csv
case $prog in *.exe) so=.dll ;; *) so=.so ;; esac
work=$(mktemp -d "${TMPDIR:-/tmp}/listing-host-files.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
umask 022
. "$src/tests/listing-host/lib.sh"

is_root() { [ "$(id -u)" -eq 0 ]; }

# A normal user's run: root ignores permission bits.
as_user() {
  if is_root; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
}

applies() {
  case $1 in
  all) return 0 ;;
  native) [ -z "$runner" ] ;;
  root) is_root ;;
  root-native) is_root && [ -z "$runner" ] ;;
  user) [ -z "$runner" ] && as_user "$prog" --help >/dev/null 2>&1 ;;
  # The real null device only once a private one was written through.
  devnull) ! is_root || [ -e "$work/device-written-through" ] ;;
  *) echo "unknown platform tag $1" && exit 2 ;;
  esac
}

same() { cmp -s "$1" "$work/want"; }
old() { [ "$(cat "$1")" = old ]; }
intact() { cmp -s "$1" "$sample"; }
mode_is() { [ "$(stat -c %a "$1")" = "$2" ]; }
owner_is() { [ "$(stat -c %u:%g "$1")" = "$2" ]; }
# Nothing of ours beside the target, wherever the case put it.
nothing_left() { [ -z "$(find "$1" -name '.listing-*')" ]; }

# What a signal case's folder holds beyond the target, stdout and TMPDIR.
strays() { ls -A "$1" | grep -v -x -e t -e out -e tmp; }

# A case's folder, holding the table as in.csv.
case_folder() {
  d=$work/case-$1
  mkdir -p "$d"
  cp "$sample" "$d/in.csv"
}

(cd "$work" && cp "$sample" in.csv && run in.csv >want) || fail "the sample does not list"

case $mode in
targets)
  long=$(printf 'n%.0s' $(seq 1 255))
  # name | where | set-up in the case folder | --output | status | message |
  # check. A FIFO's reader gives up after a while if nothing opens it. No
  # case names a file of the machine's that a broken build could replace:
  # standard output by name is /dev/fd/1, in /proc, where nothing can be
  # made, and /dev/null comes only after a device of the test's own.
  n=0
  while IFS='|' read -r name where setup target want message check; do
    [ -n "$name" ] || continue
    n=$((n + 1))
    applies "$where" || { echo "skipped here: $name"; continue; }
    case_folder $n
    (
      cd "$d" || exit 1
      eval "$setup"
      eval "message=\"$message\""
      if [ "$where" = user ]; then
        as_user "$prog" --output "$(eval echo "$target")" in.csv >out 2>err
      else
        run --output "$(eval echo "$target")" in.csv >out 2>err
      fi
      status=$?
      [ "$status" -eq "$want" ] || echo "FAIL: $name: exit $status, not $want: $(cat err)"
      if [ -n "$message" ]; then
        [ "$(cat err)" = "listing-host: $message" ] || echo "FAIL: $name: stderr is: $(cat err)"
      else
        [ -s err ] && echo "FAIL: $name: stderr: $(cat err)"
      fi
      [ "$target" = /dev/fd/1 ] || [ ! -s out ] || echo "FAIL: $name: something on stdout"
      eval "$check" || echo "FAIL: $name: not so: $check"
      nothing_left "$d" || echo "FAIL: $name: left behind: $(find "$d" -name '.listing-*')"
    ) >"$d/report"
    if [ -s "$d/report" ]; then
      cat "$d/report"
      failures=$((failures + 1))
    fi
  done <<'EOF'
new file|all||t|0||same t && mode_is t 644
regular file|all|echo old >t|t|0||same t
mode 0640 kept|native|echo old >t; chmod 640 t|t|0||same t && mode_is t 640
private 0600 kept|native|echo old >t; chmod 600 t|t|0||same t && mode_is t 600
owner and group kept|root-native|echo old >t; chown 65534:65534 t|t|0||same t && owner_is t 65534:65534
symbolic link: the file it names|all|echo old >real; ln -s real t|t|0||[ -L t ] && same real
symbolic link to another folder|all|mkdir sub; echo old >sub/real; ln -s sub/real t|t|0||[ -L t ] && same sub/real && [ "$(ls -A sub)" = real ]
dangling link: made where it points|native|ln -s real t|t|0||[ -L t ] && same real
hard link: this name replaced, the other keeps the old file|all|echo old >t; ln t other|t|0||same t && old other && [ "$(stat -c %h t)" -eq 1 ]
FIFO: written through to its reader|all|mkfifo t; timeout 60 cat t >got &|t|0||wait; same got && [ -p t ]
character device: written through|root|mknod t c 1 3|t|0||[ -c t ] && touch "$work/device-written-through"
the null device: written through|devnull||/dev/null|0||[ -c /dev/null ]
standard output by name|native||/dev/fd/1|0||same out
the table by its name|all||in.csv|2|--output in.csv is the table being read|intact in.csv
the table as ./in.csv|all||./in.csv|2|--output ./in.csv is the table being read|intact in.csv
the table by its full name|all||$PWD/in.csv|2|--output $PWD/in.csv is the table being read|intact in.csv
the table through a symbolic link|all|ln -s in.csv t|t|2|--output t is the table being read|intact in.csv
the table through a hard link|all|ln in.csv t|t|2|--output t is the table being read|intact in.csv
a 255-byte name|all||$long|0||same "$long"
a missing folder|all||none/t|2|cannot write none/t: No such file or directory|[ ! -e none ]
a folder|all|mkdir t|t|2|cannot write t: Is a directory|[ -d t ] && [ -z "$(ls -A t)" ]
a read-only folder|user|mkdir ro; echo old >ro/t; chmod 555 ro|ro/t|2|cannot write ro/t: Permission denied|old ro/t && [ "$(ls -A ro)" = t ]
a read-only file in a writable folder|user|chmod 777 .; echo old >t; chmod 444 t|t|2|cannot write t: Permission denied|old t
a new file in a read-only folder|user|mkdir ro; chmod 555 ro|ro/t|2|cannot write ro/t: Permission denied|[ -z "$(ls -A ro)" ]
EOF
  # As root in a mount namespace of its own, the machine's path to the null
  # device, with a device of its own there: the case the bench once hit.
  if [ -z "$runner" ] && is_root && unshare -m true 2>/dev/null; then
    unshare -m sh -c 'mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3 &&
      "$0" --output /dev/null "$1" && [ -c /dev/null ]' "$prog" "$work/in.csv" ||
      fail "--output /dev/null in a private /dev: no longer a device"
  fi
  [ -c /dev/null ] || fail "/dev/null is no longer a character device"
  # Windows' devices by their reserved names are written through: NUL takes
  # the listing, and CON, on a terminal, shows it.
  if [ "$so" = .dll ]; then
    for name in NUL nul; do
      (cd "$work" && run --output "$name" "$sample" >"$work/out" 2>"$work/err") ||
        fail "--output $name: $(cat "$work/err")"
      [ -s "$work/out" ] && fail "--output $name: the listing went to standard output"
      [ -e "$work/$name" ] && fail "--output $name: a file named $name was made"
    done
    if command -v script >/dev/null 2>&1; then
      script -qec "$runner $prog --output CON $src/tests/listing-host/golden/small.csv" /dev/null \
        >"$work/tty" 2>&1 </dev/null || fail "--output CON on a terminal: $(cat "$work/tty")"
      grep -q '^b  -' "$work/tty" || fail "--output CON: the listing did not reach the terminal"
    fi
  fi
  ;;

signals)
  awk 'BEGIN { print "id,name,value"; for (i = 0; i < 600000; i++) print i ",x" i ",3.5" }' \
    >"$work/big.csv"
  size=$(run "$work/big.csv" | wc -c)
  late=$((size / 4))
  # In the background, where sh would have it ignore SIGINT, with the
  # signals as a user's shell leaves them; TMPDIR is the twin's alone.
  start() {
    if [ -n "$runner" ]; then
      exec env --default-signal "$runner" "$prog" "$@"
    else
      exec env --default-signal TMPDIR="$d/tmp" "$prog" "$@"
    fi
  }
  # signal | number | where. wine turns SIGINT into a console event; it
  # ends the process itself on the others, and ignores SIGPIPE.
  while read -r sig number where; do
    applies "$where" || { echo "skipped here: SIG$sig"; continue; }
    if [ -n "$runner" ]; then
      case $sig in INT) expect=58 ;; *) expect=$((128 + number)) ;; esac # 0xC000013A, a Ctrl-C
    else
      expect=$((128 + number))
    fi
    for moment in early late stdout; do
      d=$work/$sig-$moment
      mkdir -p "$d/tmp"
      echo old >"$d/t"
      if [ $moment = stdout ]; then
        start "$work/big.csv" >"$d/out" &
      else
        start --output "$d/t" "$work/big.csv" >"$d/out" &
      fi
      pid=$!
      # The file the listing is being written to, and when it is far enough.
      # Natively the program is stopped while it is looked at, so that the
      # signal lands at the moment seen, not after the listing raced on.
      pending= staged=
      for _ in $(seq 3000); do
        [ -n "$runner" ] || kill -STOP $pid 2>/dev/null
        if [ $moment = stdout ]; then
          [ -n "$staged" ] || for fd in /proc/$pid/fd/*; do
            case $(readlink "$fd" 2>/dev/null) in
            */.listing-* | */listing-host.[0-9]*) staged=$fd && break ;;
            esac
          done
          [ -n "$staged" ] && [ "$(stat -L -c %s "$staged" 2>/dev/null || echo 0)" -ge $late ] &&
            [ ! -s "$d/out" ] && pending=$(readlink "$staged")
        else
          pending=$(strays "$d" | head -1)
          pending=${pending:+$d/$pending}
          [ $moment = late ] && [ -n "$pending" ] &&
            [ "$(stat -c %s "$pending" 2>/dev/null || echo 0)" -lt $late ] && pending=
        fi
        [ -n "$pending" ] && break
        [ -n "$runner" ] || kill -CONT $pid 2>/dev/null
        kill -0 $pid 2>/dev/null || break
        sleep 0.01
      done
      [ -n "$pending" ] || fail "SIG$sig $moment: never saw the pending listing"
      kill -$sig $pid
      [ -n "$runner" ] || kill -CONT $pid
      wait $pid
      status=$?
      [ $status -eq $expect ] || fail "SIG$sig $moment: exit $status, not $expect"
      old "$d/t" || fail "SIG$sig $moment: the old file changed"
      [ -s "$d/out" ] && fail "SIG$sig $moment: something on stdout"
      # wine's server closes the files of a process it lost a moment later.
      pending=${pending% (deleted)}
      for _ in $(seq 100); do
        [ -n "$pending" ] && [ -e "$pending" ] || break
        sleep 0.05
      done
      [ -n "$pending" ] && [ -e "$pending" ] && fail "SIG$sig $moment: left behind: $pending"
      [ -z "$(strays "$d")" ] || fail "SIG$sig $moment: left behind: $(strays "$d")"
      [ -z "$(ls -A "$d/tmp")" ] || fail "SIG$sig $moment: left in TMPDIR: $(ls -A "$d/tmp")"
    done
  done <<EOF
INT 2 all
TERM 15 all
HUP 1 all
PIPE 13 native
XFSZ 25 native
EOF
  # Once the copy to a reader has begun, a signal leaves it part of the
  # listing: the copy is a run of the largest transfers the system takes
  # (a pipe takes 64 KiB at a time), with no other call between its first
  # and its last.
  if [ -z "$runner" ] && command -v strace >/dev/null 2>&1; then
    run "$work/big.csv" >"$work/want"
    d=$work/copy
    mkdir -p "$d"
    for target in pipe fifo; do
      if [ $target = pipe ]; then
        strace -o "$d/trace" "$prog" "$work/big.csv" | cat >"$d/got"
        fd=1
      else
        rm -f "$d/fifo"
        mkfifo "$d/fifo"
        timeout 60 cat "$d/fifo" >"$d/got" &
        strace -o "$d/trace" "$prog" --output "$d/fifo" "$work/big.csv"
        wait
        fd=$(sed -n "s|^open[at]*(.*\"$d/fifo\", O_WRONLY.*) = \([0-9]*\)$|\1|p" "$d/trace")
      fi
      same "$d/got" || fail "the copy to a $target: not the listing"
      # The calls from the first write to the target to its last: writes
      # to it only, and few.
      awk -v fd="$fd" '
        { calls[NR] = $0 }
        $0 ~ "^(write|writev|pwrite64|sendfile64|sendfile|splice|copy_file_range)\\(" fd "," {
          if (!first) first = NR
          last = NR
          moved[NR] = $NF + 0
        }
        END {
          if (!first) { print "no write to the target"; exit }
          for (i = first; i <= last; i++)
            if (calls[i] !~ "^(write|writev|pwrite64|sendfile64|sendfile|splice|copy_file_range)\\(" fd ",")
              { print "between its writes: " calls[i]; exit }
          for (i = first; i < last; i++)
            if (i in moved && moved[i] < 65536) { print "a small transfer: " calls[i]; exit }
        }' "$d/trace" >"$d/report"
      [ -s "$d/report" ] && fail "the copy to a $target: $(head -c 300 "$d/report")"
    done
  else
    echo "skipped here: the copy's calls (no strace natively)"
  fi
  # Over a file-size limit, the listing fails as a full disk does.
  if [ -z "$runner" ]; then
    d=$work/limit
    mkdir -p "$d/tmp"
    echo old >"$d/t"
    for target in "$d/t" ""; do
      (ulimit -f 1000 && TMPDIR=$d/tmp exec "$prog" ${target:+--output "$target"} "$work/big.csv") \
        >"$d/out" 2>"$d/err"
      status=$?
      where=${target:-the temporary folder $d/tmp}
      [ $status -eq 2 ] || fail "file-size limit, ${target:-stdout}: exit $status, not 2"
      [ "$(cat "$d/err")" = "listing-host: cannot write $where: File too large" ] ||
        fail "file-size limit, ${target:-stdout}: stderr is: $(cat "$d/err")"
      [ -s "$d/out" ] && fail "file-size limit, ${target:-stdout}: something on stdout"
    done
    old "$d/t" || fail "file-size limit: the old file changed"
    nothing_left "$d" || fail "file-size limit: left behind: $(find "$d" -name '.listing-*')"
    [ -z "$(ls -A "$d/tmp")" ] || fail "file-size limit: left in TMPDIR"
  fi
  ;;

descriptors)
  printf 'a,b\n1\n' >"$work/bad.csv"
  # name | where | redirections | arguments | status | message | check
  while IFS='|' read -r name where redirect args want message check; do
    [ -n "$name" ] || continue
    applies "$where" || { echo "skipped here: $name"; continue; }
    rm -f "$work/t" "$work/out" "$work/err"
    (
      cd "$work" || exit 1
      eval "run $args >out 2>err $redirect"
      status=$?
      [ "$status" -eq "$want" ] || echo "FAIL: $name: exit $status, not $want: $(cat err)"
      if [ -n "$message" ]; then
        [ "$(cat err)" = "listing-host: $message" ] || echo "FAIL: $name: stderr is: $(cat err)"
      fi
      eval "$check" || echo "FAIL: $name: not so: $check"
    ) >"$work/report"
    if [ -s "$work/report" ]; then
      cat "$work/report"
      failures=$((failures + 1))
    fi
  done <<'EOF'
standard output closed|all|>&-|in.csv|2|cannot write standard output: Bad file descriptor|[ ! -s out ]
--help, standard output closed|all|>&-|--help|2|cannot write standard output: Bad file descriptor|:
standard output closed, --output given|all|>&-|--output t in.csv|0||same t
standard output closed, named as --output|native|>&-|--output /dev/fd/1 in.csv|2|cannot write /dev/fd/1: Bad file descriptor|:
standard input closed|all|<&-||2||[ ! -s out ]
standard input closed: the reason|native|<&-||2|cannot read standard input: Bad file descriptor|:
standard input closed, a table named|all|<&-|--output t in.csv|0||same t
standard error closed|all|2>&-|in.csv|0||same out
standard error closed, a bad table|all|2>&-|bad.csv|2||[ ! -s out ]
all three closed, --output given|native|<&- >&- 2>&-|--output t in.csv|0||same t
EOF
  ;;

messages)
  head=$(printf '%04096d' 0)
  # name | where | environment | arguments | table (a printf format) |
  # status | message
  while IFS='|' read -r name where environment args table want message; do
    [ -n "$name" ] || continue
    applies "$where" || { echo "skipped here: $name"; continue; }
    # shellcheck disable=SC2059
    printf "$table" >"$work/table.csv"
    (
      cd "$work" || exit 1
      # Through env, which memcheck's valgrind leaves alone: valgrind too
      # would want the missing TMPDIR.
      if [ -n "$environment" ]; then
        eval "env \"\$environment\" ${runner:+\"\$runner\"} \"\$prog\" $args table.csv" >out 2>err
      else
        eval "run $args table.csv" >out 2>err
      fi
    )
    status=$?
    [ "$status" -eq "$want" ] || fail "$name: exit $status, not $want: $(cat "$work/err")"
    [ "$want" -eq 0 ] || [ ! -s "$work/out" ] || fail "$name: something on stdout"
    if [ -n "$message" ]; then
      grep -qx -- "listing-host: $message" "$work/err" || fail "$name: stderr is: $(cat "$work/err")"
    else
      [ -s "$work/err" ] && fail "$name: stderr: $(cat "$work/err")"
    fi
  done <<EOF
TMPDIR named|native|TMPDIR=$work/none||a\n1\n|2|cannot write the temporary folder $work/none: No such file or directory
a heading at the limit|all|||a,$head\n1,2\n|0|
a heading past the limit|all|||a,${head}x\n1,2\n|2|line 1: the name of column 2 is longer than 4096 bytes
a heading past the limit after a byte order mark|all|||\357\273\277${head}x,b\n1,2\n|2|line 1: the name of column 1 is longer than 4096 bytes
an image that is not there|all||--image ./nothere$so|a\n1\n|2|cannot load the module: cannot load ./nothere$so: ..*
EOF
  # A reader that goes away: the twin ends by SIGPIPE as other tools do;
  # on Windows the write fails, and says so.
  awk 'BEGIN { print "n"; for (i = 0; i < 50000; i++) print i }' >"$work/long.csv"
  {
    env --default-signal=PIPE ${runner:+"$runner"} "$prog" "$work/long.csv" 2>"$work/err"
    echo $? >"$work/status"
  } | head -c 1 >/dev/null
  if [ -z "$runner" ]; then
    [ "$(cat "$work/status")" -eq 141 ] || fail "broken pipe: exit $(cat "$work/status"), not 141"
    [ -s "$work/err" ] && fail "broken pipe: stderr: $(cat "$work/err")"
  else
    [ "$(cat "$work/status")" -eq 2 ] || fail "broken pipe: exit $(cat "$work/status"), not 2"
    [ "$(cat "$work/err")" = "listing-host: cannot write standard output: Broken pipe" ] ||
      fail "broken pipe: stderr is: $(cat "$work/err")"
  fi
  ;;

large)
  # Files that hold almost nothing: a hole reads as NUL bytes, which stop
  # the table where the first one lies, so nothing reads gigabytes.
  printf 'a\n1\n' >"$work/big.csv"
  truncate -s 5G "$work/big.csv" || fail "no file of 5 GiB here"
  python3 -c 'import sys; f = open(sys.argv[1], "wb"); f.seek((1 << 32) + 8); f.write(b"a,b\n1,10\n2,20\n3,30\n")' \
    "$work/far.csv"
  printf 'a,b\n1,10\n2,20\n3,30\n' >"$work/near.csv"
  printf 'a title line\na,b\n1,10\n2,20\n3,30\n' >"$work/titled.csv"
  if [ "$(du -k "$work/big.csv" "$work/far.csv" | awk '{ k += $1 } END { print k }')" -gt 4096 ]; then
    echo "skipped here: this file system keeps no holes"
  else
    # name | arguments | status | message
    while IFS='|' read -r name args want message; do
      [ -n "$name" ] || continue
      (cd "$work" && eval "run $args") >"$work/out" 2>"$work/err"
      status=$?
      [ "$status" -eq "$want" ] || fail "$name: exit $status, not $want: $(cat "$work/err")"
      [ "$(cat "$work/err")" = "listing-host: $message" ] || fail "$name: stderr is: $(cat "$work/err")"
      [ -s "$work/out" ] && fail "$name: something on stdout"
    done <<'EOF'
5 GiB in blocks: read to its first NUL|--block-rows 1000 big.csv|2|line 3, column 1: a NUL byte, which no text holds
5 GiB in blocks from standard input|--block-rows 1000 <big.csv|2|line 3, column 1: a NUL byte, which no text holds
5 GiB whole: too large, said at once|big.csv|1|cannot list big.csv whole: its 5368709120 bytes do not fit in memory (--block-rows N lists it in blocks)
5 GiB whole from standard input|<big.csv|1|cannot list standard input whole: its 5368709120 bytes do not fit in memory (--block-rows N lists it in blocks)
EOF
    # Standard input left where a script stopped reading it is the table
    # from there on, in blocks as whole: past 4 GiB, and after a title.
    at() { python3 -c 'import os, sys; os.lseek(0, int(sys.argv[1]), os.SEEK_SET)' "$1"; }
    for args in "--count" "--block-rows 2 --count" "--block-rows 1 --share b --count"; do
      # shellcheck disable=SC2086
      run $args <"$work/near.csv" >"$work/want" 2>"$work/err" || fail "$args: $(cat "$work/err")"
      # shellcheck disable=SC2086
      { at $((4294967296 + 8)) && run $args; } <"$work/far.csv" >"$work/out" 2>"$work/err"
      same "$work/out" || fail "$args past 4 GiB: $(cat "$work/err") $(head -5 "$work/out")"
      # shellcheck disable=SC2086
      { read -r _ && run $args; } <"$work/titled.csv" >"$work/out" 2>"$work/err"
      same "$work/out" || fail "$args after a title line: $(cat "$work/err") $(head -5 "$work/out")"
    done
  fi
  rm -f "$work/big.csv" "$work/far.csv"
  ;;

*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac

[ $failures -eq 0 ] || exit 1
echo "$mode: all checks passed"
