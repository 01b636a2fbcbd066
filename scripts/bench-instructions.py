#!/usr/bin/env python3
"""Instruction counts of the module and bridge code under callgrind, on the
DLL as the stand-in maps it natively (the gcc build and, when given, the
clang build) and on the twin.

Runs lumzprls_bench --instr for a set of fixed workloads, each once per image
under valgrind --tool=callgrind with collection only around the module's run.
For a DLL (LUMZPRLS_IMAGE=lumzprls.dll), each executed instruction's
address is placed in the mapped image: BRIDGEST is bridge code, the other
code sections are module code, and the linker map beside the DLL (GNU ld's
or lld-link's) names the function; without a map, the section alone. For
the twin, functions of lumzprls.so are module code and the stubs and their
tails (found by name) bridge code. Host code is left out of all. Per-call,
per-row and per-variable figures are differences between workloads.

usage: bench-instructions.py BUILD_DIR DLL [CLANG_DLL] [--tsv FILE]

The TSV has one row per figure and image (dll, clang-dll, twin): the
figures with a hand-counted minimum, then the one-call finish (finish_row,
finish_fixed), the capture with V = 64 per row by part (capture_v64:...,
DLL images) and the twin's cost per row as R grows (flat_...:R).
"""
import bisect
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callgrind_lines  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


STUBS = callgrind_lines.stub_names()

# Hand-counted minima in i386 instructions, per image; docs/performance.md
# writes out what each counts. The twin's entry sets up its GOT register
# (4 instructions a call) and its stubs find their own address (2 more a
# host call); the DLL's code addresses its data absolutely.
MIN = {
    "bridge_call": {"dll": 8, "twin": 10},
    "capture_row": {"dll": 62, "twin": 66},
    "capture_direct_i": {"dll": 28, "twin": 28},
    "capture_direct_mix": {"dll": 29, "twin": 29},  # i f c L s t: 28 30 29 29 29 29
    "capture_indirect_mix": {"dll": 29, "twin": 29},
    "page_measure_row": {"dll": 18, "twin": 18},
    "page_write_row": {"dll": 14, "twin": 14},
    "page_measure_variable": {"dll": 13, "twin": 13},
    "page_write_variable": {"dll": 9, "twin": 9},
    "replay_row": {"dll": 12, "twin": 12},
    "replay_variable": {"dll": 13, "twin": 13},
}
# The bounds set for the DLL: measured over minimum at most this.
BOUND = {"bridge_call": 9 / 8, "capture_row": 1.4}
for _k in MIN:
    if _k.endswith(("_i", "_mix", "_variable")):
        BOUND[_k] = 1.3

DESCRIPTION = {
    "bridge_call": "bridge, per host call",
    "capture_row": "capture, per row (V = 0)",
    "capture_direct_i": "capture, per variable, direct i",
    "capture_direct_mix": "capture, per variable, direct i f c L s t",
    "capture_indirect_mix": "capture, per variable, indirect i f c L s t",
    "page_measure_row": "page output, per measured row (V = 0)",
    "page_write_row": "page output, per written row (V = 0)",
    "page_measure_variable": "page output, per measured row and variable",
    "page_write_variable": "page output, per written row and variable",
    "replay_row": "replay, per row (V = 0)",
    "replay_variable": "replay, per row and variable",
}


