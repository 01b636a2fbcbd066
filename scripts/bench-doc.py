#!/usr/bin/env python3
"""Rewrites the marked regions of docs/performance.md from the instruction
table bench-instructions.py wrote, so that no count there is typed by hand.

A region is the text between a line `<!-- figures: NAME -->` and the next
line `<!-- end -->`; NAME is one of the makers below. Text outside the
regions is left as it is. A region the document names but this script does
not know, or a figure a region needs that the table lacks, stops it with
nothing written.

usage: bench-doc.py INSTRUCTIONS_TSV [DOC] [--check]
  --check   write nothing; exit 1 if DOC differs from what the table gives
            (the commit named in the source region is not compared)
"""
import importlib.util
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join(ROOT, "docs", "performance.md")
REGION = re.compile(r"^<!-- figures: ([a-z-]+) -->\n(.*?)^<!-- end -->$", re.M | re.S)

# The bounds and minima are the instruction script's own; importing it must
# leave no byte-code beside the scripts.
sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location(
    "bench_instructions", os.path.join(ROOT, "scripts", "bench-instructions.py"))
bench_instructions = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bench_instructions)
BOUND = bench_instructions.BOUND
MIN = bench_instructions.MIN

LABEL = {
    "bridge_call": "`bridge_call`, per host call",
    "capture_row": "`capture_row`, per row (V = 0)",
    "capture_direct_i": "`capture_direct_i`, per variable",
    "capture_direct_mix": "`capture_direct_mix`, per variable, `i f c L s t`",
    "capture_indirect_mix": "`capture_indirect_mix`, per variable, `i f c L s t`",
    "page_measure_row": "`page_measure_row`, per measured row (V = 0)",
    "page_write_row": "`page_write_row`, per written row (V = 0)",
    "page_measure_variable": "`page_measure_variable`, substitute and clear",
    "page_write_variable": "`page_write_variable`, substitute",
    "replay_row": "`replay_row`, per row (V = 0)",
    "replay_variable": "`replay_variable`, per row and variable",
}
DLLS = (("dll", "gcc DLL"), ("clang-dll", "clang DLL"))
FLAT = (("capture", "capture, direct i f c L s t"),
        ("page", "page output, 4 panels, 60-line page"),
        ("finish", "one-call finish, 60-line page"))
POWERS = {1000: "10³", 10000: "10⁴", 100000: "10⁵", 1000000: "10⁶"}


class Table:
    def __init__(self, path):
        self.values = {}
        self.minimum = {}
        with open(path) as f:
            lines = f.read().splitlines()
        if not lines or lines[0].split("\t") != ["figure", "image", "measured", "minimum"]:
            raise SystemExit("bench-doc: %s is not an instruction table" % path)
        for line in lines[1:]:
            figure, image, measured, minimum = line.split("\t")
            self.values[(figure, image)] = float(measured)
            if minimum:
                self.minimum[(figure, image)] = int(minimum)
        self.images = [img for img, _ in DLLS if ("bridge_call", img) in self.values]

    def __call__(self, figure, image):
        try:
            return self.values[(figure, image)]
        except KeyError:
            raise SystemExit("bench-doc: the table has no %s for %s" % (figure, image))

    def figures(self, prefix, image):
        return {f[len(prefix):]: v for (f, img), v in self.values.items()
                if img == image and f.startswith(prefix)}


def count(v):
    """A count as the tables print it: whole when it is, else two places."""
    return "%d" % round(v) if abs(v - round(v)) < 0.005 else "%.2f" % v


def grouped(v):
    return "{:,}".format(round(v))


def bound_text(key, ratio, minimum):
    b = BOUND[key]
    # A bound of a whole number of instructions reads better as that number.
    shown = "%g×" % b if round(b, 2) == b else "%g" % (b * minimum)
    return "%s: %s" % (shown, "met" if ratio <= b + 1e-9 else "missed")


def region_instructions(t):
    head = ["figure", "DLL minimum"]
    align = ["---", "---:"]
    for img, name in DLLS:
        if img in t.images:
            head += [name, "ratio", "bound"]
            align += ["---:", "---:", "---"]
    head += ["twin", "twin minimum", "twin ratio"]
    align += ["---:", "---:", "---:"]
    out = ["| " + " | ".join(head) + " |", "|" + "|".join(align) + "|"]
    for key in MIN:
        dll_min = t.minimum.get((key, "dll"), MIN[key]["dll"])
        cells = [LABEL[key], "%d" % dll_min]
        for img in t.images:
            v = t(key, img)
            cells += [count(v), "%.2f" % (v / dll_min),
                      bound_text(key, v / dll_min, dll_min) if key in BOUND else ""]
        v, tmin = t(key, "twin"), t.minimum.get((key, "twin"), MIN[key]["twin"])
        cells += [count(v), "%d" % tmin, "%.2f" % (v / tmin)]
        out.append("| " + " | ".join(cells) + " |")
    return "\n".join(out)


def joined(words):
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " and " + words[-1]


def names(images):
    return joined([dict(DLLS).get(img, img) for img in images])


def region_finish(t):
    images = t.images + ["twin"]
    per_row = {img: count(t("finish_row", img)) for img in images}
    if len(set(per_row.values())) == 1:
        rows = "%s instructions a row on every image" % per_row[images[0]]
    else:
        each = ["%s on the %s" % (per_row[img], names([img])) for img in images]
        each[0] = each[0].replace(" on ", " instructions a row on ", 1)
        rows = joined(each)
    fixed = joined(["%s on the %s" % (grouped(t("finish_fixed", img)), names([img]))
                    for img in images])
    return wrap("The one-call finish (`zprlsep`) costs %s; its fixed part is %s." % (rows, fixed))


