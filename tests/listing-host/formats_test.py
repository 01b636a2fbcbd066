#!/usr/bin/env python3
"""listing-host's HTML and Markdown listings, read back by real programs.

  formats_test.py MODE SOURCE_DIR PROGRAM [RUNNER]

MODE html: a headless Chromium loads the HTML listing of an awkward table;
  the DOM it built holds every cell as the text listing shows it, no element
  or attribute but the document's own, and printing it to PDF gives as many
  sheets as the text listing has pages. Awkward footnotes end every page.
MODE markdown: cmark-gfm renders the Markdown listing; every cell reads back
  as its value, numeric columns are right-aligned; awkward footnotes read
  back as paragraphs ending every page.
MODE options: --output names choose the format, --trace is the same in every
  format, and the text listing is untouched by the choice.
MODE compare: the twin (TWIN=program) and PROGRAM give the same bytes in
  each format.
RUNNER runs PROGRAM (wine for the Windows build).
Chromium is found on PATH or named by CHROMIUM.
"""
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile

mode, src, prog = sys.argv[1], sys.argv[2], sys.argv[3]
runner = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
work = tempfile.mkdtemp(prefix="listing-host-formats.")
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(args, program=None, check=True):
    cmd = ([runner] if runner and program is None else []) + [program or prog] + args
    env = dict(os.environ)
    if program is not None:
        env.pop("LUMZPRLS_IMAGE", None)  # the twin loads its own image
    r = subprocess.run(cmd, capture_output=True, timeout=300, env=env)
    if check and r.returncode != 0:
        raise SystemExit("FAIL: %s: exit %d: %s" % (" ".join(cmd), r.returncode, r.stderr.decode(errors="replace")))
    return r


def csv_field(b):
    if any(c in b for c in b',"\n\r'):
        return b'"' + b.replace(b'"', b'""') + b'"'
    return b


# The fixture: text that is wide, zero-width, would act on a terminal or on
# a page, long and multi-line cells, a missing number; one key per row.
HEADER = [b"key", b"name", b"count", b"price", b"note"]
NUMERIC = {2, 3}
ROWS = [
    [b"a01", b"plain", b"1200", b"1.50", b"short"],
    [b"a02", "漢字かな".encode(), b"-5", b"2.25", "全角ＡＢＣ".encode()],
    [b"a03", "smile 🙂 and 👍🏽".encode(), b"", b"-0.75", b"line one\nline two\nline three"],
    [b"a04", "e\u0301te\u0301 zero\u200bwidth".encode(), b"42", b"10.00", b"x" * 70],
    [b"a05", b"\x1b[31mred\x1b[0m bell\x07 del\x7f", b"7", b"0.10", b"tab\there"],
    [b"a06", "c1 \u009b csi".encode(), b"8", b"3.00", b"bad \xff\xfe bytes \xc0\xaf"],
    [b"a07", b"<script>alert(1)</script>", b"9", b"4.50", b'"><img src=x onerror=alert(1)>'],
    [b"a08", b"it's & \"quoted\" <b>bold</b>", b"10", b"5.75", b"back\\slash \\x1b"],
    [b"a09", b"  padded  ", b"11", b"6.00", b"a | pipe * star _under_ `code` [link](x) ~~s~~"],
    [b"a10", b"&amp; &#32; <!-- c -->", b"12", b"7.25", b"two\nlines"],
    [b"a11", b"#hash !bang", b"13", b"8.50", b"\\|"],
    [b"a12", b"last", b"14", b"9.75", b"end"],
]
ARGS = ["--page-lines", "4", "--line-width", "50"]


def visible(b, keep_breaks=True):
    """A text as the listing shows it."""
    out = []
    for ch in b.decode("utf-8", "surrogateescape"):
        o = ord(ch)
        if 0xDC80 <= o <= 0xDCFF:
            out.append("\\x%02x" % (o - 0xDC00))
        elif ch == "\n" and keep_breaks:
            out.append("\n")
        elif o < 0x20 or o == 0x7F:
            out.append("\\x%02x" % o)
        elif 0x80 <= o <= 0x9F:
            out.append("\\u%04x" % o)
        elif ch == "\\":
            out.append("\\\\")
        else:
            out.append(ch)
    return "".join(out)


def shown(col, b):
    return "-" if b == b"" else visible(b)


EXPECTED = [[shown(j, f) for j, f in enumerate(r)] for r in ROWS]
HEADINGS = [visible(h, False) for h in HEADER]
fixture = os.path.join(work, "awkward.csv")
with open(fixture, "wb") as f:
    f.write(b",".join(HEADER) + b"\n")
    for r in ROWS:
        f.write(b",".join(csv_field(x) for x in r) + b"\n")


