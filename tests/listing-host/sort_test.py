#!/usr/bin/env python3
"""listing-host --sort against a stable sort of the rows made here.

  sort_test.py MODE SOURCE_DIR PROGRAM [RUNNER]

Tables are generated with numbers of every form (negatives, places,
exponents, whole numbers past 32 bits, numbers only exact decimals hold),
text in UTF-8, numbers with leading zeros (text), missing values and many
ties. Each is sorted here, stably, by its keys: numbers by their exact
decimal values, text by its UTF-8 bytes, missing values last in either
direction. The listing of the sorted table must then be, byte for byte,
the listing --sort makes of the table as it was, with the same options.

MODE listings: whole and in blocks (runs of a block's rows, many of them,
  merged), with row numbers, groups, totals, shares, a single pass, HTML
  and Markdown.
MODE files: in blocks the sort's temporary files leave nothing in TMPDIR,
  after a listing and after a signal in the sort's pass, and a file-size
  limit met by them is one line and exit status 2 with nothing printed
  (natively; under wine only the listing is run).
RUNNER runs PROGRAM (wine for the Windows build).
"""
import decimal
import functools
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile

mode, src, prog = sys.argv[1], sys.argv[2], sys.argv[3]
runner = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
work = tempfile.mkdtemp(prefix="listing-host-sort.")
failures = []
decimal.getcontext().prec = 10000


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def command(args):
    return ([runner] if runner else []) + [prog] + args


def run(args, env=None, **kw):
    return subprocess.run(command(args), capture_output=True, timeout=600, env=env, **kw)


NUMBER = re.compile(rb"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\Z")
LEADING_ZERO = re.compile(rb"[+-]?0\d")


def is_number(b):
    return NUMBER.match(b) is not None and LEADING_ZERO.match(b) is None


def csv_field(b):
    if any(c in b for c in b',"\n\r'):
        return b'"' + b.replace(b'"', b'""') + b'"'
    return b


def write_table(path, header, rows):
    with open(path, "wb") as f:
        for r in ([header] if header else []) + rows:
            f.write(b",".join(csv_field(x) for x in r) + b"\n")


# Values of each kind of column; b"" is a missing value.
WORDS = ["alpha", "Alpha", "beta", "é", "e", "E", "z", "Ä", "漢字", "かな", "😀 smile",
         "a,b", "quote \"q\"", "two\nlines", "zz top", "Zebra", "ß", "10", "9"]


def value(rng, kind):
    if rng.random() < 0.15:
        return b""
    if kind == "int":
        return str(rng.randint(-60, 60)).encode()
    if kind == "wide":
        return str(rng.choice([1, -1]) * rng.randint(0, 1 << 40)).encode()
    if kind == "dec":
        whole = rng.randint(-300, 300)
        return rng.choice([
            "%d.%02d" % (whole, rng.randint(0, 99)),
            "%.1f" % (whole / 7),
            "-0", "-0.0", "0", ".5", "5.", "-.25",
            "%de2" % rng.randint(-9, 9),
            "%d.5E-3" % rng.randint(-9, 9),
        ]).encode()
    if kind == "sci":
        return ("%d.%02de%d" % (rng.randint(-9, 9), rng.randint(0, 99), rng.randint(-40, 40))).encode()
    if kind == "exact":
        # 9007199254740993 beside a decimal keeps the column as written:
        # doubles would change it, so only exact decimals compare it.
        return rng.choice([
            "9007199254740993", "9007199254740992", "1.5", "12345678901234567890",
            "12345678901234567891", "-1e400", "1e400", "1e-400", "-1e-400", "0.1",
            "0.10000000000000001", "-0", "3", "3.000", "2.999999999999999999",
            str(rng.randint(-10**20, 10**20)),
        ]).encode()
    if kind == "text":
        return rng.choice(WORDS).encode()
    if kind == "code":
        return rng.choice(["007", "7", "01234", "10", "0", "1e3", "-02"]).encode()
    if kind == "group":
        return rng.choice(["North", "South", "East"]).encode()  # ties, many
    raise ValueError(kind)


