#!/usr/bin/env python3
"""Writes the benchmark's CSV table: a header and ROWS rows of ten columns.

The same ROWS always gives the same bytes (a fixed linear congruential
generator, not Python's random, so no library version changes them). The
mix is what tables of records usually hold: a text key, a short text,
whole numbers of three sizes, decimals with two, three and one places, a
short code, and one quoted field with a comma in it on every row.

With --long-text the rows hold a key and four text cells of 40 to 120
printable ASCII bytes each, words from the same lists: what a table of
notes or addresses looks like, where showing text is most of the work.
With --wide N, ROWS rows of N columns of short numbers and words, for the
cost of a listing against its width. With --groups G, the ten columns with
the region replaced by G runs of names as near equal in rows as they come
(g000001, ...), for `--by region`: the cost of a listing against its groups.

usage: peer-table.py ROWS OUT.csv [--long-text | --wide N | --groups G]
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


def rows(count, groups=0):
    g = Lcg(20261218)
    for i in range(1, count + 1):
        price = g.below(999950) + 50
        change = g.below(1999) - 999
        region = REGIONS[g.below(len(REGIONS))]
        if groups:
            region = "g%06d" % ((i - 1) * groups // count + 1)
        yield "r%07d,%s,%d,%d,%d.%02d,0.%03d,%c%c-%04d,\"%s, %c.\",%d,%s%d.%d\n" % (
            i, region, g.below(10000), g.below(5050000) - 50000,
            price // 100, price % 100, g.below(1000), 65 + g.below(26), 65 + g.below(26),
            g.below(10000), NAMES[g.below(len(NAMES))], 65 + g.below(26),
            1950 + g.below(76), "-" if change < 0 else "", abs(change) // 10, abs(change) % 10)


def long_text_rows(count):
    g = Lcg(20261219)
    words = [w.lower() for w in REGIONS + NAMES] + ["and", "of", "the", "near", "road", "house"]
    for i in range(1, count + 1):
        cells = []
        for _ in range(4):
            size = 40 + g.below(81)
            text = ""
            while len(text) < size:
                text += words[g.below(len(words))] + " "
            cells.append(text[:size].strip())
        yield "r%07d,%s\n" % (i, ",".join(cells))


def wide_rows(count, columns):
    g = Lcg(20261220)
    for i in range(1, count + 1):
        cells = ["r%07d" % i]
        for c in range(1, columns):
            cells.append(str(g.below(100000)) if c % 2 else NAMES[g.below(len(NAMES))])
        yield ",".join(cells) + "\n"


def main():
    argv = sys.argv[1:]
    if len(argv) not in (2, 3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    count = int(argv[0])
    with open(argv[1], "w", newline="\n", buffering=1 << 20) as out:
        if "--long-text" in argv:
            out.write("id,note,address,remark,comment\n")
            out.writelines(long_text_rows(count))
        elif "--wide" in argv:
            columns = int(argv[argv.index("--wide") + 1])
            out.write(",".join(["id"] + ["c%d" % c for c in range(1, columns)]) + "\n")
            out.writelines(wide_rows(count, columns))
        else:
            groups = int(argv[argv.index("--groups") + 1]) if "--groups" in argv else 0
            out.write(HEADER + "\n")
            out.writelines(rows(count, groups))
    return 0


if __name__ == "__main__":
    sys.exit(main())
