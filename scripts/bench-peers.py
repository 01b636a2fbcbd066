#!/usr/bin/env python3
"""listing-host beside its peers: the whole program against
`mlr --icsv --opprint cat`, `column -s, -t` and plain-aligner (bench/, a
plain C program of ours that aligns the table and does nothing else) on the
same generated tables.

For each size it first runs every program once into a file and checks the
outputs (exit 0, every row there, the Windows build's listing equal to the
native one), then times ROUNDS rounds, the programs taking turns within
each round (A B C A B C ...), output to /dev/null. Each run's wall and
CPU time come from wait4, its peak resident memory from GNU time. The
Windows build runs under wine at the largest size only, with a wine server
kept running so that no run pays for starting one.

Writes OUT/peers.tsv (medians, ratios to listing-host, peak memory),
OUT/peers.png (time per row against rows), OUT/peers-memory.png (peak
memory against rows), OUT/peers-columns.png (time per cell against columns,
from the 10-column tables and the wide shapes), runs
listing-host-instructions.py
for OUT/listing-host-instructions.tsv and its split by job
(OUT/listing-host-jobs.tsv), counts the instructions of the plain aligner,
of a table of long text cells and of a narrow and a wide table of as many
cells (OUT/instructions-more.tsv), times the programs on tables of other
shapes (long text cells; 3 rows of 12,500 to 100,000 columns; 200 columns;
OUT/shapes.tsv), and prints the goals with met or missed (OUT/goals.tsv).

Under callgrind it also lists tables of 10^5 rows in 10, 10^4 and 10^5
groups (`--by region`, peer-table.py --groups) with `--sum --count`, and
the same tables with `--sum --count` alone, for what groups cost beside
their rows (OUT/groups.tsv; --no-groups leaves it out), and the 10^5-row
table in each format, for what HTML and Markdown cost beside the text
listing (OUT/formats.tsv; --no-formats leaves it out). --only groups,formats
runs just those, with no timing and no goals.

When `listing-host --help` lists --block-rows, it also times listing-host
with --block-rows 10000 on tables of 10^5, 10^6 and 10^7 rows
(OUT/blocks.tsv: wall time and peak memory; the 10^7-row table is about
700 MB and is made once in OUT/tables); otherwise it says it skipped that.

usage: bench-peers.py BUILD_DIR DLL_BUILD_DIR OUT_DIR [--rounds N]
                      [--sizes 10000,100000,1000000] [--no-callgrind]
                      [--no-shapes] [--wide 12500,25000,50000,100000]
                      [--no-blocks] [--block-sizes 100000,1000000,10000000]
                      [--no-groups] [--no-formats] [--only groups,formats]
"""
import os
import re
import shutil
from statistics import median
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GENERATOR = os.path.join(ROOT, "scripts", "peer-table.py")
KEY = re.compile(rb"^r\d{7}\b", re.M)
WINE_LABEL = "listing-host (wine)"
TMP = tempfile.mkdtemp(prefix="bench-peers.")
# Rows of the callgrind run: big enough that start-up is noise.
INSTRUCTION_ROWS = 100000
LONG_TEXT_ROWS = 100000
WIDE_COLUMNS = (12500, 25000, 50000, 100000)
# Linear in columns: instructions per cell of these two tables of 2 * 10^6
# cells each, (rows, columns).
NARROW_AND_WIDE = ((100000, 20), (1000, 2000))
# Groups beside their rows: tables of GROUP_ROWS rows in each number of
# groups, listed with these totals with and without `--by region`.
GROUP_ROWS = 100000
GROUP_COUNTS = (10, 10000, 100000)
GROUP_TOTALS = ["--sum", "units,price", "--count"]
# The most a listing in as many groups as rows may cost beside the same
# listing in none, in instructions.
GROUP_RATIO = 1.3
# The formats beside the text listing, and the most each may cost beside
# it, in instructions.
FORMATS = ("html", "markdown")
FORMAT_RATIO = 1.3
# Blocks smaller than the smallest table, so that every size is listed in
# several: a table of one block is only the whole-table listing again.
BLOCK_ROWS = 10000
BLOCK_SIZES = (100000, 1000000, 10000000)
BLOCK_LABEL = "listing-host --block-rows %d" % BLOCK_ROWS
# Block mode: the most its peak may be at the largest size, and how far it
# may grow from the smallest size to the largest and still count as flat.
BLOCK_PEAK_MIB = 64
BLOCK_FLAT = 1.25


