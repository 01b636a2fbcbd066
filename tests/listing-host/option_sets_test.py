#!/usr/bin/env python3
"""One table of option sets through every format and every mode.

  option_sets_test.py SOURCE_DIR PROGRAM [RUNNER]

Each option set of OPTION_SETS lists its table in text, HTML and Markdown,
in each of MODES: whole, single-pass, and in --block-rows blocks of several
sizes. The text listing is the reference, read by its layout: the page line,
the group line, the headings over the rule (option l is added for the text
so the rule gives every column's extent; the listing without it must be the
same but for the rules), the rows, the footnotes.

1. The HTML listing read back by html.parser, and the Markdown listing
   rendered by cmark-gfm and read back the same way, hold the text
   listing's pages: the same titles, page and group lines, panels,
   headings, row cells line by line, totals and footnotes. A single-pass
   HTML page leaves the key blank in later panels, as the text does; a
   single-pass Markdown page repeats it in each panel's table.
2. A listing in blocks holds the whole listing's pages as the block-mode
   section of docs/listing-host.md promises: each panel's headings and
   rows as in the whole listing, whatever the blocks; where every block
   ends on a page end, the same pages, panel after panel within a block,
   numbered on; and so byte for byte in every format where that order is
   the whole listing's (one panel, or single-pass).

Each mismatch is one line naming the option set, the mode, the format and
the first differing cell, then the command that shows it.
RUNNER runs PROGRAM (wine for the Windows build).
"""
import ast
import concurrent.futures
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

src, prog = sys.argv[1], sys.argv[2]
runner = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
here = os.path.dirname(os.path.abspath(__file__))


def borrow(script, *names):
    """Functions of a sibling test script, taken without running it."""
    path = os.path.join(here, script)
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    keep = [n for n in tree.body if isinstance(n, (ast.Import, ast.ImportFrom))
            or isinstance(n, ast.FunctionDef) and n.name in names]
    space = {}
    exec(compile(ast.Module(keep, []), path, "exec"), space)
    return [space[n] for n in names]


# Display width by Python's own Unicode tables; a text as the listing shows
# it; a CSV field quoted where it must be.
(width,) = borrow("check_columns.py", "width")
visible, csv_field = borrow("formats_test.py", "visible", "csv_field")

# The tables. notes: runs of areas of differing widths (one run met twice),
# cells with line breaks, text that is wide, zero-width, escaped, markup,
# missing values, leading zeros, long text to wrap. wide: enough columns for
# the panel-by-panel listing of 48 panels and more. empty: headings only.
NOTES = [
    [b"id", b"area", b"name", b"note", b"qty", b"price", b"code", b"detail"],
    [b"1", b"Upper Vale", b"Ashgrove Hall", b"first line\nsecond line", b"12", b"1.50", b"007",
     b"a fairly long detail text that makes a second panel"],
    [b"2", b"Upper Vale", b"Birch & <b>", b"", b"", b"2.25", b"010", b"short"],
    [b"3", b"Upper Vale", "漢字かな".encode(), b"tab\there", b"7", b"", b"011",
     b"also long enough to need room of its own"],
    [b"4", b"Upper Vale", "e\u0301te\u0301 🙂".encode(), b"one\ntwo\nthree", b"-3", b"10.00", b"",
     b"x"],
    [b"5", b"Upper Vale", b'Dogwood "q"', b"back\\slash \x1b[1m", b"100", b"0.10", b"013",
     "c1 \u009b and bad \xff bytes".encode("utf-8", "surrogateescape")],
    [b"6", b"Low Marsh", b"Elm", b"a | pipe * star", b"1", b"3.00", b"014", b"_under_ `code`"],
    [b"7", b"Low Marsh", b"Fir", b"[link](x) ~~s~~", b"2", b"4.50", b"015", b"#hash !bang"],
    [b"8", b"Low Marsh", b"Gum", b"g", b"3", b"", b"016", b"v"],
    [b"9", b"Far Hills", b"Hazel", b"h", b"4", b"5.75", b"017", b"u"],
    [b"10", b"Upper Vale", b"Ivy", b"i", b"5", b"6.00", b"018", b"t"],
    [b"11", b"Upper Vale", b"Juniper", b"j\nj", b"6", b"7.25", b"019", b"s"],
    [b"12", b"Upper Vale", b"Kale", b"k", b"", b"8.50", b"020", b"r"],
    [b"13", "中部".encode(), b"Larch", b"l", b"8", b"9.75", b"021", b"q"],
    [b"14", "中部".encode(), b"Maple", b"m", b"9", b"0.05", b"022", b"p"],
]
WIDE = [[b"k"] + [b"c%02d" % c for c in range(1, 61)]] + [
    [b"r%d" % r] + [b"" if (r + c) % 17 == 0 else b"%d" % (r * c % 97) for c in range(1, 61)]
    for r in range(1, 6)]
EMPTY = [[b"id", b"name", b"amount"]]
TABLES = {"notes.csv": NOTES, "wide.csv": WIDE, "empty.csv": EMPTY}
SAMPLE = os.path.join(src, "tools", "sample.csv")