KINDS = ["group", "int", "wide", "dec", "sci", "exact", "text", "code"]


def table(rng, rows):
    header = [k.encode() for k in KINDS] + [b"id"]
    body = [[value(rng, k) for k in KINDS] + [str(i + 1).encode()] for i in range(rows)]
    # The exact column must hold both of these, so the survey keeps it as
    # written.
    body[0][KINDS.index("exact")] = b"9007199254740993"
    body[-1][KINDS.index("exact")] = b"1.5"
    return header, body


def sort_rows(header, rows, keys, missing=()):
    """rows stably sorted by keys, [(column, descending)]; fields equal to
    a word of `missing` are missing values."""
    def gone(f):
        return f == b"" or f in missing

    numeric = [all(is_number(r[j]) for r in rows if not gone(r[j])) for j in range(len(header))]

    def key_of(r, j):
        return decimal.Decimal(r[j].decode()) if numeric[j] else r[j]

    def compare(a, b):
        for j, descending in keys:
            ma, mb = gone(a[j]), gone(b[j])
            if ma or mb:
                if ma != mb:
                    return 1 if ma else -1  # last, either way
                continue
            x, y = key_of(a, j), key_of(b, j)
            c = (x > y) - (x < y)
            if c:
                return -c if descending else c
        return 0

    return sorted(rows, key=functools.cmp_to_key(compare))


def sort_list(header, keys):
    return ",".join(("-" if d else "") + header[j].decode() for j, d in keys)


def check(name, header, rows, keys, args, headed=True):
    """The listing of the rows sorted here against that of --sort."""
    missing = args[args.index("--missing") + 1].encode().split(b",") if "--missing" in args else ()
    for sub, body in (("given", rows), ("sorted", sort_rows(header, rows, keys, missing))):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
        write_table(os.path.join(work, sub, "t.csv"), header if headed else None, body)
    # Without a header the columns are named by their numbers.
    names = header if headed else [str(j + 1).encode() for j in range(len(header))]
    order = sort_list(names, keys)
    expected = run(args + [os.path.join(work, "sorted", "t.csv")])
    got = run(args + ["--sort", order, os.path.join(work, "given", "t.csv")])
    if expected.returncode != 0:
        fail("%s: the sorted table did not list: %s" % (name, expected.stderr.decode(errors="replace")))
    elif got.returncode != 0 or got.stderr:
        fail("%s: --sort %s: exit %d: %s" % (name, order, got.returncode,
                                           got.stderr.decode(errors="replace")))
    elif got.stdout != expected.stdout:
        fail("%s: --sort %s lists otherwise than the table sorted by it" % (name, order))


def random_keys(rng):
    columns = rng.sample(range(len(KINDS)), rng.randint(1, 3))
    return [(j, rng.random() < 0.5) for j in columns]