def table(out_dir, rows, shape=()):
    """The generated table of `rows` rows, of ten columns or of the shape the
    generator's options give."""
    name = "peers-%d%s.csv" % (rows, "".join(("-" + str(a).lstrip("-")) for a in shape))
    path = os.path.join(out_dir, "tables", name)
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(GENERATOR):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run([sys.executable, GENERATOR, str(rows), path + ".part"] +
                       [str(a) for a in shape], check=True)
        os.replace(path + ".part", path)
    return path


def run(argv, stdout_path, env):
    """Wall seconds, CPU seconds and peak KiB of one run; stops on failure.
    GNU time reports the peak: a child of this process would inherit its
    high-water mark across exec, and Python's is larger than small runs."""
    keep_err = stdout_path != os.devnull
    peak_path = stdout_path + ".peak" if keep_err else os.path.join(TMP, "peak")
    err_path = stdout_path + ".err" if keep_err else os.devnull
    with open(stdout_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_path] + argv, stdout=out,
                             stderr=err, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        detail = open(err_path, errors="replace").read().strip() if keep_err else ""
        sys.exit("bench-peers: %s exited %d %s" % (" ".join(argv), p.returncode, detail))
    with open(peak_path) as f:
        peak = int(f.read().split()[-1])
    if keep_err:
        os.remove(err_path)
        os.remove(peak_path)
    return wall, usage.ru_utime + usage.ru_stime, peak


def keep_wine_server(exe, env):
    """A wine server for the prefix that outlives the gaps between runs and
    leaves by itself a minute after the last."""
    if not os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
        # wine-run.sh makes the prefix; its server then lingers a moment.
        subprocess.run(["sh", os.path.join(ROOT, "scripts", "wine-run.sh"), exe, "--help"],
                       stdout=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "-w"], env=env, check=False)
    # Status 2: a server is up already, a lasting one from an earlier run.
    subprocess.run(["wineserver", "-p60"], env=env, check=False)


def check_outputs(outputs, rows):
    """Each output holds every row: the last key is there, and the lines
    that open with a key are a whole number of times the rows (listing-host
    repeats the key in every panel)."""
    last = b"r%07d" % rows
    for name, path in outputs.items():
        with open(path, "rb") as f:
            text = f.read()
        keyed = len(KEY.findall(text))
        if last not in text or keyed == 0 or keyed % rows:
            sys.exit("bench-peers: %s's output of %d rows is not whole (%d keyed lines)" %
                     (name, rows, keyed))
    native, wine = outputs.get("listing-host"), outputs.get(WINE_LABEL)
    if wine and open(native, "rb").read() != open(wine, "rb").read():
        sys.exit("bench-peers: the Windows build's listing differs from the native one")


def gnuplot(png, series, xlabel, ylabel, title, logy=False):
    """One plot of (name, [(x, y)...]) series against a logarithmic x."""
    data = os.path.splitext(png)[0] + ".dat"
    with open(data, "w") as f:
        for name, points in series:
            f.write("# %s\n" % name)
            for x, y in points:
                f.write("%g %.6g\n" % (x, y))
            f.write("\n\n")
    lines = []
    for i, (name, points) in enumerate(series):
        style = "points pt 7 ps 1.6" if len(points) == 1 else "linespoints lw 2 pt 7"
        lines.append("'%s' index %d using 1:2 with %s lc %d title '%s'" %
                     (data, i, style, i + 1, name.replace("'", "")))
    xs = [x for _, points in series for x, _ in points]
    script = "\n".join([
        'set terminal pngcairo size 900,560 font "sans,10"',
        "set output '%s'" % png,
        "set logscale x",
        'set format x "10^{%L}"',
        "set xrange [%g:%g]" % (min(xs) / 2, max(xs) * 2),
        "set logscale y" if logy else "set yrange [0:*]",
        'set xlabel "%s"' % xlabel,
        'set ylabel "%s"' % ylabel,
        'set title "%s"' % title,
        "set key outside right top",
        "set grid",
        "plot " + ", \\\n     ".join(lines),
    ])
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


def by_program(rows, y):
    """(program, [(rows, y(r))...]) in the order the programs first come."""
    out = []
    for r in rows:
        for name, points in out:
            if name == r["program"]:
                points.append((r["rows"], y(r)))
                break
        else:
            out.append((r["program"], [(r["rows"], y(r))]))
    return out