# The option sets: a name, a table, the options.
OPTION_SETS = [
    ("plain", "sample.csv", []),
    ("number", "sample.csv", ["--number"]),
    ("titles and footnotes", "sample.csv",
     ["--title", "Weather stations", "--title", "A & <b> \\ 100%", "--footnote", "Readings to 2026.",
      "--footnote", "Second note"]),
    ("keys and columns", "sample.csv",
     ["--key", "region,station", "--columns", "station,region,5-7,keeper", "--page-lines", "7"]),
    ("labels", "sample.csv",
     ["--label", "mean_temp_c=mean\\ntemp (C)", "--label", "rain_mm=rain\\n(mm)\\nyearly",
      "--label", "keeper=who"]),
    ("share, rl", "sample.csv", ["--line-width", "72", "--options", "rl", "--share", "rain_mm"]),
    ("sum and count", "sample.csv", ["--sum", "rain_mm,sunshine_h", "--count", "--page-lines", "11"]),
    ("count alone", "sample.csv", ["--count", "--columns", "opened,rain_mm,station", "--key", "opened"]),
    ("by", "sample.csv", ["--by", "region", "--columns", "station,region,rain_mm,remarks"]),
    ("by, totals, labels", "sample.csv",
     ["--by", "region", "--sum", "rain_mm,sunshine_h", "--count", "--number", "--columns",
      "station,region,5-7", "--key", "station", "--label", "mean_temp_c=mean\\ntemp (C)", "--title",
      "Weather stations", "--page-lines", "4"]),
    ("narrow pages", "sample.csv", ["--page-lines", "5", "--line-width", "50", "--number"]),
    ("panels in blocks", "sample.csv", ["--columns", "1-10", "--line-width", "60", "--page-lines", "6"]),
    ("notes", "notes.csv", ["--page-lines", "4"]),
    ("notes by area, totals", "notes.csv",
     ["--by", "area", "--sum", "qty,price", "--count", "--page-lines", "3", "--line-width", "70"]),
    ("notes by two columns", "notes.csv", ["--by", "area,code", "--columns", "id,area,code,name,qty"]),
    ("notes wrapped", "notes.csv", ["--max-width", "12", "--number", "--page-lines", "6"]),
    ("notes cut", "notes.csv", ["--max-width", "9", "--cut", "--line-width", "60", "--options", "r"]),
    ("notes share by area", "notes.csv",
     ["--by", "area", "--share", "qty", "--number", "--title", "Notes", "--footnote", "Shares of qty",
      "--page-lines", "3"]),
    ("notes two keys", "notes.csv",
     ["--key", "id,name", "--line-width", "60", "--label", "qty=how\\nmany <n>", "--options", "rl"]),
    ("notes everything", "notes.csv",
     ["--by", "area", "--number", "--key", "name", "--columns", "name,area,note,qty,price,detail",
      "--sum", "qty", "--count", "--share", "price", "--max-width", "16", "--title", "All at once",
      "--footnote", "End of page", "--line-width", "64", "--page-lines", "5", "--options", "l"]),
    ("notes labelled keys", "notes.csv",
     ["--key", "id,area", "--label", "id=row\\nid", "--label", "area=the\\narea", "--line-width", "40",
      "--page-lines", "2"]),
    ("a row a page", "sample.csv", ["--page-lines", "1", "--columns", "station,rain_mm,remarks", "--max-width", "14"]),
    ("wide", "wide.csv", ["--line-width", "16"]),
    ("wide by", "wide.csv", ["--line-width", "16", "--by", "c05", "--page-lines", "2"]),
    ("wide, totals", "wide.csv",
     ["--line-width", "18", "--number", "--sum", "c01,c60", "--count", "--page-lines", "3"]),
    ("no rows", "empty.csv", ["--title", "Nothing", "--footnote", "Still nothing"]),
    ("no rows, narrow", "empty.csv", ["--line-width", "12", "--number"]),
]

# The modes: a name and its options; "page" is the rows the whole listing's
# first page holds, in that mode (single-pass or not).
MODES = [
    ("whole", []),
    ("single-pass", ["--single-pass"]),
    ("blocks of 1", ["--block-rows", "1"]),
    ("blocks of 3", ["--block-rows", "3"]),
    ("blocks of a page", ["--block-rows", "page"]),
    ("blocks of two pages", ["--block-rows", "2page"]),
    ("single-pass, blocks of 2", ["--single-pass", "--block-rows", "2"]),
    ("single-pass, blocks of a page", ["--single-pass", "--block-rows", "page"]),
]
FORMATS = ("html", "markdown")
# What a block listing is checked for (check_blocks): always each panel's
# headings and rows; where every block ends on a page end, the pages panel
# after panel, or byte for byte where that is the whole listing's order.
BLOCK_PROMISES = ("headings and rows", "panel after panel", "byte for byte")