class dll_layout:
    """Sections (from objdump) and functions (from the linker map) by RVA."""

    # GNU ld: "                0x10001080                zprls"; lld-link:
    # " 0001:000000b0       _zprls                     00000000100010b0     capture.cpp.obj"
    GNU_SYMBOL = re.compile(r"^\s{16}0x([0-9a-f]+)\s{16}([A-Za-z_].*)$")
    LLD_SYMBOL = re.compile(r"^ [0-9a-f]{4}:[0-9a-f]{8}\s+(\S+)\s+([0-9a-f]{16})\s")

    def __init__(self, dll):
        heads = subprocess.run(["i686-w64-mingw32-objdump", "-h", dll], check=True,
                               capture_output=True, text=True).stdout
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", dll], check=True,
                              capture_output=True, text=True).stdout
        image_base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", dump, re.M).group(1), 16)
        self.sections = []  # (rva, size, name)
        for m in re.finditer(r"^\s+\d+ (\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)", heads, re.M):
            self.sections.append((int(m.group(3), 16) - image_base, int(m.group(2), 16),
                                  m.group(1)))
        self.functions = []  # (rva, name), sorted
        mapfile = dll + ".map"
        self.has_map = os.path.exists(mapfile)
        if self.has_map:
            with open(mapfile) as f:
                for line in f:
                    m = self.GNU_SYMBOL.match(line)
                    if m and "=" not in m.group(2):
                        self.functions.append((int(m.group(1), 16) - image_base,
                                               m.group(2).strip()))
                        continue
                    m = self.LLD_SYMBOL.match(line)
                    if m:
                        self.functions.append((int(m.group(2), 16) - image_base,
                                               plain_name(m.group(1))))
        self.functions.sort()
        self.starts = [a for a, _ in self.functions]

    def section(self, rva):
        for start, size, name in self.sections:
            if start <= rva < start + size:
                return name
        return "?"

    def function(self, rva):
        if not self.has_map:
            return "(no linker map)"
        i = bisect.bisect_right(self.starts, rva) - 1
        return self.functions[i][1] if i >= 0 else "?"


def plain_name(symbol):
    """The name in an MSVC-style symbol: ?name@... for C++, _name for C."""
    if symbol.startswith("?"):
        return symbol[1:].split("@", 1)[0] or symbol
    return symbol[1:] if symbol.startswith("_") else symbol


def short_name(function):
    """A function's name without its parameter list, for the TSV's keys."""
    return function.split("(", 1)[0].strip()


def parse(path):
    """(object, function, address, self Ir) of every executed instruction in an
    uncompressed callgrind output with instruction positions."""
    out = []
    ob = fn = None
    after_calls = False
    for key, val in callgrind_lines.records(path):
        if key is None:
            if after_calls:
                after_calls = False  # inclusive cost of the call: not ours
                continue
            if val[0].startswith("0x") and len(val) > 1:
                out.append((ob, fn, int(val[0], 16), int(val[1])))
            continue
        if key == "ob":
            ob = val
        elif key == "fn":
            # The stubs' call/pop makes callgrind see a recursion: pool_alloc'2.
            fn = re.sub(r"'\d+$", "", val)
        elif key == "calls":
            after_calls = True
    return out


def run(build, image, dll, layout, args):
    exe = os.path.join(build, "lumzprls_bench")
    env = dict(os.environ)
    env.pop("LUMZPRLS_IMAGE", None)
    if image != "twin":
        env["LUMZPRLS_IMAGE"] = os.path.abspath(dll)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        done = subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                               "--dump-instr=yes", "--dump-line=no", "--compress-strings=no",
                               "--compress-pos=no", "--callgrind-out-file=" + out, exe,
                               "--instr"] + [str(a) for a in args],
                              check=True, capture_output=True, text=True, env=env).stdout
        # The program counts the workload's host calls through the recorder
        # beforehand; callgrind's own call counts include uncollected runs.
        calls = int(re.search(r"host_calls=(\d+)", done).group(1))
        records = parse(out)
    module = bridge = 0
    where = collections.Counter()  # (section, function) -> Ir
    if image != "twin":
        m = re.search(r"image_base=(0x[0-9a-f]+) image_size=(0x[0-9a-f]+)", done)
        if not m:
            raise SystemExit("bench: the bench did not map the DLL: " + done)
        base, size = int(m.group(1), 16), int(m.group(2), 16)
        for _, _, addr, ir in records:
            if not base <= addr < base + size:
                continue
            section = layout.section(addr - base)
            if section == "BRIDGEST":
                bridge += ir
                where[(section, "stubs and module tails")] += ir
            else:
                module += ir
                where[(section, layout.function(addr - base))] += ir
    else:
        # valgrind maps only the usual text sections to their object, so the
        # twin's stubs (section BRIDGEST) show up under an unknown object;
        # they are found by name. No host function bears a stub's plain name.
        for ob, fn, _, ir in records:
            if fn in STUBS or (fn or "").startswith("bridge_module_"):
                bridge += ir
                where[("BRIDGEST", "stubs and module tails")] += ir
            elif ob and ob.endswith("lumzprls.so"):
                module += ir
                where[(".text", fn)] += ir
    return module, bridge, calls, where