def plots(out_dir, results, shape_results, block_results):
    title = "listing-host beside mlr --icsv --opprint cat and column -s, -t"
    png = os.path.join(out_dir, "peers.png")
    gnuplot(png, by_program(results, lambda r: r["median_s"] * 1e9 / r["rows"]),
            "rows (10 columns)", "wall time per row, ns (median)", title)
    made = [png]
    png = os.path.join(out_dir, "peers-memory.png")
    gnuplot(png, by_program(results + block_results, lambda r: r["peak_kib"] / 1024.0),
            "rows (10 columns)", "peak resident memory, MiB (median)", title, logy=True)
    made.append(png)
    # Per cell against columns: the 10-column table of the most rows, then
    # the tables of 200 to 100,000 columns.
    wide = [r for r in shape_results if re.match(r"\d+ columns$", r["table"])]
    if wide:
        top = max(r["rows"] for r in results)
        cells = [dict(r, columns=10) for r in results if r["rows"] == top]
        cells += [dict(r, columns=int(r["table"].split()[0])) for r in wide]
        series = []
        for name, _ in by_program(cells, lambda r: 0):
            points = sorted((r["columns"], r["median_s"] * 1e9 / (r["rows"] * r["columns"]))
                            for r in cells if r["program"] == name)
            series.append((name, points))
        png = os.path.join(out_dir, "peers-columns.png")
        gnuplot(png, series, "columns (10: %d rows; 200: 10^4 rows; wider: 3 rows)" % top,
                "wall time per cell, ns (median)", title, logy=True)
        made.append(png)
    return made


def blocks(out_dir, native, rounds, env, sizes):
    """listing-host in block mode on tables of growing size: one dict per
    size (as measure's), written to OUT/blocks.tsv. None when the build has
    no block mode."""
    shown = subprocess.run([native, "--help"], capture_output=True, text=True, env=env).stdout
    if not re.search(r"(^|\s)--block-rows\b", shown):
        print("block mode: skipped, `listing-host --help` lists no --block-rows")
        return None
    cmd = (BLOCK_LABEL, lambda t: [native, "--block-rows", str(BLOCK_ROWS), t])
    results = []
    for rows in sizes:
        path = table(out_dir, rows)
        # Checked whole at the smallest size; above it the listing is
        # gigabytes and only its exit status is checked.
        if rows == min(sizes):
            out = os.path.join(out_dir, "check-blocks.out")
            run(cmd[1](path), out, env)
            check_outputs({BLOCK_LABEL: out}, rows)
            os.remove(out)
        runs = [run(cmd[1](path), os.devnull, env) for _ in range(rounds)]
        walls = [w for w, _, _ in runs]
        r = {"program": BLOCK_LABEL, "table": "10 columns", "rows": rows,
             "csv_bytes": os.path.getsize(path), "runs": len(runs), "median_s": median(walls),
             "min_s": min(walls), "max_s": max(walls),
             "cpu_s": median([c for _, c, _ in runs]),
             "peak_kib": median([m for _, _, m in runs])}
        r["peak_over_csv"] = r["peak_kib"] * 1024.0 / r["csv_bytes"]
        results.append(r)
        print("block mode, %d rows (%d bytes): %.3f s, peak %.1f MiB" % (
            rows, r["csv_bytes"], r["median_s"], r["peak_kib"] / 1024.0), flush=True)
    path = os.path.join(out_dir, "blocks.tsv")
    with open(path, "w") as f:
        f.write("program\trows\tcsv_bytes\truns\tmedian_s\tmin_s\tmax_s\tcpu_s\t"
                "peak_kib\tpeak_over_csv\n")
        for r in results:
            f.write("%s\t%d\t%d\t%d\t%.4f\t%.4f\t%.4f\t%.4f\t%d\t%.3f\n" % (
                r["program"], r["rows"], r["csv_bytes"], r["runs"], r["median_s"], r["min_s"],
                r["max_s"], r["cpu_s"], r["peak_kib"], r["peak_over_csv"]))
    print("(%d rounds, medians; wrote %s)" % (rounds, path))
    return results