PAGE_LINE = re.compile(r"^(?:(.*): )?(page (\d+), (?:panel (\d+) of (\d+)|panels 1 to (\d+)))$")
RULE = re.compile(r"^ *-+(?: +-+)*$")
TOTAL = re.compile(r"^(?:sum of|total)(?:, N = \d+)?$|^N = \d+$")
NO_ROWS = "(no rows)"


class Options:
    """What the text parser and the checks need to know of an option set."""

    def __init__(self, table, args):
        def values(name):
            return [args[i + 1] for i, a in enumerate(args[:-1]) if a == name]

        self.table = table
        self.titles = [visible(t.encode(), False) for t in values("--title")]
        self.footnotes = [visible(t.encode(), False) for t in values("--footnote")]
        self.by = bool(values("--by"))
        keys = values("--key")
        self.keys = ("--number" in args) + (len(keys[0].split(",")) if keys else 1)
        letters = values("--options")
        self.has_rule = bool(letters) and "l" in letters[0]
        self.text_args = list(args)
        if letters:
            at = self.text_args.index("--options") + 1
            self.text_args[at] = letters[0] + ("" if self.has_rule else "l")
        else:
            self.text_args += ["--options", "l"]


class Fault(Exception):
    pass


def run(args, check=True):
    cmd = ([runner] if runner else []) + [prog] + args
    r = subprocess.run(cmd, capture_output=True, timeout=300)
    if check and r.returncode != 0:
        raise Fault("exit %d: %s" % (r.returncode, r.stderr.decode(errors="replace").strip()))
    return r.stdout


def shown_command(args):
    quoted = [a if re.fullmatch(r"[\w.,/=:+-]+", a) else "'" + a.replace("'", "'\\''") + "'" for a in args]
    return "listing-host " + " ".join(quoted)


# ---- the text listing -------------------------------------------------------


def places(line):
    """Each visible character of a line with the display column it starts
    at; a zero-width character joins the one before it."""
    out, at = [], 0
    for ch in line:
        w = width(ch)
        if w == 0 and out:
            out[-1][1] += ch
        else:
            out.append([at, ch])
        at += w
    return out


def extents(rule):
    return [(m.start(), m.end()) for m in re.finditer(r"-+", rule)]


def cut(line, ext, spills):
    """A line's cells in columns `ext`. Text outside them stays with the
    column it runs out of, and the line goes to `spills`."""
    if line == NO_ROWS:
        return (NO_ROWS,)
    cells = [""] * len(ext)
    for at, ch in places(line):
        inside = [c for c, (a, b) in enumerate(ext) if a <= at < b]
        if not inside and not ch.isspace() and line not in spills:
            spills.append(line)
        before = [c for c, (a, _) in enumerate(ext) if a <= at]
        cells[(inside or before or [0])[0 if inside else -1]] += ch
    return tuple(c.strip() for c in cells)


