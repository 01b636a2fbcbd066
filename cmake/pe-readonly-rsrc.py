#!/usr/bin/env python3
"""Clear the write bit of a PE image's .rsrc section and redo its checksum.

GNU ld gives any section named .rsrc the write bit, whatever the input
objects say; the resources are only ever read.
usage: pe-readonly-rsrc.py IMAGE
"""
import struct
import sys

MEM_WRITE = 0x80000000


def checksum(image, field):
    data = image[:field] + b"\0\0\0\0" + image[field + 4 :]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(image)


def main(path):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe : pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    table = optional + optional_size
    for i in range(sections):
        header = table + 40 * i
        if image[header : header + 8].rstrip(b"\0") == b".rsrc":
            flags = struct.unpack_from("<I", image, header + 36)[0]
            struct.pack_into("<I", image, header + 36, flags & ~MEM_WRITE)
            break
    else:
        sys.exit(f"{path}: no .rsrc section")
    field = optional + 64
    if struct.unpack_from("<I", image, field)[0]:
        struct.pack_into("<I", image, field, checksum(image, field))
    with open(path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1])
