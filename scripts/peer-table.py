#!/usr/bin/env python3
"""Writes the benchmark's CSV table: a header and ROWS rows of ten columns.

The same ROWS always gives the same bytes (a fixed linear congruential
generator, not Python's random, so no library version changes them). The
mix is what tables of records usually hold: a text key, a short text,
whole numbers of three sizes, decimals with two, three and one places, a
short code, and one quoted field with a comma in it on every row.

usage: peer-table.py ROWS OUT.csv
"""
import sys

REGIONS = ["North", "Eastmarsh", "Lakeland", "Southdowns", "West Fells", "Coast", "Midvale",
           "Highmoor"]
NAMES = ["Okonkwo", "Lindqvist", "Ferreira", "Haddad", "Nakamura", "Kowalczyk", "Mensah",
         "Byrne", "Castillo", "Ivanova", "Osei", "Tanaka", "Moreau", "Novak", "Silva", "Weber"]
HEADER = "id,region,units,stock,price,ratio,code,contact,year,change"


class Lcg:
    """64-bit LCG (Knuth's MMIX constants); draws from its high bits."""

    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        return (self.state >> 33) % n


def rows(count):
    g = Lcg(20261218)
    for i in range(1, count + 1):
        price = g.below(999950) + 50
        change = g.below(1999) - 999
        yield "r%07d,%s,%d,%d,%d.%02d,0.%03d,%c%c-%04d,\"%s, %c.\",%d,%s%d.%d\n" % (
            i, REGIONS[g.below(len(REGIONS))], g.below(10000), g.below(5050000) - 50000,
            price // 100, price % 100, g.below(1000), 65 + g.below(26), 65 + g.below(26),
            g.below(10000), NAMES[g.below(len(NAMES))], 65 + g.below(26),
            1950 + g.below(76), "-" if change < 0 else "", abs(change) // 10, abs(change) % 10)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    count = int(sys.argv[1])
    with open(sys.argv[2], "w", newline="\n", buffering=1 << 20) as out:
        out.write(HEADER + "\n")
        out.writelines(rows(count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