def text_pages(text, o, single, spills, wrong):
    """The pages of a text listing with rules: each a dict of title, where,
    number, panel (None on a single-pass page), heads (the heading lines of
    each panel, cut into cells), rows (cut lines; on a single-pass page, the
    row blocks as lines), ext (each panel's columns) and foot; with the
    indexes of the rule lines. Lines that run out of their columns go to
    `spills`; titles and footnotes other than the options' to `wrong`, and
    the pages hold those the text shows."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    starts = [i for i, l in enumerate(lines) if PAGE_LINE.match(l)]
    if not starts:
        raise Fault("no page line in %r" % text[:200])
    # Title lines over a page line that does not name the table.
    lead = [0 if PAGE_LINE.match(lines[at]).group(1) is not None else len(o.titles) for at in starts]
    pages, rules = [], []
    for n, at in enumerate(starts):
        m = PAGE_LINE.match(lines[at])
        titles = lines[max(at - lead[n], 0):at]
        if titles != o.titles or (m.group(1) is not None and m.group(1) != o.table):
            wrong.append("titles: page %s opens with %r, not the titles %r"
                         % (m.group(3), titles + [lines[at]], o.titles))
        end = starts[n + 1] - lead[n + 1] if n + 1 < len(starts) else len(lines)
        chunk, k = lines[at + 1:end], 0
        page = {"title": " / ".join(titles) if m.group(1) is None else m.group(1), "number": int(m.group(3)),
                "panel": None if m.group(6) else int(m.group(4)), "where": m.group(2)}
        where = "page %s" % m.group(3)
        if o.by:
            if not chunk or not chunk[0]:
                raise Fault("%s: no group line under the page line" % where)
            page["where"] += ", " + chunk[0]
            k = 1
        if k >= len(chunk) or chunk[k] != "":
            raise Fault("%s: no blank line over the headings" % where)
        k += 1
        panels = int(m.group(6) or 1)
        heads, ext, head = [], [], []
        while len(ext) < panels:
            if k >= len(chunk):
                raise Fault("%s: %d of %d panels' headings over a rule" % (where, len(ext), panels))
            if RULE.match(chunk[k]):
                rules.append(at + 1 + k)
                e = extents(chunk[k])
                if ext:  # later single-pass panels: the keys' places left blank
                    e = [x for x in ext[0] if x[1] <= e[0][0]] + e
                heads.append([cut(h, e, spills) for h in head])
                ext.append(e)
                head = []
            else:
                head.append(chunk[k])
            k += 1
        # One blank line before the next page, and one before the footnotes;
        # any other blank line is a row's (a total's empty panel in a
        # single-pass block).
        rest = chunk[k:]
        if n + 1 < len(starts):
            if not rest or rest[-1] != "":
                raise Fault("%s: no blank line before the next page" % where)
            rest = rest[:-1]
        nf, foot = len(o.footnotes), []
        if nf and len(rest) > nf and rest[-nf - 1] == "" and rest[-nf:] == o.footnotes:
            foot, rest = rest[-nf:], rest[:-nf - 1]
        elif nf:
            wrong.append("footnotes: %s ends with %r, not a blank line and the footnotes %r"
                         % (where, rest[-nf - 1:], o.footnotes))
        page.update(heads=heads, ext=ext, foot=foot, single=single)
        if single:  # the row blocks, a blank line between two, as lines
            page["rows"] = rest
        else:
            if "" in rest:
                raise Fault("%s: a blank line among the rows" % where)
            page["rows"] = [cut(line, ext[0], spills) for line in rest]
        pages.append(page)
    return pages, rules


# ---- HTML and Markdown, read back --------------------------------------------

BREAKS = {"p", "div", "li", "tr", "br", "footer", "h1", "h2", "h3", "table", "section"}


class Document(html.parser.HTMLParser):
    """Sections (HTML) or heading-led tables (Markdown): each a title or
    heading, a where line, tables of heading rows and body groups, and the
    other text after them, which is the page's footnotes."""

    def __init__(self, heading_tag):
        super().__init__(convert_charrefs=True)
        self.heading_tag = heading_tag
        self.parts = []  # dicts: heading, where, tables [(heads, groups)], extra
        self.cell = self.text = None
        self.part = None
        self.in_head = self.in_foot = False

    def new_part(self):
        self.part = {"heading": None, "where": None, "tables": [], "extra": [""]}
        self.parts.append(self.part)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "section" or (tag == self.heading_tag and self.heading_tag == "h2"):
            self.new_part()
        if self.part is None:
            return
        if tag == self.heading_tag or (tag == "p" and attrs.get("class") == "where"):
            self.text, self.text_tag = "", tag
        elif tag == "table":
            self.part["tables"].append(([], []))
        elif tag == "thead":
            self.in_head = True
        elif tag == "tbody":
            self.in_head = False
            self.part["tables"][-1][1].append([])
        elif tag == "tfoot":
            self.in_foot = True
        elif tag == "tr":
            self.line = []
            if not self.in_head and not self.in_foot and not self.part["tables"][-1][1]:
                self.part["tables"][-1][1].append([])
        elif tag in ("th", "td"):
            self.cell = ""
        elif tag == "br" and self.cell is not None:
            self.cell += "\n"
        if tag in BREAKS and self.cell is None:
            self.part["extra"].append("\n")

    def handle_endtag(self, tag):
        if self.part is None:
            return
        if self.text is not None and tag == self.text_tag:
            self.part["heading" if tag == self.heading_tag else "where"] = self.text
            self.text = None
        elif tag in ("th", "td"):
            self.line.append(self.cell)
            self.cell = None
        elif tag == "tr" and self.in_foot:  # a footnote a cell
            self.part["extra"] += [c + "\n" for c in self.line]
        elif tag == "tr":
            heads, groups = self.part["tables"][-1]
            (heads if self.in_head else groups[-1]).append(self.line)
        elif tag == "thead":
            self.in_head = False
        elif tag == "tfoot":
            self.in_foot = False
        if tag in BREAKS and self.cell is None:
            self.part["extra"].append("\n")

    def handle_data(self, data):
        if self.part is None:
            return
        if self.cell is not None:
            self.cell += data
        elif self.text is not None:
            self.text += data
        else:
            self.part["extra"].append(data)

    def footnotes(self, part):
        text = "".join(part["extra"])
        return [l.strip() for l in text.split("\n") if l.strip()]


def no_rows(cells):
    """The row of a table with no rows: one cell, which a GFM table fills
    out with empty ones."""
    return bool(cells) and cells[0] == NO_ROWS and not any(cells[1:])


def lines_of(cells):
    """A row's cells as the lines it takes, each a tuple of its cells' lines."""
    if no_rows(cells):
        cells = cells[:1]
    split = [c.split("\n") for c in cells]
    n = max((len(s) for s in split), default=0)
    return [tuple(s[i].strip() if i < len(s) else "" for s in split) for i in range(n)]


