#!/usr/bin/env python3
"""Instructions per row of a whole listing-host run, by what the code does.

Runs listing-host once under callgrind on TABLE (whole run, start-up to
exit) and puts every instruction in one of five buckets:

  reading     the command line, the CSV reader, the survey of the table
              and the listing procedure (PART_OF_FILE)
  host        the host stand-in, the reference host's routines, number
              text and exact decimals (PART_OF_FILE)
  formatting  turning values into text and writing it out: functions of
              project files whose names say so (FORMATTING_NAMES), the
              files of terminal text (PART_OF_FILE), and the library's
              number formatting and output (LIBRARY_FORMATTING)
  module      lumzprls.so's own code, its bridge stubs included
  other       allocation (ALLOCATION), and library code no project code
              called (dynamic linking, start-up, exit)

Project code is found by the source file of each function, and each file
is named in PART_OF_FILE or lies in a room of PART_OF_ROOM, so a function keeps its part when it moves
within its file or changes its name, and the figures stay comparable when
files move: the table says where a moved file's code was counted before.
A project file the table does not name stops the script. Library code
(libc, libstdc++, templates instantiated from system headers) goes to
the bucket of whoever called it: a callee's own cost is split between its
callers in proportion to what each call cost in all, repeated up the call
graph until a classified function is reached. For a leaf such as memcpy
that split is exact; for a library function that calls others it is
callgrind's best estimate.

The same instructions are also split by job (reading the CSV, the call
path into the stand-in, the value store, layout, text, number formatting
and so on) from instruction-jobs.tsv beside this script, which names each
function or file's job: a function keeps its job wherever it moves, so
moving code between folders moves no figure. --jobs writes that split.

usage: listing-host-instructions.py LISTING_HOST TABLE.csv ROWS
                                    [--tsv OUT.tsv] [--jobs OUT.tsv]
                                    [--keep CALLGRIND.OUT] [--args ARG,ARG]
                                    [--from CALLGRIND.OUT]
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callgrind_lines  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUCKETS = ("reading", "host", "formatting", "module", "other")
DESCRIPTION = {
    "reading": "reading and parsing the CSV",
    "host": "host stand-in and reference routines",
    "formatting": "number and text formatting, output",
    "module": "the module (lumzprls.so, stubs included)",
    "other": "allocation, start-up, other libc",
}

# The part of every project source file (headers for what is inlined from
# them): a file named here, else the room it lies in. listing-host's code
# counts where it counted before its moves (host/ to tools/, then tools/
# into rooms by stage), so the published figures compare.
PART_OF_FILE = {}
for _part, _files in {
    "reading": ("tools/main.cpp", "tools/version.cpp", "tools/version.h"),
    "host": ("host/call.h", "host/image.h", "host/listing.h", "host/pool.h", "host/process.h",
             "host/pe_image.h", "bridge/bridge.h", "bridge/host_routines.h",
             "tools/rendering/number_text.cpp", "tools/rendering/number_text.h",
             "tools/survey/decimal.cpp", "tools/survey/decimal.h",
             "tools/procedure/totals.cpp", "tools/procedure/totals.h"),
}.items():
    for _f in _files:
        PART_OF_FILE[_f] = _part
PART_OF_ROOM = {
    "tools/reading": "reading", "tools/survey": "reading", "tools/procedure": "reading",
    "tools/delivery": "reading", "tools/reference_host": "host", "host": "host",
    "tools/rendering": "formatting",
}


def part_of(where):
    if where in PART_OF_FILE:
        return PART_OF_FILE[where]
    return PART_OF_ROOM.get(where.rsplit("/", 1)[0])


# Project functions that make text of values, measure it or write it: in
# files of the reading and host parts, these words in a name mark formatting.
FORMATTING_NAMES = re.compile(r"text|cell|width|write|put_|heading|trim|format|line_of")
# Library functions that format numbers or write output, wherever called.
LIBRARY_FORMATTING = re.compile(
    r"^(std::)?(__detail::)?(__)?to_chars|^std::__to_chars|printf|^_?_?(IO_)?f?write|"
    r"^_?_?(IO_)?fputs|^fputc|^putc|^_?_?(IO_)?fflush")
ALLOCATION = re.compile(r"^(malloc|free|realloc|calloc|_int_malloc|_int_free|_int_realloc|"
                        r"malloc_consolidate|unlink_chunk|sysmalloc|tcache_\w+|"
                        r"operator new|operator delete|__libc_(malloc|free|realloc|calloc)|"
                        r"cfree|arena_\w+|alloc_perturb|__default_morecore|sbrk|__sbrk|brk)\b")


def parse(path):
    """Self cost per function, inclusive cost per call edge, each function's
    object and source file. Functions are keyed by (object, name)."""
    names = {}

    def name(kind, text):
        m = re.match(r"\((\d+)\)\s*(.*)", text)
        if not m:
            return text
        if m.group(2):
            names[(kind, m.group(1))] = m.group(2)
        return names.get((kind, m.group(1)), "?")

    def base(fn):
        return re.sub(r"'\d+$", "", fn)

    self_cost = collections.Counter()
    edges = collections.Counter()  # (caller, callee) -> inclusive Ir
    source = {}
    ob = fl = fn = None
    cob = cfn = None
    after_calls = False
    for key, val in callgrind_lines.records(path):
        if key is None:
            ir = int(val[1]) if len(val) > 1 else 0
            if after_calls:
                after_calls = False
                edges[((ob, fn), (cob or ob, cfn))] += ir
                cob = None
            else:
                self_cost[(ob, fn)] += ir
            continue
        if key == "ob":
            ob = name("ob", val)
        elif key == "cob":
            cob = name("ob", val)
        elif key == "fl":
            fl = name("fl", val)
        elif key in ("fi", "fe", "cfi", "cfl"):
            name("fl", val)
        elif key == "fn":
            fn = base(name("fn", val))
            source.setdefault((ob, fn), fl)
            cob = None
        elif key == "cfn":
            cfn = base(name("fn", val))
        elif key == "calls":
            after_calls = True
    return self_cost, edges, source


def own_name(fn):
    """A function's own name: no return type, scope, template or parameters
    ("std::string host::{anon}::number_text<long long>(long long)" gives
    "number_text")."""
    n = fn.replace("(anonymous namespace)", "{anon}").split("(")[0]
    while re.search(r"<[^<>]*>", n):
        n = re.sub(r"<[^<>]*>", "", n)
    return n.split("::")[-1].split(" ")[-1]


def place_of(func, src, stubs):
    """A function's name, its own name, and "module" for the module's code,
    the project file it is in, or None for library code."""
    ob, fn = func
    ob = ob or ""
    src = os.path.normpath(src) if src else ""
    plain = own_name(fn)
    # A stub bears its routine's bare name; a member function of that name
    # is the host's.
    if ob.endswith("lumzprls.so") or fn in stubs or plain.startswith("bridge_module_"):
        return fn, plain, "module"
    project = re.search(r"(^|/)((tools|host|bridge)/([a-z_]+/)?[^/]+)$", src)
    return fn, plain, project.group(2) if project else None


def classify(func, src, stubs):
    """The bucket of a function by its object, file and name, or None for
    library code, which its callers take."""
    fn, plain, where = place_of(func, src, stubs)
    if where == "module":
        return "module"
    if where:
        part = part_of(where)
        if part is None:
            sys.exit("listing-host-instructions: %s is in no part: add it to PART_OF_FILE or PART_OF_ROOM" %
                     where)
        if part != "formatting" and FORMATTING_NAMES.search(plain):
            return "formatting"
        return part
    if ALLOCATION.search(fn):
        return "other"
    if LIBRARY_FORMATTING.search(fn):
        return "formatting"
    return None


def read_jobs(path):
    """Functions' and files' jobs from the table beside this script."""
    by_function, by_file = {}, {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#") or line.startswith("match\t"):
                continue
            match, job = line.split("\t")
            (by_file if "/" in match else by_function)[match] = job
    return by_function, by_file


def job_of(func, src, stubs, jobs):
    """The job of a function by the table, or None for library code."""
    by_function, by_file = jobs
    fn, plain, where = place_of(func, src, stubs)
    if where == "module":
        return "module"
    if where:
        # A routine's thunk (bound<&reference_host::store_int>) holds the
        # routine's body: it takes the job of the routine it binds.
        bound = re.search(r"\bbound<&[\w:]*::(\w+)>", fn)
        if bound and bound.group(1) in by_function:
            return by_function[bound.group(1)]
        if plain in by_function:
            return by_function[plain]
        job = by_file.get(where)
        if job is None:
            sys.exit("listing-host-instructions: %s has no job: add it to instruction-jobs.tsv" %
                     where)
        return job
    if ALLOCATION.search(fn):
        return "allocation"
    return None


def attribute(self_cost, edges, source, stubs, classifier=None, buckets=BUCKETS):
    classifier = classifier or (lambda f, src: classify(f, src, stubs))
    funcs = set(self_cost) | {f for e in edges for f in e}
    fixed = {f: classifier(f, source.get(f)) for f in funcs}
    callers = collections.defaultdict(list)
    for (a, b), ir in edges.items():
        if a != b and ir > 0:
            callers[b].append((a, ir))
    share = {}
    for f in funcs:
        share[f] = {fixed[f]: 1.0} if fixed[f] else {"other": 1.0}
    # Library code takes its callers' mix; iterate until the mixes settle
    # (the graph is nearly a tree; recursion only slows the settling).
    open_funcs = [f for f in funcs if not fixed[f] and callers[f]]
    for _ in range(200):
        moved = 0.0
        for f in open_funcs:
            total = sum(ir for _, ir in callers[f])
            mix = collections.Counter()
            for a, ir in callers[f]:
                for b, part in share[a].items():
                    mix[b] += part * ir / total
            moved = max(moved, max(abs(mix[b] - share[f].get(b, 0.0)) for b in set(mix) | set(buckets)))
            share[f] = dict(mix)
        if moved < 1e-9:
            break
    totals = collections.Counter()
    by_func = collections.defaultdict(collections.Counter)
    for f, ir in self_cost.items():
        for b, part in share[f].items():
            totals[b] += ir * part
            by_func[b][f] += ir * part
    return totals, by_func


def short(func):
    fn = func[1]
    fn = re.sub(r"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                "std::string", fn)
    return fn if len(fn) < 70 else fn[:67] + "..."


def main():
    argv = sys.argv[1:]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, table, rows = argv[0], argv[1], int(argv[2])
    tsv = argv[argv.index("--tsv") + 1] if "--tsv" in argv else None
    jobs_tsv = argv[argv.index("--jobs") + 1] if "--jobs" in argv else None
    keep = argv[argv.index("--keep") + 1] if "--keep" in argv else None
    extra = argv[argv.index("--args") + 1].split(",") if "--args" in argv else []
    stubs = callgrind_lines.stub_names()
    with tempfile.TemporaryDirectory() as tmp:
        out = keep or os.path.join(tmp, "callgrind.out")
        # --from splits a run kept before (the program then only names it).
        if "--from" in argv:
            out = argv[argv.index("--from") + 1]
        else:
            # The listing goes to the null device through standard output,
            # never as --output, which names a file to write.
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                            program] + extra + [table], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        self_cost, edges, source = parse(out)
    totals, by_func = attribute(self_cost, edges, source, stubs)
    whole = sum(self_cost.values())
    print("listing-host under callgrind: %d rows of %s, %d instructions in all" %
          (rows, os.path.basename(table), whole))
    print("%-12s %-46s %12s %6s" % ("bucket", "what", "per row", "share"))
    for b in BUCKETS:
        print("%-12s %-46s %12.0f %5.1f%%" % (b, DESCRIPTION[b], totals[b] / rows,
                                             100.0 * totals[b] / whole))
    print("%-12s %-46s %12.0f" % ("total", "", whole / rows))
    print("\nlargest functions of each bucket, instructions per row:")
    for b in BUCKETS:
        for f, ir in by_func[b].most_common(4):
            print("  %-11s %7.0f  %s" % (b, ir / rows, short(f)))
    jobs = read_jobs(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                  "instruction-jobs.tsv"))
    by_job, _ = attribute(self_cost, edges, source, stubs,
                          lambda f, src: job_of(f, src, stubs, jobs), ())
    print("\nby job (instruction-jobs.tsv):")
    print("%-28s %12s %6s" % ("job", "per row", "share"))
    for job, ir in by_job.most_common():
        print("%-28s %12.0f %5.1f%%" % (job, ir / rows, 100.0 * ir / whole))
    if jobs_tsv:
        with open(jobs_tsv, "w") as f:
            f.write("job\tinstructions\tper_row\tshare\n")
            for job, ir in by_job.most_common():
                f.write("%s\t%.0f\t%.1f\t%.4f\n" % (job, ir, ir / rows, ir / whole))
            f.write("total\t%d\t%.1f\t1.0000\n" % (whole, whole / rows))
    if tsv:
        with open(tsv, "w") as f:
            f.write("bucket\twhat\tinstructions\tper_row\tshare\n")
            for b in BUCKETS:
                f.write("%s\t%s\t%.0f\t%.1f\t%.4f\n" % (b, DESCRIPTION[b], totals[b],
                                                        totals[b] / rows, totals[b] / whole))
            f.write("total\twhole run\t%d\t%.1f\t1.0000\n" % (whole, whole / rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