def figures(m):
    """The figures from a function m(*workload) -> (module, bridge, calls, where)."""
    R1, R2, V = 1000, 2000, 64
    f = {}
    c0a, c0b = m("capture", R1, 0, 1, 60), m("capture", R2, 0, 1, 60)
    f["capture_row"] = (c0b[0] - c0a[0]) / (R2 - R1)
    for key, types, mode in (("capture_direct_i", "i", "direct"),
                             ("capture_direct_mix", "ifcLst", "direct"),
                             ("capture_indirect_mix", "ifcLst", "indirect")):
        cv = m("capture", R1, V, 1, 60, types, mode)
        c0 = m("capture", R1, 0, 1, 60, types, mode)
        f[key] = (cv[0] - c0[0]) / (R1 * V)

    # Page output, one panel. Capacity 0 stops measuring after the first row,
    # so those runs price the write pass alone.
    big = 1 << 30
    pw0a, pw0b = m("page", R1, 0, 1, 0), m("page", R2, 0, 1, 0)
    pa0a, pa0b = m("page", R1, 0, 1, big), m("page", R2, 0, 1, big)
    f["page_write_row"] = (pw0b[0] - pw0a[0]) / (R2 - R1)
    f["page_measure_row"] = (pa0b[0] - pa0a[0]) / (R2 - R1) - f["page_write_row"]
    pwv, pav = m("page", R1, V, 1, 0), m("page", R1, V, 1, big)
    f["page_write_variable"] = (pwv[0] - pw0a[0]) / (R1 * V)
    f["page_measure_variable"] = (pav[0] - pa0a[0]) / (R1 * V) - f["page_write_variable"]

    # Replay: every variable deferred and used.
    r0a, r0b = m("replay", R1, 0, 1, 60), m("replay", R2, 0, 1, 60)
    rv = m("replay", R1, V, 1, 60)
    f["replay_row"] = (r0b[0] - r0a[0]) / (R2 - R1)
    f["replay_variable"] = (rv[0] - r0a[0]) / (R1 * V)

    # One-call finish: what is left once the rows' share is taken away.
    f1, f2 = m("finish", R1, 8, 1, 0), m("finish", R2, 8, 1, 0)
    f["finish_row"] = (f2[0] - f1[0]) / (R2 - R1)
    f["finish_fixed"] = f1[0] - R1 * f["finish_row"]
    return f


FLAT_ROWS = (1000, 10000, 100000)
FLAT_CASES = (("capture", "capture, V = 8, direct i f c L s t", ("capture", 8, 1, 60, "ifcLst")),
              ("page", "page output, V = 8, P = 4, 60-line page", ("page", 8, 4, 60)),
              ("finish", "one-call finish, V = 8, 60-line page", ("finish", 8, 1, 60)))
WHERE_CASE = ("capture", 1000, 64, 1, 60, "ifcLst", "direct")
IMAGE_LABEL = {"dll": "DLL (gcc)", "clang-dll": "DLL (clang)", "twin": "twin"}