def html_pages(doc, single):
    tree = Document("h1")
    tree.feed(doc.decode("utf-8", "surrogateescape"))
    pages = []
    for part in tree.parts:
        if len(part["tables"]) != 1:
            raise Fault("a section with %d tables" % len(part["tables"]))
        heads, groups = part["tables"][0]
        page = {"title": part["heading"] or "", "where": part["where"],
                "heads": [lines_of(h) for h in heads], "foot": tree.footnotes(part)}
        rows = [r for g in groups for r in g]
        if single:  # a block a row, a line of cells a panel; one panel: a row a block
            blocks = groups if len(groups) > 1 or len(heads) > 1 else [[r] for r in rows]
            page["rows"] = [[lines_of(r) for r in b] for b in blocks]
        else:
            page["rows"] = [l for r in rows for l in lines_of(r)]
        pages.append(page)
    return pages


MD_WHERE = re.compile(r"^(.*): (page (\d+), panel (\d+) of (\d+))(.*)$")


def markdown_pages(doc, single, keys):
    html_doc = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table"], input=doc,
                              capture_output=True, check=True).stdout
    tree = Document("h2")
    tree.feed(html_doc.decode("utf-8", "surrogateescape"))
    tables = []
    for part in tree.parts:
        m = MD_WHERE.match(part["heading"] or "")
        if not m or len(part["tables"]) != 1:
            raise Fault("a heading %r over %d tables" % (part["heading"], len(part["tables"])))
        heads, groups = part["tables"][0]
        rows = [r for g in groups for r in g]
        tables.append((m, heads, rows, tree.footnotes(part)))
    if not single:
        return [{"title": m.group(1), "where": m.group(2) + m.group(6), "heads": [lines_of(h) for h in heads],
                 "rows": [l for r in rows for l in lines_of(r)], "foot": foot}
                for m, heads, rows, foot in tables]
    # Single-pass: a table a panel; the panels of a page make one page, the
    # key of each later panel blanked once it is found the same as the first's.
    pages, at = [], 0
    while at < len(tables):
        m = tables[at][0]
        count = int(m.group(5))
        mine = tables[at:at + count]
        at += count
        for k, (mk, heads, rows, _) in enumerate(mine):
            if (mk.group(1), mk.group(3), int(mk.group(4)), mk.group(6)) != (m.group(1), m.group(3), k + 1, m.group(6)):
                raise Fault("table %r where panel %d of page %s belongs" % (mk.group(0), k + 1, m.group(3)))
        heads0, rows0 = mine[0][1], mine[0][2]
        empty = len(rows0) == 1 and no_rows(rows0[0])
        panels = [mine[0]] + [None] * (count - 1)
        for k in range(1, count):
            mk, heads, rows, foot = mine[k]
            if empty and (not rows or len(rows) == 1 and no_rows(rows[0])):  # the headings' page
                rows = rows0
            if len(rows) != len(rows0):
                raise Fault("page %s: panel %d has %d rows, panel 1 %d" % (m.group(3), k + 1, len(rows), len(rows0)))
            pairs = [("headings", x, y) for x, y in zip(heads0, heads)]
            pairs += [("row %d" % (r + 1), x, y) for r, (x, y) in enumerate(zip(rows0, rows))]
            for what, x, y in pairs:
                if x[:keys] != y[:keys]:
                    raise Fault("page %s, panel %d, %s: key %r, not panel 1's %r"
                                % (m.group(3), k + 1, what, y[:keys], x[:keys]))
            blank = lambda line: [""] * keys + line[keys:]
            panels[k] = (mk, [blank(h) for h in heads], [blank(r) for r in rows], foot)
        last_foot = panels[-1][3]
        for p in panels[:-1]:
            if p[3] and p[3] != last_foot:
                raise Fault("page %s: footnotes %r within the page, %r at its end" % (m.group(3), p[3], last_foot))
        where = "page %s, %s" % (m.group(3), "panels 1 to %d" % count if count > 1 else "panel 1 of 1")
        pages.append({"title": m.group(1), "where": where + m.group(6),
                      "heads": [lines_of(h) for p in panels for h in p[1]],
                      "rows": [[[(NO_ROWS,)]]] if empty else
                              [[lines_of(p[2][r]) for p in panels] for r in range(len(rows0))],
                      "foot": last_foot})
    return pages


# ---- check 1: a format against the text ----------------------------------------


def column_name(heads, c, keys=()):
    """A column by its heading; a key left blank in a later panel by the
    first panel's (`keys`)."""
    for lines in (heads, keys):
        name = " ".join(line[c] for line in lines if c < len(line) and line[c])
        if name:
            return "'%s'" % name
    return "%d" % (c + 1)


def lines_differ(what, text_lines, other, fmt, heads, keys=()):
    for n, (a, b) in enumerate(zip(text_lines, other)):
        if a != b:
            for c in range(max(len(a), len(b))):
                x = a[c] if c < len(a) else None
                y = b[c] if c < len(b) else None
                if x != y:
                    return "%s line %d, column %s: text %r, %s %r" % (what, n + 1, column_name(heads, c, keys),
                                                                       x, fmt, y)
    if len(text_lines) != len(other):
        n = min(len(text_lines), len(other))
        extra = text_lines[n] if len(text_lines) > n else other[n]
        return "%s: %d lines in text, %d in %s; line %d is %r" % (what, len(text_lines), len(other), fmt, n + 1, extra)
    return None