def text_pages(args):
    """The page lines of the text listing: "awkward.csv: page 1, panel 1 of 3"."""
    text = run(args + [fixture]).stdout.decode()
    return re.findall(r"^awkward\.csv: page \d+, panels? .*$", text, re.M)


class Tree(html.parser.HTMLParser):
    """The elements and attributes a document holds, and its tables."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attrs = set(), set()
        self.headings = []  # (heading text, [thead lines], [tbody lines]) a section or table
        self.text = None
        self.cell = None

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        for name, value in attrs:
            self.attrs.add((tag, name, value))
        if tag in ("h1", "h2"):
            self.text = ""
            self.headings.append(["", [], []])
        elif tag == "p":
            self.text = ""
        elif tag == "tr":
            self.line = []
            self.section = "head" if self.in_head else "body"
        elif tag in ("th", "td"):
            self.cell = ""
            self.cell_attrs = dict(attrs)
        elif tag == "br" and self.cell is not None:
            self.cell += "\n"
        elif tag == "thead":
            self.in_head = True
        elif tag == "tbody":
            self.in_head = False

    in_head = False

    def handle_endtag(self, tag):
        if tag in ("h1", "h2"):
            self.headings[-1][0] = self.text
            self.text = None
        elif tag == "p" and self.text is not None:
            self.headings[-1][0] += ": " + self.text
            self.text = None
        elif tag in ("th", "td"):
            self.line.append((self.cell, self.cell_attrs))
            self.cell = None
        elif tag == "tr":
            self.headings[-1][1 if self.section == "head" else 2].append(self.line)

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        elif self.text is not None:
            self.text += data


def check_tables(what, tree, pages, right_of):
    """Each panel's rows, page after page, are the table's rows in that
    panel's columns; right_of(cell attributes) says a cell is right-aligned."""
    got_pages = [h[0] for h in tree.headings]
    if got_pages != pages:
        fail("%s: the pages are %r, the text listing's %r" % (what, got_pages, pages))
    panels = {}
    for name, head, body in tree.headings:
        panel = re.search(r"panel (\d+) of", name)
        if not panel or len(head) != 1:
            fail("%s: %s: not one heading line of one panel" % (what, name))
            continue
        names = [c for c, _ in head[0]]
        cols = [HEADINGS.index(n) if n in HEADINGS else -1 for n in names]
        if -1 in cols or cols[0] != 0:
            fail("%s: %s: headings %r" % (what, name, names))
            continue
        for c, (_, attrs) in zip(cols, head[0]):
            if right_of(attrs) != (c in NUMERIC):
                fail("%s: %s: heading %s aligned wrongly" % (what, name, HEADINGS[c]))
        prev = panels.setdefault(panel.group(1), (cols, []))
        if prev[0] != cols:
            fail("%s: %s: columns %r, not %r as before" % (what, name, cols, prev[0]))
        prev[1].extend(body)
    seen = set()
    for panel, (cols, body) in sorted(panels.items()):
        seen.update(cols)
        want = [[EXPECTED[r][c] for c in cols] for r in range(len(ROWS))]
        got = [[c for c, _ in line] for line in body]
        if got != want:
            for g, w in zip(got + [None] * len(want), want):
                if g != w:
                    fail("%s: panel %s: row %r, not %r" % (what, panel, g, w))
                    break
            if len(got) != len(want):
                fail("%s: panel %s: %d rows, not %d" % (what, panel, len(got), len(want)))
        for line in body:
            for c, (_, attrs) in zip(cols, line):
                if right_of(attrs) != (c in NUMERIC):
                    fail("%s: panel %s: a cell of %s aligned wrongly" % (what, panel, HEADINGS[c]))
    if seen != set(range(len(HEADER))):
        fail("%s: columns shown %r" % (what, sorted(seen)))


# Footnotes that look like markup, or like the start of a Markdown block.
NOTES = ["<script>alert(1)</script> & \"quoted\" 'single'", "# not a heading",
         "1. not a list", "12) nor this", "- nor an item", "+ nor this", "---",
         "  spaced  ", "a | pipe * star _under_ `code` [link](x) ~~s~~ <!-- c -->",
         "\x1b[31mred\x1b[0m back\\slash"]
NOTE_ARGS = [a for n in NOTES for a in ("--footnote", n)]


