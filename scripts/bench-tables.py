#!/usr/bin/env python3
"""The figures of a bench-peers run as Markdown tables, for
docs/performance.md: wall times (peers.tsv), other table shapes
(shapes.tsv), instructions by job (listing-host-jobs.tsv, and beside it
the split of an earlier run when --before names its jobs file), further
instruction counts (instructions-more.tsv) and the goals (goals.tsv).
A file the run did not write is left out.

usage: bench-tables.py OUT_DIR [--before JOBS.tsv]
"""
import os
import sys


def rows_of(path):
    with open(path) as f:
        lines = f.read().splitlines()
    head = lines[0].split("\t")
    return [dict(zip(head, line.split("\t"))) for line in lines[1:]]


def table(head, rows):
    out = ["| " + " | ".join(head) + " |",
           "|" + "|".join("---" if i == 0 else "---:" for i in range(len(head))) + "|"]
    out += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(out)


def number(text, places=0):
    return "{:,.{}f}".format(float(text), places)


def power(rows):
    n = int(rows)
    k = len(str(n)) - 1
    return "10^%d" % k if n == 10 ** k else "{:,}".format(n)


def main():
    argv = sys.argv[1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir = argv[0]
    before = argv[argv.index("--before") + 1] if "--before" in argv else None
    parts = []
    path = os.path.join(out_dir, "peers.tsv")
    if os.path.exists(path):
        parts.append(table(
            ["program", "rows", "median s", "min to max s", "ratio to listing-host",
             "peak MiB", "peak / CSV"],
            [[r["program"], power(r["rows"]), number(r["median_s"], 3),
              "%s to %s" % (number(r["min_s"], 3), number(r["max_s"], 3)),
              number(r["ratio_to_listing_host"], 2), number(float(r["peak_kib"]) / 1024, 1),
              number(r["peak_over_csv"], 2)] for r in rows_of(path)]))
    path = os.path.join(out_dir, "shapes.tsv")
    if os.path.exists(path):
        parts.append(table(
            ["table", "program", "rows", "median s", "ratio to listing-host", "peak MiB"],
            [[r["table"], r["program"], number(r["rows"]), number(r["median_s"], 3),
              number(r["ratio_to_listing_host"], 2), number(float(r["peak_kib"]) / 1024, 1)]
             for r in rows_of(path)]))
    path = os.path.join(out_dir, "listing-host-jobs.tsv")
    if os.path.exists(path):
        after = {r["job"]: r for r in rows_of(path)}
        old = {r["job"]: r for r in rows_of(before)} if before else {}
        order = [j for j in after if j != "total"] + [j for j in old if j not in after
                                                        and j != "total"] + ["total"]
        head = ["job"] + (["before, per row"] if old else []) + ["per row", "share"]
        rows = []
        for job in order:
            r = [job]
            if old:
                r.append(number(old[job]["per_row"]) if job in old else "0")
            r.append(number(after[job]["per_row"]) if job in after else "0")
            r.append("%.1f %%" % (100 * float(after[job]["share"])) if job in after else "")
            rows.append(r)
        parts.append(table(head, rows))
    path = os.path.join(out_dir, "instructions-more.tsv")
    if os.path.exists(path):
        parts.append(table(
            ["run", "rows", "columns", "instructions", "per row", "per cell"],
            [[r["run"], number(r["rows"]), number(r["columns"]), number(r["instructions"]),
              number(r["per_row"]), number(r["per_cell"])] for r in rows_of(path)]))
    path = os.path.join(out_dir, "goals.tsv")
    if os.path.exists(path):
        parts.append(table(["goal", "target", "measured", "result"],
                           [[r["goal"], r["target"], r["measured"], r["result"]]
                            for r in rows_of(path)]))
    print("\n\n".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