def compare(text, other, fmt, spills):
    """The first difference between the text pages and a format's, or None;
    the format's rows say which panel each line of a single-pass block is."""
    for i, (t, f) in enumerate(zip(text, other)):
        at = "page %d (%s)" % (i + 1, t["where"])
        for key in ("title", "where", "foot"):
            if t[key] != f[key]:
                return "%s: %s: text %r, %s %r" % (at, key, t[key], fmt, f[key])
        if len(t["heads"]) != len(f["heads"]):
            return "%s: %d panels' headings in text, %d in %s" % (at, len(t["heads"]), len(f["heads"]), fmt)
        for k, (th, fh) in enumerate(zip(t["heads"], f["heads"])):
            d = lines_differ("%s: panel %d headings" % (at, k + 1), th, fh, fmt, th, t["heads"][0])
            if d:
                return d
        if not t["single"]:
            d = lines_differ("%s: row" % at, t["rows"], f["rows"], fmt, t["heads"][0])
            if d:
                return d
            continue
        body, pos = t["rows"], 0
        for b, fb in enumerate(f["rows"]):
            if b and (pos >= len(body) or body[pos] != ""):
                return "%s: no blank line before row block %d, where %s has one: %r" % (
                    at, b + 1, fmt, body[pos] if pos < len(body) else None)
            pos += b > 0
            counts = [len(p) for p in fb]
            tb = body[pos:pos + sum(counts)]
            pos += sum(counts)
            if tb == [NO_ROWS] or fb == [[(NO_ROWS,)]]:
                if tb != [NO_ROWS] or fb != [[(NO_ROWS,)]]:
                    return "%s: text %r, %s %r" % (at, tb, fmt, fb)
                continue
            if len(fb) != len(t["ext"]):
                return "%s: row block %d has %d panels in %s, not %d" % (at, b + 1, len(fb), fmt, len(t["ext"]))
            n = 0
            for k, (lines, e) in enumerate(zip(fb, t["ext"])):
                mine = [cut(line, e, spills) for line in tb[n:n + len(lines)]]
                n += len(lines)
                d = lines_differ("%s: row block %d, panel %d" % (at, b + 1, k + 1), mine, lines, fmt,
                                 t["heads"][k], t["heads"][0])
                if d:
                    return d
        if pos != len(body):
            return "%s: %d more lines in text after %d row blocks, first %r" % (
                at, len(body) - pos, len(f["rows"]), body[pos])
    if len(text) != len(other):
        n = min(len(text), len(other))
        extra = (text[n] if len(text) > n else other[n])["where"]
        return "%d pages in text, %d in %s; page %d is %r" % (len(text), len(other), fmt, n + 1, extra)
    return None


# ---- check 2: blocks against the whole listing ------------------------------------


def is_row(line, keys):
    own = line[:keys]
    return any(own) and not any(TOTAL.match(c) for c in own if c) and own != (NO_ROWS,)


def page_rows(page, keys):
    """Rows of the table a page shows (totals not counted)."""
    lines = [cut(l, page["ext"][0], []) for l in page["rows"]] if page["single"] else page["rows"]
    return sum(1 for line in lines if is_row(line, keys))


def groups_of(pages):
    """Runs of pages with the same group line: (group line, [page indexes])."""
    out = []
    for i, p in enumerate(pages):
        name = p["where"].split(", ", 2)[2] if p["where"].count(", ") >= 2 else ""
        if not out or out[-1][0] != name:
            out.append((name, []))
        out[-1][1].append(i)
    return out


def panel_of(page):
    return page["panel"] or 1