class Footnotes(html.parser.HTMLParser):
    """The paragraphs of each page but its page line: a list of texts for
    each `page_tag` (a <section>, or a Markdown page's <h2>)."""

    def __init__(self, page_tag):
        super().__init__(convert_charrefs=True)
        self.page_tag, self.pages, self.text = page_tag, [], None

    def handle_starttag(self, tag, attrs):
        if tag == self.page_tag:
            self.pages.append([])
        elif tag == "p" and dict(attrs).get("class") != "where" and self.pages:
            self.text = ""

    def handle_endtag(self, tag):
        if tag == "p" and self.text is not None:
            self.pages[-1].append(self.text)
            self.text = None

    def handle_data(self, data):
        if self.text is not None:
            self.text += data


def check_footnotes(what, document, page_tag):
    """Every page ends with the footnotes as the text listing shows them."""
    pages = len(text_pages(ARGS + NOTE_ARGS))
    want = [visible(n.encode(), False) for n in NOTES]
    tree = Footnotes(page_tag)
    tree.feed(document)
    if len(tree.pages) != pages:
        fail("%s footnotes: %d pages, the text listing has %d" % (what, len(tree.pages), pages))
    for k, got in enumerate(tree.pages):
        if got != want:
            fail("%s footnotes: page %d ends with %r, not %r" % (what, k + 1, got, want))
            break