def main():
    argv = sys.argv[1:]
    tsv = None
    if "--tsv" in argv:
        i = argv.index("--tsv")
        tsv = argv[i + 1]
        del argv[i:i + 2]
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    build = argv[0]
    dlls = {"dll": argv[1]}
    if len(argv) == 3:
        dlls["clang-dll"] = argv[2]
    images = tuple(dlls) + ("twin",)
    layouts = {img: dll_layout(path) for img, path in dlls.items()}
    for img, layout in layouts.items():
        if not layout.has_map:
            print("%s: no linker map beside %s: its instructions are placed by section only" %
                  (IMAGE_LABEL[img], dlls[img]))

    # The workloads figures() asks for, then all of them at once in parallel.
    wanted = []

    def record(*args):
        if args not in wanted:
            wanted.append(args)
        return (0, 0, 0, collections.Counter())

    figures(record)
    jobs = [(img, args) for img in images for args in wanted]
    jobs += [("twin", (a[0], r) + a[1:]) for _, _, a in FLAT_CASES for r in FLAT_ROWS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        futures = {job: pool.submit(run, build, job[0], dlls.get(job[0]), layouts.get(job[0]),
                                    job[1]) for job in jobs}
        results = {job: fut.result() for job, fut in futures.items()}

    per_image = {}
    for img in images:
        f = figures(lambda *args, img=img: results[(img, args)])
        runs = [results[(img, a)] for a in wanted]
        bridge_ir, bridge_calls = sum(r[1] for r in runs), sum(r[2] for r in runs)
        per_call = bridge_ir / bridge_calls
        # callgrind counts the twin's call/pop pair (a stub tail finding its
        # own address) as one instruction; the processor runs two.
        f["bridge_call"] = per_call + 1 if img == "twin" else per_call
        f["bridge_calls"] = bridge_calls
        per_image[img] = f

    rows = []  # (figure, image, measured, minimum or None)
    print("%-46s %9s %9s %8s %6s %6s" % ("module and bridge instructions", "image", "measured",
                                         "minimum", "ratio", "bound"))
    for key in MIN:
        for img in images:
            # Both DLLs address their data absolutely: the DLL's minimum.
            measured, minimum = per_image[img][key], MIN[key]["twin" if img == "twin" else "dll"]
            ratio = measured / minimum
            bound = ""
            if img != "twin" and key in BOUND:
                bound = "%.2f %s" % (BOUND[key], "met" if ratio <= BOUND[key] + 1e-9 else "MISSED")
            print("%-46s %9s %9.2f %8d %6.2f %s" % (DESCRIPTION[key], img, measured, minimum,
                                                   ratio, bound))
            rows.append((key, img, measured, minimum))
    for img in images:
        print("%-46s %9s %9.2f" % ("finish zprlsep: per row, 1 panel, capacity 0", img,
                                   per_image[img]["finish_row"]))
        rows.append(("finish_row", img, per_image[img]["finish_row"], None))
    for img in images:
        print("%-46s %9s %9.0f" % ("finish zprlsep: fixed part of one call", img,
                                   per_image[img]["finish_fixed"]))
        rows.append(("finish_fixed", img, per_image[img]["finish_fixed"], None))
    print("(bridge: %d host calls per image over %d callgrind runs)" %
          (per_image["dll"]["bridge_calls"], len(wanted)))

    # Where each DLL's instructions go: by section and function, over the
    # capture workload with V = 64 mixed types, per row.
    for img in dlls:
        module, bridge, calls, where = results[(img, WHERE_CASE)]
        rows_r = WHERE_CASE[1]
        print()
        print("%s, capture R = 1000, V = 64, direct i f c L s t: instructions per row" %
              IMAGE_LABEL[img])
        by_section = collections.Counter()
        by_function = collections.Counter()
        for (section, fn), ir in where.items():
            by_section[section] += ir
            if section != "BRIDGEST":
                by_function[short_name(fn)] += ir
        for (section, fn), ir in sorted(where.items(), key=lambda kv: -kv[1]):
            print("  %-9s %-44s %9.2f" % (section, fn, ir / rows_r))
        for section, ir in sorted(by_section.items()):
            print("  %-9s %-44s %9.2f" % (section, "(section total)", ir / rows_r))
        print("  host calls per row %.2f" % (calls / rows_r))
        for fn, ir in sorted(by_function.items()):
            rows.append(("capture_v64:" + fn, img, ir / rows_r, None))
        rows.append(("capture_v64:BRIDGEST", img, by_section["BRIDGEST"] / rows_r, None))
        rows.append(("capture_v64:host_calls", img, calls / rows_r, None))

    print()
    print("%-46s %9s %9s %9s" % ("twin: instructions per row as R grows", "10^3", "10^4",
                                 "10^5"))
    for name, label, a in FLAT_CASES:
        per_row = []
        for r in FLAT_ROWS:
            module, bridge, _, _ = results[("twin", (a[0], r) + a[1:])]
            per_row.append((module + bridge) / r)
            rows.append(("flat_%s:%d" % (name, r), "twin", per_row[-1], None))
        print("%-46s %9.2f %9.2f %9.2f" % ((label,) + tuple(per_row)))

    if tsv:
        os.makedirs(os.path.dirname(os.path.abspath(tsv)), exist_ok=True)
        with open(tsv, "w") as f:
            f.write("figure\timage\tmeasured\tminimum\n")
            for key, img, measured, minimum in rows:
                f.write("%s\t%s\t%.3f\t%s\n" % (key, img, measured,
                                                "" if minimum is None else minimum))
    return 0


if __name__ == "__main__":
    sys.exit(main())