def block_order(pages, k, keys):
    """The whole listing's page indexes in the order a listing in blocks of
    k rows prints them, or None when a block would end inside a page."""
    order = []
    for _, idx in groups_of(pages):
        by_panel = {}
        for i in idx:
            by_panel.setdefault(panel_of(pages[i]), []).append(i)
        starts, total = {}, None
        for panel, mine in by_panel.items():
            seen, ends = 0, set()
            for i in mine:
                starts[i] = seen
                seen += page_rows(pages[i], keys)
                ends.add(seen)
            if total is not None and seen != total:
                raise Fault("panel %d of group %r has %d rows, panel 1 %d"
                            % (panel, pages[idx[0]]["where"], seen, total))
            total = seen
            if any(m not in ends for m in range(k, seen, k)):
                return None
        last = max((total - 1) // k, 0)
        blocks = {}
        for i in idx:  # a page of the total row alone goes with the last block
            blocks.setdefault(min(starts[i] // k, last), []).append(i)
        for b in sorted(blocks):
            order += sorted(blocks[b], key=lambda i: (panel_of(pages[i]), i))
    return order


def unnumbered(page):
    return dict(page, where=re.sub(r"^page \d+", "page", page["where"]), number=None)


def check_blocks(whole, blocks, k, keys):
    """The block listing's text pages against the whole listing's: the first
    fault, or (None, order) with the order the pages must come in, if any."""
    numbers = [p["number"] for p in blocks]
    if numbers != list(range(1, len(blocks) + 1)):
        return "pages numbered %r" % numbers[:12], None
    page_single = whole[0]["single"]
    gw, gb = groups_of(whole), groups_of(blocks)
    if [g for g, _ in gw] != [g for g, _ in gb]:
        return "groups %r, the whole listing's %r" % ([g for g, _ in gb], [g for g, _ in gw]), None
    for (name, iw), (_, ib) in zip(gw, gb):
        def panels(pages, idx):
            out = {}
            for i in idx:
                p = pages[i]
                rows = p["rows"]
                entry = out.setdefault(panel_of(p), {"heads": p["heads"], "ext": p["ext"], "rows": [],
                                                     "where": p["where"]})
                if (p["heads"], p["ext"]) != (entry["heads"], entry["ext"]):
                    return "%s: headings %r over columns %r, not %r over %r as on %s" % (
                        p["where"], p["heads"], p["ext"], entry["heads"], entry["ext"], entry["where"])
                if page_single and entry["rows"]:  # blocks on two pages: a blank line between
                    entry["rows"].append("")
                entry["rows"] += rows
            return out
        pw, pb = panels(whole, iw), panels(blocks, ib)
        for got in (pw, pb):
            if isinstance(got, str):
                return got, None
        if sorted(pw) != sorted(pb):
            return "group %r: panels %r, the whole listing's %r" % (name, sorted(pb), sorted(pw)), None
        for panel in sorted(pw):
            a, b = pw[panel], pb[panel]
            where = "group %r, panel %d" % (name, panel) if name else "panel %d" % panel
            if a["heads"] != b["heads"]:
                d = lines_differ(where + " headings", [l for h in a["heads"] for l in h],
                                 [l for h in b["heads"] for l in h], "blocks", a["heads"][0])
                return "%s (a page of the whole listing's %s, of the blocks' %s)" % (d, a["where"], b["where"]), None
            if a["ext"] != b["ext"]:
                for k, (x, y) in enumerate(zip(a["ext"], b["ext"])):
                    for c, (u, v) in enumerate(zip(x + [None] * len(y), y + [None] * len(x))):
                        if u != v:
                            return "%s: column %s takes display columns %s in the whole listing, %s in blocks (%s)" % (
                                where, column_name(a["heads"][k], c), span(u), span(v), b["where"]), None
            if a["rows"] != b["rows"]:
                if page_single:
                    n = next(j for j, (x, y) in enumerate(zip(a["rows"] + [None], b["rows"] + [None])) if x != y)
                    return "%s, its rows over all its pages: line %d is %r in the whole listing, %r in blocks" % (
                        where, n + 1, (a["rows"] + [None])[n], (b["rows"] + [None])[n]), None
                return lines_differ(where + ", its rows over all its pages:", a["rows"], b["rows"], "blocks",
                                    a["heads"][0]), None
    order = block_order(whole, k, keys)
    if order is None:
        return None, None
    d = pages_differ([whole[i] for i in order], blocks)
    if d:
        return "every block ends on a page end, but " + d, None
    return None, order


def span(extent):
    return "%d to %d" % (extent[0] + 1, extent[1]) if extent else "none"


def pages_differ(want, got):
    """Where two lists of pages first differ, page numbers aside."""
    for n, (a, b) in enumerate(zip(want, got)):
        a, b = unnumbered(a), unnumbered(b)
        for key in ("title", "where", "foot", "heads", "ext", "rows"):
            if key in a and a[key] != b[key]:
                x, y = a[key], b[key]
                if isinstance(x, list):
                    j = next(j for j, (u, v) in enumerate(zip(x + [None], y + [None])) if u != v)
                    x, y = (x + [None])[j], (y + [None])[j]
                    key = "%s %d" % (key, j + 1)
                return "page %d (%s): %s %r, not %r" % (n + 1, got[n]["where"], key, y, x)
    if len(want) != len(got):
        return "%d pages, not %d" % (len(got), len(want))
    return None


# ---- one option set ---------------------------------------------------------------


def page_holds(pages, keys):
    """Rows the fullest page of a listing holds."""
    return max([page_rows(p, keys) for p in pages] + [1])


def run_set(name, table, args, work):
    """Every mode and format of one option set: the faults found, and how
    many block listings each kind of promise was checked on."""
    path = SAMPLE if table == "sample.csv" else os.path.join(work, table)
    o = Options(table, args)
    faults = []
    checked = dict.fromkeys(BLOCK_PROMISES, 0)

    def fault(mode, fmt, message, cmd):
        faults.append("%s | %s | %s: %s\n    %s" % (name, mode, fmt, message, shown_command(cmd + [table])))

    whole = {}  # single-pass or not: (text pages, {format: (document, pages)}, text)
    for mode, extra in MODES:
        single = "--single-pass" in extra
        if "--block-rows" in extra:
            base = whole.get(single)
            if base is None:
                continue
            at = extra.index("--block-rows") + 1
            rows = page_holds(base[0], o.keys)
            extra = list(extra)
            extra[at] = {"page": str(rows), "2page": str(2 * rows)}.get(extra[at], extra[at])
            mode = "%s (--block-rows %s)" % (mode, extra[at])
        text_cmd = o.text_args + extra
        spills, wrong = [], []
        try:
            text = run(text_cmd + [path]).decode("utf-8", "surrogateescape")
            pages, rules = text_pages(text, o, single, spills, wrong)
        except Fault as e:
            fault(mode, "text", str(e), text_cmd)
            continue
        for kind in ("titles", "footnotes"):
            mine = [w for w in wrong if w.startswith(kind)]
            if mine:
                fault(mode, "text", "%s (%d of %d pages)" % (mine[0], len(mine), len(pages)), text_cmd)
        if not o.has_rule:
            try:
                plain = run(args + extra + [path]).decode("utf-8", "surrogateescape")
            except Fault as e:
                plain = str(e)
            drop = set(rules)
            lines = text.split("\n")
            want = "\n".join(l for i, l in enumerate(lines) if i not in drop)
            if plain != want:
                got = plain.split("\n")
                n = next(i for i, (x, y) in enumerate(zip(got + [None], want.split("\n") + [None])) if x != y)
                fault(mode, "text", "without option l, line %d is %r, not %r as with it but for the rule" % (
                    n + 1, (got + [None])[n], (want.split("\n") + [None])[n]), args + extra)
        outputs = {}
        for fmt in FORMATS:
            cmd = args + extra + ["--format", fmt]
            try:
                doc = run(cmd + [path])
                got = html_pages(doc, single) if fmt == "html" else markdown_pages(doc, single, o.keys)
                d = compare(pages, got, fmt, spills)
            except Fault as e:
                doc, got, d = None, None, str(e)
            if d:
                fault(mode, fmt, d, cmd)
            outputs[fmt] = (doc, got)
        if spills:
            fault(mode, "text", "%d lines run out of their columns, first %r" % (len(spills), spills[0]), text_cmd)
        if "--block-rows" not in extra:
            whole[single] = (pages, outputs, text)
            continue
        base_pages, base_outputs, base_text = whole[single]
        k = int(extra[extra.index("--block-rows") + 1])
        try:
            d, order = check_blocks(base_pages, pages, k, o.keys)
        except Fault as e:
            d, order = str(e), None
        checked["headings and rows"] += 1
        if d:
            fault(mode, "text", "against the whole listing: " + d, o.text_args + extra)
            continue
        if order is None:
            continue
        identity = order == list(range(len(base_pages)))
        checked["byte for byte" if identity else "panel after panel"] += 1
        if identity:
            if text != base_text:
                fault(mode, "text", "every block ends on a page end, but the bytes differ from the whole listing's",
                      o.text_args + extra)
            for fmt in FORMATS:
                if outputs[fmt][0] is not None and outputs[fmt][0] != base_outputs[fmt][0]:
                    fault(mode, fmt, "every block ends on a page end, but the document differs from the whole "
                          "listing's", args + extra + ["--format", fmt])
        for fmt in FORMATS:
            got, base = outputs[fmt][1], base_outputs[fmt][1]
            if got is None or base is None or identity:
                continue
            d = pages_differ([base[i] for i in order], got)
            if d:
                fault(mode, fmt, "every block ends on a page end, but against the whole listing's pages panel "
                      "after panel: " + d, args + extra + ["--format", fmt])
    return faults, checked


def guarded(option_set, work):
    """run_set, with a listing this test cannot read as a fault of its own."""
    try:
        return run_set(*option_set, work)
    except Exception:
        return ["%s: the listings could not be read:\n%s" % (option_set[0], traceback.format_exc())], {}


def main():
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="listing-host-option-sets.")
    try:
        for table, rows in TABLES.items():
            with open(os.path.join(work, table), "wb") as f:
                for r in rows:
                    f.write(b",".join(csv_field(x) for x in r) + b"\n")
        # Each option set's runs in order; the sets side by side.
        jobs = min(8, os.cpu_count() or 2)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            results = list(pool.map(lambda s: guarded(s, work), OPTION_SETS))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    faults = [f for r, _ in results for f in r]
    for f in faults:
        print("FAIL: " + f)
    # The table must go on reaching every promise of the block mode.
    for promise in BLOCK_PROMISES:
        count = sum(c.get(promise, 0) for _, c in results)
        print("block listings checked %s against the whole listing: %d" % (promise, count))
        if count == 0:
            faults.append(promise)
            print("FAIL: no option set and mode checks blocks %s" % promise)
    print("%d option sets, %d modes, text and %s: %d mismatches in %.1f s" % (
        len(OPTION_SETS), len(MODES), " and ".join(FORMATS), len(faults), time.monotonic() - started))
    sys.exit(1 if faults else 0)


main()