def measure(path, rows, here, rounds, env, out_dir, label="10 columns"):
    """Each program once into a file, the outputs checked, then `rounds`
    rounds in turn to the null device: one result dict per program."""
    csv_bytes = os.path.getsize(path)
    outputs = {}
    for name, cmd in here:
        outputs[name] = os.path.join(out_dir, "check-%s.out" % re.sub(r"\W+", "-", name))
        run(cmd(path), outputs[name], env)
    check_outputs(outputs, rows)
    for p in outputs.values():
        os.remove(p)
    runs = {name: [] for name, _ in here}
    for _ in range(rounds):
        for name, cmd in here:
            runs[name].append(run(cmd(path), os.devnull, env))
    base = median([w for w, _, _ in runs["listing-host"]])
    results = []
    for name, _ in here:
        walls = [w for w, _, _ in runs[name]]
        peak = median([m for _, _, m in runs[name]])
        results.append({"program": name, "table": label, "rows": rows, "csv_bytes": csv_bytes,
                        "runs": len(walls), "median_s": median(walls), "min_s": min(walls),
                        "max_s": max(walls), "cpu_s": median([c for _, c, _ in runs[name]]),
                        "ratio": median(walls) / base, "peak_kib": peak,
                        "peak_over_csv": peak * 1024.0 / csv_bytes})
    return results


def shapes(out_dir, programs, rounds, env, wide_columns=WIDE_COLUMNS):
    """The tables of other shapes: long text cells, and wide tables of
    three rows and of 200 columns. Fewer rounds for the widest, whose
    runs take seconds each. Writes OUT/shapes.tsv and returns its rows."""
    sets = [("long text, 4 cells of 40-120 bytes", LONG_TEXT_ROWS, ("--long-text",))]
    sets += [("%d columns" % c, 3, ("--wide", c)) for c in wide_columns]
    sets += [("200 columns", 10000, ("--wide", 200))]
    results = []
    for label, rows, shape in sets:
        path = table(out_dir, rows, shape)
        wide = "--wide" in shape and rows == 3
        rs = measure(path, rows, programs, min(rounds, 3) if wide else rounds, env, out_dir, label)
        results += rs
        print("%s, %d rows: %s" % (label, rows, ", ".join(
            "%s %.3f s" % (r["program"], r["median_s"]) for r in rs)), flush=True)
    path = os.path.join(out_dir, "shapes.tsv")
    with open(path, "w") as f:
        f.write("table\tprogram\trows\tcsv_bytes\truns\tmedian_s\tcells_per_s\t"
                "ratio_to_listing_host\tpeak_kib\n")
        for r in results:
            cells = r["rows"] * int(re.match(r"(\d+) columns", r["table"]).group(1)) \
                if re.match(r"\d+ columns", r["table"]) else r["rows"] * 5
            f.write("%s\t%s\t%d\t%d\t%d\t%.4f\t%.0f\t%.3f\t%d\n" % (
                r["table"], r["program"], r["rows"], r["csv_bytes"], r["runs"], r["median_s"],
                cells / r["median_s"], r["ratio"], r["peak_kib"]))
    print()
    print("%-36s %-20s %8s %9s %7s %10s" % ("table", "program", "rows", "median s", "ratio",
                                             "peak KiB"))
    for r in results:
        print("%-36s %-20s %8d %9.3f %7.2f %10d" % (r["table"], r["program"], r["rows"],
                                                   r["median_s"], r["ratio"], r["peak_kib"]))
    print("(wrote %s)" % path)
    return results


