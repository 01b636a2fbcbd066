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
# The PE headers, read directly: the flags are words at fixed offsets.
u16() { od -An -tu2 -j "$1" -N2 "$dll" | tr -d ' '; }
u32() { od -An -tu4 -j "$1" -N4 "$dll" | tr -d ' '; }
pe=$(u32 60)
sections=$(u16 $((pe + 6)))
optional=$((pe + 24))
table=$((optional + $(u16 $((pe + 20)))))
flags=$(u16 $((optional + 70)))
[ $((flags & 0x40)) != 0 ] || fail "ASLR (DYNAMIC_BASE) is off"
[ $((flags & 0x100)) != 0 ] || fail "NX_COMPAT is off"
[ $((flags & 0x400)) != 0 ] || fail "NO_SEH is not set"
i=0
while [ $i -lt "$sections" ]; do
  header=$((table + 40 * i))
  name=$(dd if="$dll" bs=1 skip=$header count=8 2>/dev/null | tr -d '\000')
  scn=$(u32 $((header + 36)))
  [ $((scn & 0xA0000000)) != $((0xA0000000)) ] || fail "section $name is writable and executable"
  [ "$name" != .rsrc ] || [ $((scn & 0x80000000)) = 0 ] || fail ".rsrc is writable"
  i=$((i + 1))
done
size=$(stat -c %s "$dll")
[ "$size" -lt 8192 ] || fail "$size bytes: the image must stay under 8192"
echo "check-dll: $dll ok, $size bytes, 1 export, no imports, ASLR NX NO_SEH, no W+X section"