def listings():
    rng = random.Random(20260104)
    quick = runner is not None  # each run under wine takes a while
    col = {k: i for i, k in enumerate(KINDS)}
    header, rows = table(rng, 120)
    fixed = [
        [(col["int"], False)], [(col["int"], True)], [(col["dec"], False)], [(col["dec"], True)],
        [(col["sci"], True)], [(col["exact"], False)], [(col["exact"], True)],
        [(col["text"], False)], [(col["text"], True)], [(col["code"], False)],
        [(col["wide"], True)], [(col["group"], False)],  # ties: the table's order kept
        [(col["group"], True), (col["dec"], False), (col["text"], True)],
    ]
    cases = fixed + [random_keys(rng) for _ in range(4 if quick else 20)]
    base = ["--page-lines", "7", "--line-width", "200"]
    for i, keys in enumerate(cases):
        check("whole %d" % i, header, rows, keys, base)
        check("blocks of 4, %d" % i, header, rows, keys, base + ["--block-rows", "4"])
    g, n, t = col["group"], col["int"], col["text"]
    options = [
        ["--number"],
        ["--number", "--block-rows", "5"],
        ["--by", "group", "--key", "id", "--sum", "int,dec", "--count"],
        ["--by", "group", "--key", "id", "--sum", "int", "--count", "--block-rows", "3"],
        ["--share", "int", "--number"],
        ["--share", "dec", "--block-rows", "6"],
        ["--by", "group", "--share", "wide", "--block-rows", "4"],
        ["--single-pass", "--line-width", "60", "--number"],
        ["--line-width", "60", "--block-rows", "10"],
        ["--format", "html", "--number", "--sum", "int"],
        ["--format", "markdown", "--block-rows", "8"],
        ["--missing", "North,7", "--number"],
    ]
    for i, extra in enumerate(options):
        keys = [(g, False), (n, True), (t, False)] if i % 2 else [(n, False)]
        check("options %s" % " ".join(extra), header, rows, keys, ["--page-lines", "6"] + extra)
    # Many runs, merged in several rounds: more than 16 runs of 16 runs.
    header, rows = table(rng, 60 if quick else 700)
    for keys in ([(col["dec"], False), (col["text"], False)], [(col["group"], True)]):
        check("runs of 2", header, rows, keys, ["--page-lines", "2", "--block-rows", "2"])
    # No header: the columns by their numbers.
    header, rows = table(rng, 40)
    check("no header", header, rows, [(col["int"], True), (len(KINDS), False)],
          ["--no-header", "--number"], headed=False)


def files():
    rng = random.Random(7)
    header, rows = table(rng, 3000)
    path = os.path.join(work, "big.csv")
    write_table(path, header, rows)
    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp)
    env = dict(os.environ, TMPDIR=tmp, TMP=tmp, TEMP=tmp)
    args = ["--block-rows", "50", "--sort", "text,-dec", path]
    r = run(args, env=env)
    if r.returncode != 0 or not r.stdout:
        fail("a sort in blocks: exit %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))
    # Wine keeps its own temporary folder, which the tests running beside
    # share; nor does it turn signals or file-size limits into a Windows
    # program's own. Natively, then.
    if runner:
        return
    if os.listdir(tmp):
        fail("a sort in blocks left %s in TMPDIR" % os.listdir(tmp))
    # A signal in the sort's own pass, which the progress line names.
    header, rows = table(rng, 60000)
    write_table(path, header, rows)
    import pty
    controller, terminal = pty.openpty()
    p = subprocess.Popen(command(["--block-rows", "2"] + args[2:]),
                         env=dict(env, LUMZPRLS_PROGRESS_AFTER_MS="0"),
                         stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    seen = b""
    while b"pass 1 of 3, " not in seen:
        try:
            data = os.read(controller, 4096)
        except OSError:
            break
        if not data:
            break
        seen += data
    p.send_signal(signal.SIGTERM)
    p.wait(timeout=60)
    os.close(controller)
    if b"pass 1 of 3, " not in seen:
        fail("a sort in blocks: its pass is not named on the terminal: %r" % seen[-200:])
    if p.returncode != -signal.SIGTERM:
        fail("SIGTERM during a sort in blocks: exit %d, not by the signal" % p.returncode)
    if os.listdir(tmp):
        fail("SIGTERM during a sort in blocks left %s in TMPDIR" % os.listdir(tmp))
    # The runs meet a file-size limit before any listing is written.
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))

    r = run(["--block-rows", "1000"] + args[2:], env=env, preexec_fn=limit)
    message = r.stderr.decode(errors="replace")
    if r.returncode != 2 or r.stdout or message != "listing-host: cannot write a temporary file: File too large\n":
        fail("a sort in blocks past the file-size limit: exit %d, %d bytes out, %r" %
             (r.returncode, len(r.stdout), message))
    if os.listdir(tmp):
        fail("a sort past the file-size limit left %s in TMPDIR" % os.listdir(tmp))


try:
    {"listings": listings, "files": files}[mode]()
finally:
    shutil.rmtree(work, ignore_errors=True)
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("sort_test %s: every listing as the table sorted here lists" % mode)