def instructions_of(program, args, path):
    """Instructions of one whole run under callgrind, output to the null
    device."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                            program] + args + [path], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, check=True)
        m = re.search(r"Collected : (\d+)", p.stderr)
        return int(m.group(1))


def main():
    argv = sys.argv[1:]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, dll_build, out_dir = argv[:3]
    rounds = int(argv[argv.index("--rounds") + 1]) if "--rounds" in argv else 5
    sizes = [10000, 100000, 1000000]
    if "--sizes" in argv:
        sizes = [int(s) for s in argv[argv.index("--sizes") + 1].split(",")]
    os.makedirs(out_dir, exist_ok=True)
    env = dict(os.environ, LC_ALL="C.UTF-8")

    native = os.path.join(build, "listing-host")
    if "--only" in argv:
        only = argv[argv.index("--only") + 1].split(",")
        for what in only:
            {"groups": groups, "formats": formats}[what](out_dir, native)
        return 0
    exe = os.path.join(dll_build, "listing-host.exe")
    aligner = os.path.join(build, "plain-aligner")
    programs = [("listing-host", lambda t: [native, t]),
                ("plain-aligner", lambda t: [aligner, t]),
                ("mlr", lambda t: ["mlr", "--icsv", "--opprint", "cat", t]),
                ("column", lambda t: ["column", "-s,", "-t", t])]
    wine = (WINE_LABEL, lambda t: ["sh", os.path.join(ROOT, "scripts", "wine-run.sh"), exe, t])
    prefix = os.path.join(os.path.abspath(dll_build), "wine-prefix")
    env["WINEPREFIX"] = prefix  # the one wine-run.sh picks, whatever the caller's is

    results = []  # dicts, one per program and size
    for rows in sizes:
        path = table(out_dir, rows)
        here = programs + ([wine] if rows == max(sizes) else [])
        if rows == max(sizes):
            keep_wine_server(exe, env)
        results += measure(path, rows, here, rounds, env, out_dir)
        print("%d rows (%d bytes): %s" % (rows, os.path.getsize(path), ", ".join(
            "%s %.3f s" % (r["program"], r["median_s"]) for r in results if r["rows"] == rows)),
            flush=True)

    tsv = os.path.join(out_dir, "peers.tsv")
    cols = ["program", "rows", "csv_bytes", "runs", "median_s", "min_s", "max_s", "cpu_s",
            "ratio", "peak_kib", "peak_over_csv"]
    with open(tsv, "w") as f:
        f.write("\t".join(cols[:8]) + "\tratio_to_listing_host\tpeak_kib\tpeak_over_csv\n")
        for r in results:
            f.write("%s\t%d\t%d\t%d\t%.4f\t%.4f\t%.4f\t%.4f\t%.3f\t%d\t%.2f\n" %
                    tuple(r[c] for c in cols))
    print()
    print("%-20s %8s %9s %9s %7s %9s %10s %7s" % ("program", "rows", "median s", "ns/row",
                                               "ratio", "cpu s", "peak KiB", "xCSV"))
    for r in results:
        print("%-20s %8d %9.3f %9.0f %7.2f %9.3f %10d %7.2f" % (
            r["program"], r["rows"], r["median_s"], r["median_s"] * 1e9 / r["rows"], r["ratio"],
            r["cpu_s"], r["peak_kib"], r["peak_over_csv"]))
    print("(%d rounds, medians; ratio: wall time over listing-host's; wrote %s)" % (rounds, tsv))

    instructions = os.path.join(out_dir, "listing-host-instructions.tsv")
    if "--no-callgrind" not in argv:
        print()
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts",
                                                     "listing-host-instructions.py"),
                        native, table(out_dir, INSTRUCTION_ROWS), str(INSTRUCTION_ROWS),
                        "--tsv", instructions, "--jobs",
                        os.path.join(out_dir, "listing-host-jobs.tsv")], check=True)
        extra_instructions(out_dir, native, aligner)
        if "--no-groups" not in argv:
            groups(out_dir, native)
        if "--no-formats" not in argv:
            formats(out_dir, native)

    block_results = None
    if "--no-blocks" not in argv:
        print()
        block_sizes = BLOCK_SIZES
        if "--block-sizes" in argv:
            block_sizes = [int(s) for s in argv[argv.index("--block-sizes") + 1].split(",")]
        # Each run of the largest table takes a while: at most 3 rounds.
        block_results = blocks(out_dir, native, min(rounds, 3), env, block_sizes)

    shape_results = []
    if "--no-shapes" not in argv:
        print()
        wide = WIDE_COLUMNS
        if "--wide" in argv:
            wide = [int(c) for c in argv[argv.index("--wide") + 1].split(",")]
        shape_results = shapes(out_dir, programs, rounds, env, wide)

    if subprocess.run(["sh", "-c", "command -v gnuplot"], stdout=subprocess.DEVNULL).returncode == 0:
        print()
        for png in plots(out_dir, results, shape_results, block_results or []):
            print("plot: %s" % png)

    goals(results, instructions, max(sizes), os.path.join(out_dir, "goals.tsv"), block_results)
    return 0


def extra_instructions(out_dir, native, aligner):
    """Instructions per row of the plain aligner and of the long text table,
    and per cell of a narrow and a wide table of as many cells, in
    OUT/instructions-more.tsv."""
    rows_out = []
    path = table(out_dir, INSTRUCTION_ROWS)
    rows_out.append(("plain-aligner, 10 columns", INSTRUCTION_ROWS, 10,
                     instructions_of(aligner, [], path)))
    path = table(out_dir, LONG_TEXT_ROWS, ("--long-text",))
    rows_out.append(("listing-host, long text", LONG_TEXT_ROWS, 5,
                     instructions_of(native, [], path)))
    for rows, columns in NARROW_AND_WIDE:
        path = table(out_dir, rows, ("--wide", columns))
        rows_out.append(("listing-host, %d columns" % columns, rows, columns,
                         instructions_of(native, [], path)))
    out = os.path.join(out_dir, "instructions-more.tsv")
    print("\n%-32s %8s %8s %14s %10s %9s" % ("run", "rows", "columns", "instructions",
                                             "per row", "per cell"))
    with open(out, "w") as f:
        f.write("run\trows\tcolumns\tinstructions\tper_row\tper_cell\n")
        for what, rows, columns, ir in rows_out:
            print("%-32s %8d %8d %14d %10.0f %9.0f" % (what, rows, columns, ir, ir / rows,
                                                       ir / rows / columns))
            f.write("%s\t%d\t%d\t%d\t%.1f\t%.1f\n" % (what, rows, columns, ir, ir / rows,
                                                       ir / rows / columns))


def groups(out_dir, native):
    """Instructions of listings in groups against the same listings in none,
    for each number of groups, in OUT/groups.tsv."""
    rows_out = []
    for count in GROUP_COUNTS:
        path = table(out_dir, GROUP_ROWS, ("--groups", count))
        alone = instructions_of(native, GROUP_TOTALS, path)
        grouped = instructions_of(native, ["--by", "region"] + GROUP_TOTALS, path)
        rows_out.append((count, alone, grouped))
    out = os.path.join(out_dir, "groups.tsv")
    print("\n%s rows, %s: instructions in groups (--by region) and in none" % (
        power(GROUP_ROWS), " ".join(GROUP_TOTALS)))
    print("%8s %14s %14s %7s %12s" % ("groups", "in none", "in groups", "ratio", "per group"))
    with open(out, "w") as f:
        f.write("rows\tgroups\tinstructions_ungrouped\tinstructions_grouped\tratio\t"
                "extra_per_group\n")
        for count, alone, grouped in rows_out:
            extra = (grouped - alone) / count
            print("%8s %14d %14d %7.2f %12.0f" % (power(count), alone, grouped, grouped / alone,
                                                   extra))
            f.write("%d\t%d\t%d\t%d\t%.3f\t%.0f\n" % (GROUP_ROWS, count, alone, grouped,
                                                        grouped / alone, extra))


def formats(out_dir, native):
    """Instructions of the 10^5-row listing in each format against the text
    listing, in OUT/formats.tsv."""
    path = table(out_dir, INSTRUCTION_ROWS)
    text = instructions_of(native, [], path)
    rows_out = [("text", text)] + [(f, instructions_of(native, ["--format", f], path))
                                   for f in FORMATS]
    out = os.path.join(out_dir, "formats.tsv")
    print("\n%s rows of 10 columns: instructions in each format" % power(INSTRUCTION_ROWS))
    print("%10s %14s %10s %7s" % ("format", "instructions", "per row", "ratio"))
    with open(out, "w") as f:
        f.write("format\trows\tinstructions\tper_row\tratio_to_text\n")
        for name, ir in rows_out:
            print("%10s %14d %10.0f %7.2f" % (name, ir, ir / INSTRUCTION_ROWS, ir / text))
            f.write("%s\t%d\t%d\t%.1f\t%.3f\n" % (name, INSTRUCTION_ROWS, ir, ir / INSTRUCTION_ROWS,
                                                    ir / text))


def goals(results, instructions, top, out, block_results=None):
    def find(program, rows):
        for r in results:
            if r["program"] == program and r["rows"] == rows:
                return r
        return None

    rows_out = []
    lh = find("listing-host", top)
    if os.path.exists(instructions):
        per_row = {}
        with open(instructions) as f:
            for line in f.read().splitlines()[1:]:
                part = line.split("\t")
                per_row[part[0]] = float(part[3])
        rows_out.append(("instructions per row, 10 columns (module %.0f)" % per_row["module"],
                         "<= 5000", "%.0f" % per_row["total"], per_row["total"] <= 5000))
    more = os.path.join(os.path.dirname(out), "instructions-more.tsv")
    if os.path.exists(more):
        per_cell = {}
        with open(more) as f:
            for line in f.read().splitlines()[1:]:
                part = line.split("\t")
                per_cell[(int(part[1]), int(part[2]))] = float(part[5])
        narrow, wide = (per_cell.get(k) for k in NARROW_AND_WIDE)
        if narrow and wide:
            rows_out.append(("instructions per cell, 10^3 x 2000 / 10^5 x 20 columns",
                             "<= 1.5", "%.2f" % (wide / narrow), wide / narrow <= 1.5))
    grouped = os.path.join(os.path.dirname(out), "groups.tsv")
    if os.path.exists(grouped):
        with open(grouped) as f:
            ratios = {int(p[1]): float(p[4]) for p in
                      (line.split("\t") for line in f.read().splitlines()[1:])}
        most = max(ratios)
        rows_out.append(("instructions in %s groups / in none, %s rows, --sum --count" % (
            power(most), power(GROUP_ROWS)), "<= %.1f" % GROUP_RATIO, "%.2f" % ratios[most],
            ratios[most] <= GROUP_RATIO))
    by_format = os.path.join(os.path.dirname(out), "formats.tsv")
    if os.path.exists(by_format):
        with open(by_format) as f:
            ratios = {p[0]: float(p[4]) for p in
                      (line.split("\t") for line in f.read().splitlines()[1:])}
        for name in FORMATS:
            if name in ratios:
                rows_out.append(("instructions, --format %s / text, %s rows" % (
                    name, power(INSTRUCTION_ROWS)), "<= %.1f" % FORMAT_RATIO,
                    "%.2f" % ratios[name], ratios[name] <= FORMAT_RATIO))
    for peer, target in (("mlr", 0.3), ("column", 0.1)):
        r = find(peer, top)
        if lh and r:
            ratio = lh["median_s"] / r["median_s"]
            rows_out.append(("wall time at %d rows, listing-host / %s" % (top, peer),
                             "<= %.1f" % target, "%.2f" % ratio, ratio <= target))
    w = find(WINE_LABEL, top)
    if lh and w:
        rows_out.append(("Windows build under wine / native at %d rows" % top, "<= 1.3",
                         "%.2f" % w["ratio"], w["ratio"] <= 1.3))
    if lh:
        rows_out.append(("peak memory at %d rows / CSV size" % top, "<= 2.5",
                         "%.2f" % lh["peak_over_csv"], lh["peak_over_csv"] <= 2.5))
    # Linear: the memory each further row takes is the same at every size.
    ours = sorted((r for r in results if r["program"] == "listing-host" and
                   r["table"] == "10 columns"), key=lambda r: r["rows"])
    if len(ours) >= 3:
        slopes = [(b["peak_kib"] - a["peak_kib"]) * 1024.0 / (b["rows"] - a["rows"])
                  for a, b in zip(ours, ours[1:])]
        spread = max(slopes) / min(slopes) if min(slopes) > 0 else float("inf")
        rows_out.append(("peak memory linear in rows: bytes per added row %s" %
                         " / ".join("%.0f" % s for s in slopes), "within 1.25x",
                         "%.2fx" % spread, spread <= 1.25))
    if block_results:
        small = min(block_results, key=lambda r: r["rows"])
        big = max(block_results, key=lambda r: r["rows"])
        peak_mib, growth = big["peak_kib"] / 1024.0, big["peak_kib"] / small["peak_kib"]
        rows_out.append(("block mode peak <= %d MiB at %s rows, flat from %s to %s" % (
            BLOCK_PEAK_MIB, power(big["rows"]), power(small["rows"]), power(big["rows"])),
            "<= %d MiB, %.2fx" % (BLOCK_PEAK_MIB, BLOCK_FLAT),
            "%.1f MiB, %.2fx" % (peak_mib, growth),
            peak_mib <= BLOCK_PEAK_MIB and growth <= BLOCK_FLAT))
    print("\n%-66s %16s %16s %7s" % ("goal", "target", "measured", ""))
    with open(out, "w") as f:
        f.write("goal\ttarget\tmeasured\tresult\n")
        for what, target, measured, met in rows_out:
            verdict = "met" if met else "missed"
            print("%-66s %16s %16s %7s" % (what, target, measured, verdict))
            f.write("%s\t%s\t%s\t%s\n" % (what, target, measured, verdict))


def power(n):
    """10^k for a power of ten, the number otherwise."""
    k = len(str(n)) - 1
    return "10^%d" % k if n == 10 ** k else "%d" % n


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
