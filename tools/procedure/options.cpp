// listing-host's options: the table, and how each fills its setting.
#include "procedure/options.h"

#include <charconv>
#include <cstring>

namespace lh {

namespace {

// Checks an option's value as typed and stores it in a setting, through one taker per option. The
// takers share one signature, so the table at the end can hold each beside its name and help text;
// where a value needs no rules of its own, a template over a pointer to the setting serves many
// options. A taker returns true once the setting is stored, or false with a message in `error`.
// Options without a value go to `flag`, which never looks at `value`; the other takers read it and
// need it non-null.
template <bool settings::*field> bool flag(const char *, const char *, settings &s, std::string &) {
    s.*field = true;
    return true;
}

// Takes the value whole, empty or not, without checking it. Given twice, the later value replaces
// the earlier one, unlike `line`, which gathers them.
template <std::string settings::*field>
bool text(const char *, const char *value, settings &s, std::string &) {
    s.*field = value;
    return true;
}

// Appends, so each use of the option adds one entry and the entries keep the order of the command
// line.
template <std::vector<std::string> settings::*field>
bool line(const char *, const char *value, settings &s, std::string &) {
    (s.*field).push_back(value);
    return true;
}

// For whole numbers from 1; `skip` has its own taker because 0 is a valid count there.
template <int32_t settings::*field>
bool number(const char *name, const char *value, settings &s, std::string &error) {
    int32_t v = 0;
    const char *e = value + strlen(value);
    // from_chars takes no leading space or plus sign and ignores the locale. It stops at the first
    // character that is no digit without calling that an error, so the end it reached has to be
    // compared too: "12x" gives 12 with `r.ptr` at the x.
    auto r = std::from_chars(value, e, v);
    // An empty value or a number too big for int32_t shows in `r.ec`, trailing characters in
    // `r.ptr`. A minus sign is parsed, so "-5" gets as far as the range test and is refused by it.
    if (r.ec != std::errc() || r.ptr != e || v < 1 || v > 1000000) {
        error = std::string("bad number for ") + name + ": \"" + value +
                "\" (a whole number from 1 to 1000000)";
        return false;
    }
    // Reached only after every test has passed, so a refused number leaves the setting as it was.
    s.*field = v;
    return true;
}

// A value that is one of an option's own words is read in any case
// ("UTF-8", "Latin-1", "HTML"); names and words from the table are data,
// compared as written.
std::string word_of(const char *value) {
    // Works on a copy, since `value` is also quoted in error messages as the user typed it. Only
    // the ASCII letters A to Z change, whatever the locale; other bytes pass through.
    std::string w = value;
    for (char &c : w)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return w;
}

bool module_options(const char *name, const char *value, settings &s, std::string &error) {
    // strspn counts the leading characters that are r or l, so the two lengths agree only if there
    // are no others: "rl" gives 2 and 2, "rxl" gives 1 and 3. Order and repeats don't matter, and
    // an empty value passes with 0 and 0.
    if (strspn(value, "rl") != strlen(value)) {
        error = std::string("bad ") + name + ": \"" + value + "\" (letters r and l)";
        return false;
    }
    s.options = value;
    // Kept apart from the text because an empty value is accepted: the flag tells an option given
    // as "" from one not given at all.
    s.has_options = true;
    return true;
}

bool format(const char *name, const char *value, settings &s, std::string &error) {
    const std::string f = word_of(value);
    // Compared after folding, so "HTML" passes, and the folded word is what gets stored; code
    // reading the setting can compare with the lower-case words alone.
    if (f != "text" && f != "html" && f != "markdown") {
        error = std::string(name) + ": \"" + value + "\" is not text, html or markdown";
        return false;
    }
    s.format = f;
    return true;
}

bool delimiter(const char *name, const char *value, settings &s, std::string &error) {
    // Kept as typed for the test and the message; only the comparison with "tab" folds case, so
    // the separator "T" stays a capital T.
    const std::string d = value;
    // A quote or a line end would make the table unreadable.
    if (word_of(value) == "tab") {
        s.delimiter = '\t';
    } else if (d.size() != 1 || d[0] == '"' || d[0] == '\r' || d[0] == '\n') {
        // The size is tested first, so `d[0]` is looked at only when there is exactly one byte. An
        // empty value is refused, and so is a character of several bytes in UTF-8, such as an
        // accented letter.
        error = std::string(name) +
                " takes one byte or the word tab, not a quote or a line end: \"" + d + "\"";
        return false;
    } else {
        // A tab typed as the byte itself arrives here and gives the same setting as the word.
        s.delimiter = d[0];
    }
    return true;
}

// "\n" in a heading is a line break and "\\" a backslash; any other
// backslash stays as written.
std::string heading_text(const char *v) {
    std::string out;
    for (; *v; v++) {
        // At a last lone backslash `v[1]` is the terminating zero, which matches neither letter,
        // so the backslash is copied and the loop ends normally. Otherwise `++v` steps onto the
        // second character and the loop's own step passes it. Pairs are taken from the left: two
        // backslashes and an n become one backslash and an n, not a line break.
        if (v[0] == '\\' && (v[1] == 'n' || v[1] == '\\'))
            out += *++v == 'n' ? '\n' : '\\';
        else
            out += *v;
    }
    return out;
}

bool label(const char *name, const char *value, settings &s, std::string &error) {
    const char *eq = strchr(value, '=');
    // The first "=" divides name from text, so the text may hold more of them: "a=b=c" labels a
    // with "b=c". An empty name is refused, while an empty text is accepted.
    if (!eq || eq == value) {
        error = std::string(name) + " takes NAME=TEXT: \"" + value + "\"";
        return false;
    }
    // Joined again with "=", so an entry is split the same way, at its first "=". Only the text
    // has its backslashes read; the name stays as typed.
    s.labels.push_back(std::string(value, eq) + "=" + heading_text(eq + 1));
    return true;
}

bool encoding(const char *name, const char *value, settings &s, std::string &error) {
    const std::string e = word_of(value);
    if (e != "utf-8" && e != "utf-16" && e != "latin-1") {
        error =
            std::string("bad value for ") + name + ": \"" + value + "\" (utf-8, utf-16 or latin-1)";
        return false;
    }
    // Stored in lower case, whatever case was typed.
    s.encoding = e;
    return true;
}

bool ragged(const char *name, const char *value, settings &s, std::string &error) {
    const std::string r = word_of(value);
    if (r != "pad" && r != "refuse") {
        error = std::string("bad value for ") + name + ": \"" + value + "\" (pad or refuse)";
        return false;
    }
    s.pad_short_rows = r == "pad";
    // Only two words get this far, so false here means "refuse".
    return true;
}

bool missing(const char *name, const char *value, settings &s, std::string &error) {
    const std::string text = value;
    // A later use of the option replaces the words of an earlier one instead of adding to them.
    s.missing.clear();
    // Has no condition because the last word is known only once no comma follows it; the loop
    // leaves from inside.
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma the length is npos, which takes the rest. For "NA,-" the first
        // comma is at 2 and gives "NA"; `start` becomes 3 and the rest is "-". Spaces beside a
        // comma stay part of the word.
        std::string word = text.substr(start, comma == std::string::npos ? comma : comma - start);
        // Catches an empty value, two commas together and a comma at either end. After a final
        // comma `start` equals the size of the text, which substr still allows, giving an empty
        // word.
        if (word.empty()) {
            error = std::string(name) + ": an empty word in \"" + text +
                    "\" (empty fields are missing already)";
            return false;
        }
        s.missing.push_back(word);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool skip(const char *name, const char *value, settings &s, std::string &error) {
    int32_t v = 0;
    const char *e = value + strlen(value);
    auto r = std::from_chars(value, e, v);
    // Parsed as in `number`, but from 0. The test for a negative value is needed because
    // from_chars accepts a minus sign for a signed type.
    if (r.ec != std::errc() || r.ptr != e || v < 0 || v > 1000000) {
        error = std::string("bad number for ") + name + ": \"" + value +
                "\" (a whole number from 0 to 1000000)";
        return false;
    }
    s.skip_lines = v;
    return true;
}

// A byte that marks something in the table; a quote or a line end would
// make it unreadable. The separator is known only with the table's name,
// so a clash with it is the survey's to tell.
template <char settings::*field>
bool marker(const char *name, const char *value, settings &s, std::string &error) {
    const std::string c = value;
    // Unlike `delimiter` this knows no word for a tab: "tab" is three bytes and refused, though
    // the tab byte itself is accepted.
    if (c.size() != 1 || c[0] == '"' || c[0] == '\r' || c[0] == '\n') {
        error = std::string(name) + " takes one byte, not a quote or a line end: \"" + c + "\"";
        return false;
    }
    s.*field = c[0];
    return true;
}

} // namespace

// The table itself: every option's one description and its taker.
const std::vector<option_section> sections = {
    {"options",
     {
         {"--page-lines", "N", "row lines per page, headings not counted (default 20)",
          number<&settings::page_lines>},
         {"--line-width", "N",
          "widest line; columns that do not fit go to the next panel (default 80)",
          number<&settings::line_width>},
         {"--single-pass", nullptr,
          "one pass, row by row: each row shows all its panels as one block",
          flag<&settings::single_pass>},
         {"--options", "TEXT",
          "option text for the module's finish: \"r\" right-aligns text columns, \"l\" "
          "draws a line under the headings",
          module_options},
         {"--share", "COLUMN",
          "add a column with each row's share of COLUMN's exact total, or of its group's "
          "with --by (a name or a number from 1; every value must be a number)",
          text<&settings::share>},
         {"--trace", nullptr, "print every host routine call to standard error",
          flag<&settings::trace>},
         {"--image", "PATH", "load this module image instead of the one beside the program",
          text<&settings::image>},
         {"--output", "FILE",
          "write the listing to FILE instead of standard output; a regular file is "
          "replaced whole, never half written",
          text<&settings::output>},
         {"--format", "FORMAT",
          "text (the default), html (one self-contained document, a sheet a listing page "
          "when printed) or markdown (a pipe table a panel page); without it an --output "
          "name ending .html, .htm or .md chooses, else text; the word and the ending are "
          "read in any case",
          format},
         {"--delimiter", "C",
          "fields are separated by the byte C, or by tabs for \"tab\" in any case (default: "
          "a comma; a tab for FILE.tsv)",
          delimiter},
         {"--no-header", nullptr, "the first line is a row; the headings are 1, 2, ...",
          flag<&settings::no_header>},
         {"--columns", "LIST",
          "show these columns in this order: names, numbers from 1 and ranges such as 3-5, "
          "comma-separated; an unknown name, a number out of range or a column named twice "
          "is bad input",
          text<&settings::columns>},
         {"--key", "LIST",
          "columns that open every panel, never repeated inside one (default: the first "
          "column shown)",
          text<&settings::key>},
         {"--number", nullptr,
          "open every panel with a column \"#\" of row numbers, the row tags the module "
          "hands back: each row's place in the listing, sorted with --sort",
          flag<&settings::number>},
         {"--label", "NAME=TEXT",
          "show TEXT as the heading of column NAME; \\n in TEXT starts another heading line", label,
          true},
         {"--title", "TEXT", "a line opening every page, in place of the file name",
          line<&settings::titles>, true},
         {"--footnote", "TEXT", "a line ending every page", line<&settings::footnotes>, true},
         {"--by", "LIST",
          "list each run of consecutive rows with equal values in these columns as a group "
          "of its own, from a new page under a line naming it; each run is a group, so sort "
          "by them first for one group a value (--by region --sort region)",
          text<&settings::by>},
         {"--sort", "LIST",
          "list the rows ordered by these columns (as --columns names them; -NAME or -N "
          "descending), stably: numbers by value, exactly, text by its bytes, missing values "
          "last either way; row numbers, groups and totals follow the sorted order",
          text<&settings::sort>},
         {"--sum", "LIST",
          "add total rows of these columns of numbers, exact: one after each group (\"sum "
          "of\") and one at the end (\"total\")",
          text<&settings::sum>},
         {"--count", nullptr, "show the number of rows on each total row (\"N = 24\")",
          flag<&settings::count>},
         {"--help", nullptr, "print the usage text", flag<&settings::help>, false, "-h"},
         {"--version", nullptr, "print the program's version and the module's",
          flag<&settings::version>},
         {"--", nullptr, "every argument after it is a file name", nullptr},
     }},
    {"tables as they come",
     {
         {"--encoding", "E",
          "utf-8 (default), utf-16 or latin-1, in any case; a UTF-16 byte order mark is read "
          "as UTF-16 unless latin-1 is given; in UTF-8 a byte that is not UTF-8 shows as "
          "\\xHH, and once the listing is made a note on standard error names the line and "
          "column of the first",
          encoding},
         {"--missing", "W,...",
          "fields equal to one of the words are missing values, shown as \"-\" (default: "
          "none, only empty fields)",
          missing},
         {"--ragged", "R",
          "refuse (default) or pad, in any case: a short row is filled with missing values and "
          "a blank line is no row; a header one field shorter than every row is read as row "
          "names under an empty heading",
          ragged},
         {"--max-width", "N",
          "a text cell line wider than N columns wraps onto further lines of its row",
          number<&settings::max_width>},
         {"--cut", nullptr, "with --max-width, end such a line in an ellipsis instead",
          flag<&settings::cut>},
         {"--block-rows", "N",
          "list the table in blocks of N rows, each a listing of its own, in memory that "
          "does not grow with the table: the pages look as in one listing (types, widths "
          "and totals are the whole table's, or a group's with --by, and pages are "
          "numbered on), each block starts a new page and its panels come in turn; "
          "standard input, a pipe or a table in another encoding is first copied, as "
          "UTF-8, to a temporary file",
          number<&settings::block_rows>},
         {"--skip", "N",
          "the first N lines are not read, as a title or notes above the header; they are "
          "lines as the file breaks them, so a quote in one opens nothing",
          skip},
         {"--comment", "C",
          "a line opening with the byte C is no record, above the header or between rows "
          "(not inside quotes); line numbers still count it",
          marker<&settings::comment>},
         {"--escape", "C",
          "the byte C makes the byte after it part of the field, inside quotes or out: C\" "
          "is a quote, C and the separator is the separator, CC is C, C before a line end is "
          "a line break in the cell, C before any other byte is that byte (Cn is n); C at "
          "the end of the table is bad input",
          marker<&settings::escape>},
         {"--trim", nullptr,
          "spaces and tabs around a field, outside quotes, are no part of it, so \"1, 2.5\" "
          "holds two numbers; after a closing quote only they may come before the separator",
          flag<&settings::trim>},
     }},
};

// The table is filled when the program's static objects are constructed, so code in another source
// file that runs before main can't count on finding it filled.
const std::vector<option_section> &option_sections() {
    return sections;
}

// The note comes from the entry's own flag, so a help text need not say it: `--footnote` reads "a
// line ending every page (repeatable)".
std::string description(const option &o) {
    return std::string(o.help) + (o.repeatable ? " (repeatable)" : "");
}

// Matches the whole name, dashes included and case counted: "--Sum" is not found. The pointer
// leads into the table itself, so it stays good while the program runs and must not be freed.
const option *find_option(const std::string &name) {
    // The alias is tested for null before comparing, because few entries have one and a
    // std::string can't be compared with a null pointer.
    for (const option_section &section : option_sections())
        for (const option &o : section.options)
            if (name == o.name || (o.alias && name == o.alias))
                return &o;
    // Null means no such option. The entry for "--" is found but has a null taker, so a caller
    // must deal with it before calling the taker.
    return nullptr;
}

} // namespace lh
