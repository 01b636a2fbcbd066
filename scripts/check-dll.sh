#!/bin/sh
# What the host's loader sees in the DLL file: a PE32 image for i386, one
# export by name, no imports, the two code sections of the module's own, the
# version names, no link timestamp, the loader's safety flags (ASLR, NX, no
# SEH handlers) and no section both writable and executable.
set -eu
dll=$1
dump=$(i686-w64-mingw32-objdump -p "$dll")
heads=$(i686-w64-mingw32-objdump -h "$dll")
fail() { echo "check-dll: $*" >&2; exit 1; }

echo "$dump" | grep -q 'file format pei-i386' || fail "not a PE32 i386 image"
echo "$dump" | grep -q 'Name.*lumzprls.dll' || fail "export directory does not name lumzprls.dll"
exports=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -cE '^\s+\[ *[0-9]+\] ' || true)
[ "$exports" = 1 ] || fail "expected one export, found $exports"
echo "$dump" | grep -q '\] mcn_main$' || fail "mcn_main is not exported by name"
! echo "$dump" | grep -q 'DLL Name:' || fail "the image imports something"
echo "$heads" | grep -q ' BRIDGEST ' || fail "no BRIDGEST section"
echo "$heads" | grep -q ' HTSTACK_ ' || fail "no HTSTACK_ section"
echo "$dump" | grep -q '^Time/Date.*00:00:00 1970\|^Time/Date[[:space:]]*Thu Jan  1' || fail "link timestamp present"
strings -el "$dll" | grep -qx 'lumzprls.dll' || fail "version resource lacks OriginalFilename"
strings -el "$dll" | grep -qx 'lumzprls' || fail "version resource lacks InternalName"
# The loader's safety flags, as objdump names them under DllCharacteristics.
dll_flags=$(echo "$dump" | sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p')
for flag in DYNAMIC_BASE NX_COMPAT NO_SEH; do
  echo "$dll_flags" | grep -qw "$flag" || fail "$flag is not set"
done
# objdump -h says CODE for an executable section and READONLY for one that
# is not writable; each section's flags are on the line under its name.
echo "$heads" | awk '
  /^ *[0-9]+ / { name = $2; next }
  name != "" {
    code = /CODE/; readonly = /READONLY/
    if (code && !readonly) { print "section " name " is writable and executable"; bad = 1 }
    if (name == ".rsrc" && !readonly) { print ".rsrc is writable"; bad = 1 }
    name = ""
  }
  END { exit bad }' >&2 || fail "a section has the wrong protections"
size=$(stat -c %s "$dll")
[ "$size" -lt 8192 ] || fail "$size bytes: the image must stay under 8192"
echo "check-dll: $dll ok, $size bytes, 1 export, no imports, ASLR NX NO_SEH, no W+X section"
