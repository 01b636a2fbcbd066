#!/usr/bin/env python3
"""Checks that a listing's columns line up on screen: in each page, the
heading line and every row line that ends in a number (the last column,
right-aligned) end at the same display column. Widths come from Python's
own Unicode tables, not the program's."""
import sys
import unicodedata


def width(line):
    w = 0
    for ch in line:
        if unicodedata.category(ch) in ("Mn", "Me", "Cf") or 0x1160 <= ord(ch) <= 0x11FF:
            continue
        w += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return w


def main():
    lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
    bad = 0
    rows = 0
    for i, line in enumerate(lines):
        if ": page " in line:
            heading = lines[i + 2]
            want = width(heading)
            continue
        if line and line[-1].isdigit():
            rows += 1
            if width(line) != want:
                print("line %d ends at column %d, the heading at %d: %r" % (i + 1, width(line), want, line))
                bad += 1
    if rows == 0:
        print("no rows to check")
        bad += 1
    sys.exit(1 if bad else 0)


main()