def chromium():
    named = os.environ.get("CHROMIUM")
    if named:
        return named
    for name in ("chromium-headless-shell", "chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    raise SystemExit("FAIL: no chromium on PATH (scripts/setup.sh installs chromium-headless-shell)")


def browser(*args):
    profile = tempfile.mkdtemp(dir=work, prefix="profile.")
    cmd = [chromium(), "--headless", "--disable-gpu", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--user-data-dir=" + profile]
    if os.geteuid() == 0:  # the browser's sandbox refuses to run as root
        cmd.append("--no-sandbox")
    r = subprocess.run(cmd + list(args), capture_output=True, timeout=300)
    if r.returncode != 0:
        raise SystemExit("FAIL: %s: exit %d: %s" % (" ".join(cmd), r.returncode, r.stderr.decode(errors="replace")[-2000:]))
    return r.stdout


HTML_TAGS = {"html", "head", "meta", "title", "style", "body", "section", "h1", "p", "table",
             "thead", "tbody", "tr", "th", "td", "br"}


def html_mode():
    pages = text_pages(ARGS)
    if len(pages) < 6 or not any("panel 3 of" in p for p in pages):
        fail("the fixture makes too few pages or panels: %r" % pages)
    page = os.path.join(work, "awkward.html")
    with open(page, "wb") as f:
        f.write(run(ARGS + ["--format", "html", fixture]).stdout)
    url = "file://" + page
    tree = Tree()
    tree.feed(browser("--dump-dom", url).decode())
    if not tree.tags <= HTML_TAGS:
        fail("elements beyond the document's own: %r" % sorted(tree.tags - HTML_TAGS))
    for tag, name, value in tree.attrs:
        if (tag, name) not in (("meta", "charset"), ("th", "class"), ("td", "class"), ("p", "class")):
            fail("attribute %s=%r on <%s>" % (name, value, tag))
    check_tables("html", tree, pages, lambda a: "n" in a.get("class", "").split())
    check_print("html", url, len(pages))
    # Single-pass pages: blocks of every panel a row, a sheet a page too.
    pages = text_pages(ARGS + ["--single-pass"])
    with open(page, "wb") as f:
        f.write(run(ARGS + ["--single-pass", "--format", "html", fixture]).stdout)
    tree = Tree()
    tree.feed(browser("--dump-dom", url).decode())
    if [h[0] for h in tree.headings] != pages:
        fail("html --single-pass: the pages are not the text listing's %r" % pages)
    for name, head, body in tree.headings:
        keys = [line[0][0] for line in body if line[0][0]]
        if len(head) != 3 or len(body) != 3 * len(keys):
            fail("html --single-pass: %s: %d heading lines, %d lines for %d rows" % (name, len(head), len(body), len(keys)))
    check_print("html --single-pass", url, len(pages))
    # Footnotes end every page, inside its section, so every sheet too.
    with open(page, "wb") as f:
        f.write(run(ARGS + NOTE_ARGS + ["--format", "html", fixture]).stdout)
    check_footnotes("html", browser("--dump-dom", url).decode(), "section")


def check_print(what, url, pages):
    pdf = os.path.join(work, "listing.pdf")
    browser("--print-to-pdf=" + pdf, "--no-pdf-header-footer", url)
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    sheets = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
    print("%s: print to PDF gives %d sheets for %d listing pages" % (what, sheets, pages))
    if sheets != pages:
        fail("%s: print to PDF gives %d sheets, the listing has %d pages" % (what, sheets, pages))


MARKDOWN_TAGS = {"h2", "table", "thead", "tbody", "tr", "th", "td", "br"}


def markdown_mode():
    for extra in ([], ["--single-pass"]):
        what = "markdown " + " ".join(extra)
        pages = text_pages(ARGS + extra)
        if extra:  # a table a panel of each page
            pages = ["%s, panel %d of %s" % (p.split(", panels")[0], k, p.split()[-1])
                     for p in pages for k in range(1, int(p.split()[-1]) + 1)]
        md = run(ARGS + extra + ["--format", "markdown", fixture]).stdout
        r = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table"], input=md,
                           capture_output=True, check=True)
        tree = Tree()
        tree.feed(r.stdout.decode())
        if not tree.tags <= MARKDOWN_TAGS:
            fail("%s: elements beyond the tables: %r" % (what, sorted(tree.tags - MARKDOWN_TAGS)))
        for tag, name, value in tree.attrs:
            if (name, value) != ("align", "right"):
                fail("%s: attribute %s=%r on <%s>" % (what, name, value, tag))
        check_tables(what, tree, pages, lambda a: a.get("align") == "right")
    md = run(ARGS + NOTE_ARGS + ["--format", "markdown", fixture]).stdout
    r = subprocess.run(["cmark-gfm", "-e", "table"], input=md, capture_output=True, check=True)
    check_footnotes("markdown", r.stdout.decode(), "h2")


def options_mode():
    text = run(ARGS + [fixture]).stdout
    formats = {f: run(ARGS + ["--format", f, fixture]).stdout for f in ("html", "markdown")}
    if not formats["html"].startswith(b"<!DOCTYPE html>\n") or not formats["html"].endswith(b"</html>\n"):
        fail("--format html is not one whole document")
    cases = [  # arguments, what the listing file must equal
        (["--output", "x.html"], formats["html"]),
        (["--output", "X.HTM"], formats["html"]),
        (["--output", "x.md"], formats["markdown"]),
        (["--output", "x.txt"], text),
        (["--format", "text", "--output", "y.html"], text),
        (["--format", "markdown", "--output", "y.htm"], formats["markdown"]),
        (["--format", "html", "--output", "y.md"], formats["html"]),
    ]
    for args, want in cases:
        out = os.path.join(work, args[-1])
        r = run(ARGS + args[:-1] + [out, fixture])
        with open(out, "rb") as f:
            got = f.read()
        if r.stdout or got != want:
            fail("%s: the file is not the listing it names" % " ".join(args))
    # The module's calls do not depend on the format.
    traces = {}
    for f in ("text", "html", "markdown"):
        err = run(ARGS + ["--trace", "--format", f, fixture]).stderr.decode()
        traces[f] = re.sub(r"0x[0-9a-f]{5,}", "0x?", err)
        if "write_row" not in traces[f]:
            fail("--format %s: no write_row in the trace" % f)
    if traces["html"] != traces["text"] or traces["markdown"] != traces["text"]:
        fail("the host calls differ between formats")
    r = run(["--format", "pdf", fixture], check=False)
    if r.returncode != 2 or r.stdout or b'--format: "pdf" is not text, html or markdown' not in r.stderr:
        fail("--format pdf: exit %d, %r" % (r.returncode, r.stderr))


def compare_mode():
    twin = os.environ.get("TWIN", "")
    if not os.access(twin, os.X_OK):
        print("no twin build at %r: nothing to compare with" % twin)
        sys.exit(77)
    sample = os.path.join(src, "tools", "sample.csv")
    for table, args in ((fixture, ARGS), (fixture, ARGS + ["--single-pass"]),
                        (sample, ["--options", "rl", "--share", "rain_mm"])):
        for f in ("html", "markdown"):
            a = run(args + ["--format", f, table], program=twin).stdout
            b = run(args + ["--format", f, table]).stdout
            print("%s %s %s: %d bytes from each" % (os.path.basename(table), " ".join(args), f, len(a)))
            if a != b or not a:
                fail("%s %s --format %s: the two listings differ" % (table, " ".join(args), f))


try:
    {"html": html_mode, "markdown": markdown_mode, "options": options_mode,
     "compare": compare_mode}[mode]()
finally:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
