#!/bin/sh
# What cmake --install leaves, as a user runs it: bin/listing-host works from
# any folder, with the module it loads and its manual page installed beside.
#   install_test.sh SOURCE_DIR PROGRAM
set -u
src=$1 prog=$2 runner=
bin=$(dirname "$prog")
work=$(mktemp -d "${TMPDIR:-/tmp}/listing-host-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$src/tests/listing-host/lib.sh"

cmake --install "$bin" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
installed=$work/prefix/bin/listing-host
[ -x "$installed" ] || fail "no bin/listing-host"
cmp -s "$src/docs/listing-host.1" "$work/prefix/share/man/man1/listing-host.1" ||
  fail "the manual page is not installed as listing-host(1)"

# From another folder, with the build's own module out of reach of any
# variable, the installed program lists the sample as the built one does.
mkdir "$work/elsewhere"
cp "$src/tools/sample.csv" "$work/elsewhere/sample.csv"
run --line-width 60 --share rain_mm "$src/tools/sample.csv" >"$work/want" || fail "the built program failed"
(cd "$work/elsewhere" && env -u LUMZPRLS_IMAGE "$installed" --line-width 60 --share rain_mm sample.csv) \
  >"$work/got" 2>"$work/err" || fail "the installed program failed: $(cat "$work/err")"
cmp -s "$work/want" "$work/got" || fail "the installed program's listing differs from the built one's"
[ -s "$work/got" ] || fail "the installed program printed nothing"

# It loads the module installed beside it, not the build's.
env -u LUMZPRLS_IMAGE "$installed" --version >"$work/version" 2>&1 || fail "--version: $(cat "$work/version")"
grep -q "$work/prefix/lib/lumzprls/lumzprls.so" "$work/version" || fail "--version names no installed module: $(cat "$work/version")"

[ $failures -eq 0 ] || exit 1
echo "install: all checks passed"
