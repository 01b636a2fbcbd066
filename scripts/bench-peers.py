#!/usr/bin/env python3
"""listing-host beside its peers: the whole program against
`mlr --icsv --opprint cat` and `column -s, -t` on the same generated tables.

For each size it first runs every program once into a file and checks the
outputs (exit 0, every row there, the Windows build's listing equal to the
native one), then times ROUNDS rounds, the programs taking turns within
each round (A B C A B C ...), output to /dev/null. Each run's wall and
CPU time come from wait4, its peak resident memory from GNU time. The
Windows build runs under wine at the largest size only, with a wine server
kept running so that no run pays for starting one.

Writes OUT/peers.tsv (medians, ratios to listing-host, peak memory),
OUT/peers.png (time per row against rows), runs listing-host-instructions.py
for OUT/listing-host-instructions.tsv, and prints the goals with met or
missed (OUT/goals.tsv).

usage: bench-peers.py BUILD_DIR DLL_BUILD_DIR OUT_DIR [--rounds N]
                      [--sizes 10000,100000,1000000] [--no-callgrind]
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


def table(out_dir, rows):
    path = os.path.join(out_dir, "tables", "peers-%d.csv" % rows)
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(GENERATOR):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run([sys.executable, GENERATOR, str(rows), path + ".part"], check=True)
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


def plot(tsv_rows, png):
    data = os.path.splitext(png)[0] + ".dat"
    programs = []
    with open(data, "w") as f:
        for name in [r["program"] for r in tsv_rows]:
            if name not in programs:
                programs.append(name)
        for i, name in enumerate(programs):
            f.write("# %s\n" % name)
            for r in tsv_rows:
                if r["program"] == name:
                    f.write("%d %.1f\n" % (r["rows"], r["median_s"] * 1e9 / r["rows"]))
            f.write("\n\n")
    lines = []
    for i, name in enumerate(programs):
        style = "points pt 7 ps 1.6" if name == WINE_LABEL else "linespoints lw 2 pt 7"
        lines.append("'%s' index %d using 1:2 with %s lc %d title '%s'" %
                     (data, i, style, i + 1, name.replace("'", "")))
    script = "\n".join([
        'set terminal pngcairo size 900,560 font "sans,10"',
        "set output '%s'" % png,
        "set logscale x",
        'set format x "10^{%L}"',
        "set xrange [%g:%g]" % (min(r["rows"] for r in tsv_rows) / 2,
                                max(r["rows"] for r in tsv_rows) * 2),
        "set yrange [0:*]",
        'set xlabel "rows (10 columns)"',
        'set ylabel "wall time per row, ns (median)"',
        'set title "listing-host beside mlr --icsv --opprint cat and column -s, -t"',
        "set key outside right top",
        "set grid",
        "plot " + ", \\\n     ".join(lines),
    ])
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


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
    exe = os.path.join(dll_build, "listing-host.exe")
    programs = [("listing-host", lambda t: [native, t]),
                ("mlr", lambda t: ["mlr", "--icsv", "--opprint", "cat", t]),
                ("column", lambda t: ["column", "-s,", "-t", t])]
    wine = (WINE_LABEL, lambda t: ["sh", os.path.join(ROOT, "scripts", "wine-run.sh"), exe, t])
    prefix = os.path.join(os.path.abspath(dll_build), "wine-prefix")
    env["WINEPREFIX"] = prefix  # the one wine-run.sh picks, whatever the caller's is

    results = []  # dicts, one per program and size
    for rows in sizes:
        path = table(out_dir, rows)
        csv_bytes = os.path.getsize(path)
        here = programs + ([wine] if rows == max(sizes) else [])
        if rows == max(sizes):
            keep_wine_server(exe, env)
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
        for name, _ in here:
            walls = [w for w, _, _ in runs[name]]
            peak = median([m for _, _, m in runs[name]])
            results.append({"program": name, "rows": rows, "csv_bytes": csv_bytes,
                            "runs": len(walls), "median_s": median(walls), "min_s": min(walls),
                            "max_s": max(walls), "cpu_s": median([c for _, c, _ in runs[name]]),
                            "ratio": median(walls) / base, "peak_kib": peak,
                            "peak_over_csv": peak * 1024.0 / csv_bytes})
        print("%d rows (%d bytes): %s" % (rows, csv_bytes, ", ".join(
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
                        "--tsv", instructions], check=True)

    if subprocess.run(["sh", "-c", "command -v gnuplot"], stdout=subprocess.DEVNULL).returncode == 0:
        png = os.path.join(out_dir, "peers.png")
        plot(results, png)
        print("\nplot: %s" % png)

    goals(results, instructions, max(sizes), os.path.join(out_dir, "goals.tsv"))
    return 0


def goals(results, instructions, top, out):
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
                         "<= 8000", "%.0f" % per_row["total"], per_row["total"] <= 8000))
    for peer, target in (("mlr", 0.5), ("column", 0.3)):
        r = find(peer, top)
        if lh and r:
            ratio = lh["median_s"] / r["median_s"]
            rows_out.append(("wall time at %d rows, listing-host / %s" % (top, peer),
                             "<= %.1f" % target, "%.2f" % ratio, ratio <= target))
    w = find(WINE_LABEL, top)
    if lh and w:
        rows_out.append(("Windows build under wine / native at %d rows" % top, "<= 1.4",
                         "%.2f" % w["ratio"], w["ratio"] <= 1.4))
    if lh:
        rows_out.append(("peak memory at %d rows / CSV size" % top, "<= 3",
                         "%.2f" % lh["peak_over_csv"], lh["peak_over_csv"] <= 3))
    # Linear: the memory each further row takes is the same at every size.
    ours = sorted((r for r in results if r["program"] == "listing-host"), key=lambda r: r["rows"])
    if len(ours) >= 3:
        slopes = [(b["peak_kib"] - a["peak_kib"]) * 1024.0 / (b["rows"] - a["rows"])
                  for a, b in zip(ours, ours[1:])]
        spread = max(slopes) / min(slopes) if min(slopes) > 0 else float("inf")
        rows_out.append(("peak memory linear in rows: bytes per added row %s" %
                         " / ".join("%.0f" % s for s in slopes), "within 1.25x",
                         "%.2fx" % spread, spread <= 1.25))
    print("\n%-62s %12s %9s %7s" % ("goal", "target", "measured", ""))
    with open(out, "w") as f:
        f.write("goal\ttarget\tmeasured\tresult\n")
        for what, target, measured, met in rows_out:
            verdict = "met" if met else "missed"
            print("%-62s %12s %9s %7s" % (what, target, measured, verdict))
            f.write("%s\t%s\t%s\t%s\n" % (what, target, measured, verdict))


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