def region_bounds(t):
    """Per DLL: the bounds missed, those met exactly, and the figure closest
    to its bound among the rest."""
    sentences = []
    for img in t.images:
        margins = sorted((BOUND[key] * MIN[key]["dll"] - t(key, img), key) for key in BOUND)
        missed = [(-m, k) for m, k in margins if m < -0.005]
        at = [k for m, k in margins if abs(m) <= 0.005]
        under = [(m, k) for m, k in margins if m > 0.005]
        said = []
        if missed:
            missed.sort(reverse=True)
            said.append("`%s` misses its bound by %.2f instructions" % missed[0][::-1] +
                        "".join(", `%s` by %.2f" % (k, m) for m, k in missed[1:]))
        if at:
            said.append("%s %s at %s bound" % (joined(["`%s`" % k for k in at]),
                                                 "is" if len(at) == 1 else "are",
                                                 "its" if len(at) == 1 else "their"))
        if under:
            said.append("`%s` is the closest below its bound, with %.2f instructions to spare"
                        % under[0][::-1])
        sentences.append("On the %s, %s." % (names([img]), "; ".join(said)))
    return wrap(" ".join(sentences))


def region_where(t):
    parts = []
    for img in t.images:
        fns = t.figures("capture_v64:", img)
        bridge, calls = fns.pop("BRIDGEST"), fns.pop("host_calls")
        shown = ["`%s` %s" % (fn, grouped(v))
                 for fn, v in sorted(fns.items(), key=lambda kv: -kv[1]) if v >= 0.5]
        parts.append("%s: %s, `BRIDGEST` %s, which is %s host calls at %s" % (
            names([img]), ", ".join(shown), grouped(bridge), grouped(calls),
            count(bridge / calls)))
    return wrap("Per row, by function: %s." % "; ".join(parts))


def region_flat(t):
    flat = {}
    for key, v in t.figures("flat_", "twin").items():
        what, rows = key.split(":")
        flat.setdefault(what, {})[int(rows)] = v
    sizes = sorted({r for d in flat.values() for r in d})
    out = ["| workload, V = 8 | " + " | ".join("R = %s" % POWERS.get(r, r) for r in sizes) +
           " | largest / smallest |",
           "|---|" + "---:|" * (len(sizes) + 1)]
    for what, label in FLAT:
        if what not in flat:
            raise SystemExit("bench-doc: the table has no flat_%s figures" % what)
        vs = [flat[what][r] for r in sizes]
        out.append("| %s | %s | %.4f |" % (label, " | ".join("%.2f" % v for v in vs),
                                            max(vs) / min(vs)))
    return "\n".join(out)


def region_source(t):
    try:
        commit = "`%s`" % subprocess.run(["git", "-C", ROOT, "rev-parse", "--short=7", "HEAD"],
                                         capture_output=True, text=True,
                                         check=True).stdout.strip()
        # The page itself is what a run rewrites: its own changes do not count.
        changed = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--", ".",
                                  ":!docs/performance.md"], capture_output=True, text=True,
                                 check=True).stdout.strip()
        if changed:
            commit += " with uncommitted changes"
    except (OSError, subprocess.CalledProcessError):
        commit = "an unknown commit"
    try:
        valgrind = subprocess.run(["valgrind", "--version"], capture_output=True, text=True,
                                  check=True).stdout.strip().replace("valgrind-", "valgrind ")
    except (OSError, subprocess.CalledProcessError):
        valgrind = "valgrind"
    return wrap("Instruction counts were taken at commit %s (the tables and sentences "
                "between marks are rewritten from each run by `scripts/bench-doc.py`): "
                "the DLL built by mingw-w64 gcc 12 (`-O2`)%s and the i386 twin "
                "(`lumzprls.so`, gcc 12, `-O2`, position independent), %s." % (
                    commit, ", the DLL built by clang 14 (MSVC mode, `-O2`) and lld-link"
                    if "clang-dll" in t.images else "", valgrind))


MAKERS = {"instructions": region_instructions, "finish": region_finish,
          "bounds": region_bounds, "where": region_where, "flat": region_flat,
          "source": region_source}


def wrap(text, width=76):
    """Fills a paragraph the way the rest of the document is filled."""
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = line + " " + word if line else word
    return "\n".join(lines + [line])


def render(doc, t, keep=()):
    def one(m):
        name = m.group(1)
        if name not in MAKERS:
            raise SystemExit("bench-doc: unknown region %r" % name)
        if name in keep:
            return m.group(0)
        return "<!-- figures: %s -->\n%s\n<!-- end -->" % (name, MAKERS[name](t))
    out, n = REGION.subn(one, doc)
    if n == 0:
        raise SystemExit("bench-doc: no marked region in the document")
    return out


def main():
    argv = [a for a in sys.argv[1:] if a != "--check"]
    if not 1 <= len(argv) <= 2:
        print(__doc__, file=sys.stderr)
        return 2
    doc_path = argv[1] if len(argv) == 2 else DOC
    with open(doc_path) as f:
        doc = f.read()
    check = "--check" in sys.argv
    # The commit a check runs at need not be the one the counts were taken at.
    new = render(doc, Table(argv[0]), keep=("source",) if check else ())
    if check:
        if new != doc:
            print("bench-doc: %s differs from %s" % (doc_path, argv[0]))
            return 1
        return 0
    if new != doc:
        with open(doc_path + ".part", "w") as f:
            f.write(new)
        os.replace(doc_path + ".part", doc_path)
    print("bench-doc: %s %s" % (doc_path, "rewritten" if new != doc else "unchanged"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
