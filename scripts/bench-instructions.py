#!/usr/bin/env python3
"""Instruction counts of the twin's module and bridge code under callgrind.

Runs lumzprls_bench --instr for a set of fixed workloads, each once under
valgrind --tool=callgrind with collection only around the module's run, sums
the self cost of every function in lumzprls.so (stubs = bridge, the rest =
module; the host's code is in other objects and left out), and derives the
per-call, per-row and per-variable figures from differences between
workloads. Prints the table with the hand-counted minimum and the ratio,
and writes it as TSV when asked.

usage: bench-instructions.py BUILD_DIR [--dll FILE] [--tsv FILE]
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def stub_names():
    names = set()
    with open(os.path.join(ROOT, "bridge", "host_routines.h")) as f:
        for m in re.finditer(r"^HOST_ROUTINE\(\s*\d+,\s*\d+,\s*(\w+),", f.read(), re.M):
            names.add(m.group(1))
    return names


STUBS = stub_names()


def parse(path):
    """Self Ir of module code and of bridge code in one callgrind output."""
    names = {}  # (kind, id) -> name; callgrind compresses names to ids

    def name(kind, text):
        m = re.match(r"\((\d+)\)\s*(.*)", text)
        if not m:
            return text
        if m.group(2):
            names[(kind, m.group(1))] = m.group(2)
        return names.get((kind, m.group(1)), "?")

    def base(fn):
        # The stubs' call/pop makes callgrind see a recursion: pool_alloc'2.
        return re.sub(r"'\d+$", "", fn or "")

    self_cost = {}
    ob = fn = None
    after_calls = False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            c = line[0]
            if c.isdigit() or c in "+-*":
                parts = line.split()
                if after_calls:
                    after_calls = False  # inclusive cost of the call: not ours
                    continue
                if len(parts) > 1:
                    self_cost[(ob, fn)] = self_cost.get((ob, fn), 0) + int(parts[1])
                continue
            key, _, val = line.partition("=")
            if key in ("ob", "cob"):
                o = name("ob", val)
                if key == "ob":
                    ob = o
            elif key in ("fn", "cfn"):
                f_ = base(name("fn", val))
                if key == "fn":
                    fn = f_
            elif key in ("fl", "fi", "fe", "cfi", "cfl"):
                name("fl", val)
            elif key == "calls":
                after_calls = True
    module = bridge = 0
    # valgrind maps only the usual text sections to their object, so the
    # stubs (section BRIDGEST) show up under an unknown object; they are found
    # by name. No host function bears a stub's plain C name.
    for (o, f), ir in self_cost.items():
        if f in STUBS or f.startswith("bridge_module_"):
            bridge += ir
        elif o and o.endswith("lumzprls.so"):
            module += ir
    return module, bridge


def run(build, args):
    exe = os.path.join(build, "lumzprls_bench")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        done = subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                               "--callgrind-out-file=" + out, exe, "--instr"] +
                              [str(a) for a in args],
                              check=True, capture_output=True, text=True).stdout
        # The program counts the workload's host calls through the recorder
        # beforehand; callgrind's own call counts include uncollected runs.
        calls = int(re.search(r"host_calls=(\d+)", done).group(1))
        module, bridge = parse(out)
        return module, bridge, calls


def pe_stub_instructions(dll):
    """Instructions executed per call of each stub in the DLL's BRIDGEST
    section, followed from the stub's entry through any direct jump to the
    indirect jump into the host. The code has no branches, so this is exact.
    Stub entries are the code after a jump that no jump leads to."""
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-d", "-j", "BRIDGEST", dll],
                          check=True, capture_output=True, text=True).stdout
    insns = []  # (address, mnemonic, operands)
    for line in dump.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t[^\t]*\t(\S+)\s*(.*)$", line)
        if m:
            insns.append((int(m.group(1), 16), m.group(2), m.group(3)))
    index = {a: i for i, (a, _, _) in enumerate(insns)}
    targets = {int(ops, 16) for _, mn, ops in insns
               if mn.startswith("jmp") and not ops.startswith("*")}
    entries = [insns[0][0]] + [insns[i + 1][0] for i, (_, mn, _) in enumerate(insns[:-1])
                               if mn.startswith("jmp")]
    counts = []
    for entry in entries:
        if entry in targets:
            continue
        i, n = index[entry], 0
        while i < len(insns):
            _, mn, ops = insns[i]
            n += 1
            if mn.startswith("jmp") and ops.startswith("*"):
                counts.append(n)
                break
            i = index[int(ops, 16)] if mn.startswith("jmp") else i + 1
        # anything else is the padding after the last stub
    return counts


# Hand-counted minima, in i386 instructions, of the twin's code. What each
# one counts is written out in docs/performance.md; the calls into stubs are
# counted at the call site (pushes, call, stack adjustment), never inside.
MIN = {
    "bridge_pe": 8,
    "bridge_twin": 10,
    "capture_row": 66,
    "capture_var_i": 28,
    "capture_var_mixed": 29,     # average of i f c L s t: 28 30 29 29 29 29
    "capture_var_indirect": 29,  # the same mix: indirect costs what direct does
    "page_measured_row": 18,
    "page_written_row": 14,
    "page_measured_var": 13,
    "page_written_var": 9,
    "replay_row": 12,
    "replay_var": 13,
}


def main():
    argv = sys.argv[1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    build = argv[0]
    dll = tsv = None
    if "--dll" in argv:
        dll = argv[argv.index("--dll") + 1]
    if "--tsv" in argv:
        tsv = argv[argv.index("--tsv") + 1]

    R1, R2, V = 1000, 2000, 64
    runs = {}

    def m(*args):
        if args not in runs:
            runs[args] = run(build, args)
        return runs[args]

    rows = []

    def add(what, measured, minimum_key):
        minimum = MIN[minimum_key]
        rows.append((what, measured, minimum, measured / minimum))

    # Capture: per row from V = 0 at two row counts; per variable from V = 64.
    c0a, c0b = m("capture", R1, 0, 1, 60), m("capture", R2, 0, 1, 60)
    per_row = (c0b[0] - c0a[0]) / (R2 - R1)
    add("capture: per row (V = 0)", per_row, "capture_row")
    for label, types, mode, key in (("direct i", "i", "direct", "capture_var_i"),
                                    ("direct i f c L s t", "ifcLst", "direct",
                                     "capture_var_mixed"),
                                    ("indirect i f c L s t", "ifcLst", "indirect",
                                     "capture_var_indirect")):
        cv = m("capture", R1, V, 1, 60, types, mode)
        c0 = m("capture", R1, 0, 1, 60, types, mode)
        add("capture: per variable, " + label, (cv[0] - c0[0]) / (R1 * V), key)

    # Page output, one panel. Capacity 0 stops measuring after the first row,
    # so those runs price the write pass alone.
    big = 1 << 30
    pw0a, pw0b = m("page", R1, 0, 1, 0), m("page", R2, 0, 1, 0)
    pa0a, pa0b = m("page", R1, 0, 1, big), m("page", R2, 0, 1, big)
    written_row = (pw0b[0] - pw0a[0]) / (R2 - R1)
    measured_row = (pa0b[0] - pa0a[0]) / (R2 - R1) - written_row
    add("page: per measured row (V = 0)", measured_row, "page_measured_row")
    add("page: per written row (V = 0)", written_row, "page_written_row")
    pwv, pav = m("page", R1, V, 1, 0), m("page", R1, V, 1, big)
    written_var = (pwv[0] - pw0a[0]) / (R1 * V)
    measured_var = (pav[0] - pa0a[0]) / (R1 * V) - written_var
    add("page: per measured row and variable (substitute, clear)", measured_var,
        "page_measured_var")
    add("page: per written row and variable (substitute)", written_var, "page_written_var")

    # Replay: every variable deferred and used.
    r0a, r0b = m("replay", R1, 0, 1, 60), m("replay", R2, 0, 1, 60)
    rv = m("replay", R1, V, 1, 60)
    add("replay: per row (V = 0)", (r0b[0] - r0a[0]) / (R2 - R1), "replay_row")
    add("replay: per row and variable", (rv[0] - r0a[0]) / (R1 * V), "replay_var")

    # One-call finish: what is left once the rows' share is taken away.
    f1, f2 = m("finish", R1, 8, 1, 0), m("finish", R2, 8, 1, 0)
    f_row = (f2[0] - f1[0]) / (R2 - R1)
    f_fixed = f1[0] - R1 * f_row

    # Bridge: every stub call in every run above.
    bridge_runs = len(runs)
    bridge_ir = sum(r[1] for r in runs.values())
    bridge_calls = sum(r[2] for r in runs.values())
    twin_per_call = bridge_ir / bridge_calls if bridge_calls else float("nan")
    # callgrind takes the call/pop pair that finds the stub's own address for
    # one instruction; the processor runs two.
    twin_executed = twin_per_call + 1
    rows.insert(0, ("bridge: per host call, twin (callgrind + 1 for call/pop)", twin_executed,
                    MIN["bridge_twin"], twin_executed / MIN["bridge_twin"]))
    if dll:
        counts = pe_stub_instructions(dll)
        if counts:
            pe = sum(counts) / len(counts)
            rows.insert(0, ("bridge: per host call, DLL (%d stubs, static)" % len(counts), pe,
                            MIN["bridge_pe"], pe / MIN["bridge_pe"]))

    print("%-58s %9s %8s %6s" % ("module and bridge instructions", "measured", "minimum",
                                  "ratio"))
    for what, measured, minimum, ratio in rows:
        print("%-58s %9.2f %8d %6.2f" % (what, measured, minimum, ratio))
    print("%-58s %9.2f" % ("finish zprlsep: per row, 1 panel, capacity 0", f_row))
    print("%-58s %9.0f" % ("finish zprlsep: fixed part of one call", f_fixed))
    # Flat scaling, counted: module and bridge instructions per row as R grows.
    flat = []
    for label, args in (("capture, V = 8, direct i f c L s t", ("capture", 8, 1, 60, "ifcLst")),
                        ("page output, V = 8, P = 4, 60-line page", ("page", 8, 4, 60)),
                        ("one-call finish, V = 8, 60-line page", ("finish", 8, 1, 60))):
        per_row = []
        for r in (1000, 10000, 100000):
            module, bridge, _ = m(args[0], r, *args[1:])
            per_row.append((module + bridge) / r)
        flat.append((label, per_row))
    print()
    print("%-58s %9s %9s %9s" % ("instructions per row as R grows", "10^3", "10^4", "10^5"))
    for label, per_row in flat:
        print("%-58s %9.2f %9.2f %9.2f" % ((label,) + tuple(per_row)))
    print("(bridge: %d host calls over %d callgrind runs; callgrind counts the twin's call/pop"
          " pair as one instruction)" % (bridge_calls, bridge_runs))
    if tsv:
        with open(tsv, "w") as f:
            f.write("figure\tmeasured\tminimum\tratio\n")
            for what, measured, minimum, ratio in rows:
                f.write("%s\t%.3f\t%d\t%.3f\n" % (what, measured, minimum, ratio))
            f.write("finish zprlsep: per row\t%.3f\t\t\n" % f_row)
            f.write("finish zprlsep: fixed part\t%.0f\t\t\n" % f_fixed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
