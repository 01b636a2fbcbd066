// listing-host's command line: the options, their checks and the usage text.
#include "procedure/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace lh {

namespace {

bool number_setting(const std::string &name, const char *text, int32_t &out, std::string &error) {
    int32_t v = 0;
    const char *e = text + strlen(text);
    auto r = std::from_chars(text, e, v);
    if (r.ec != std::errc() || r.ptr != e || v < 1 || v > 1000000) {
        error = "bad number for " + name + ": \"" + text + "\" (a whole number from 1 to 1000000)";
        return false;
    }
    out = v;
    return true;
}

// The options for tables as they come: how fields are read.
bool is_reading_option(const std::string &name) {
    return name == "--missing" || name == "--ragged" || name == "--encoding" ||
           name == "--max-width" || name == "--block-rows";
}

bool reading_option(const std::string &name, const char *v, settings &s, std::string &error) {
    const std::string text = v;
    if (name == "--max-width")
        return number_setting(name, v, s.max_width, error);
    if (name == "--block-rows")
        return number_setting(name, v, s.block_rows, error);
    if (name == "--ragged") {
        if (text != "pad" && text != "refuse") {
            error = "bad value for --ragged: \"" + text + "\" (pad or refuse)";
            return false;
        }
        s.pad_short_rows = text == "pad";
        return true;
    }
    if (name == "--encoding") {
        if (text != "utf-8" && text != "utf-16" && text != "latin-1") {
            error = "bad value for --encoding: \"" + text + "\" (utf-8, utf-16 or latin-1)";
            return false;
        }
        s.encoding = text;
        return true;
    }
    s.missing.clear();
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        std::string word = text.substr(start, comma == std::string::npos ? comma : comma - start);
        if (word.empty()) {
            error =
                "--missing: an empty word in \"" + text + "\" (empty fields are missing already)";
            return false;
        }
        s.missing.push_back(word);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool first_time(const std::string &name, std::vector<std::string> &given, std::string &error) {
    if (std::find(given.begin(), given.end(), name) != given.end()) {
        error = name + " is given twice";
        return false;
    }
    given.push_back(name);
    return true;
}

// Which of the table is shown, and how: options that take a value.
bool is_shown_option(const std::string &name) {
    return name == "--delimiter" || name == "--columns" || name == "--key" || name == "--label" ||
           name == "--title" || name == "--footnote" || name == "--by" || name == "--sum";
}

// "\n" in a heading is a line break and "\\" a backslash; any other
// backslash stays as written.
std::string heading_text(const char *v) {
    std::string out;
    for (; *v; v++) {
        if (v[0] == '\\' && (v[1] == 'n' || v[1] == '\\'))
            out += *++v == 'n' ? '\n' : '\\';
        else
            out += *v;
    }
    return out;
}

bool shown_option(const std::string &name, const char *v, settings &s, std::string &error) {
    if (name == "--delimiter") {
        const std::string d = v;
        // A quote or a line end would make the table unreadable.
        if (d == "tab") {
            s.delimiter = '\t';
        } else if (d.size() != 1 || d[0] == '"' || d[0] == '\r' || d[0] == '\n') {
            error = "--delimiter takes one byte or the word tab, not a quote or a line end: \"" +
                    d + "\"";
            return false;
        } else {
            s.delimiter = d[0];
        }
    } else if (name == "--columns") {
        s.columns = v;
    } else if (name == "--key") {
        s.key = v;
    } else if (name == "--label") {
        const char *eq = strchr(v, '=');
        if (!eq || eq == v) {
            error = "--label takes NAME=TEXT: \"" + std::string(v) + "\"";
            return false;
        }
        s.labels.push_back(std::string(v, eq) + "=" + heading_text(eq + 1));
    } else if (name == "--by") {
        s.by = v;
    } else if (name == "--sum") {
        s.sum = v;
    } else if (name == "--title") {
        s.titles.push_back(v);
    } else {
        s.footnotes.push_back(v);
    }
    return true;
}

} // namespace

char table_delimiter(const settings &s) {
    if (s.delimiter)
        return s.delimiter;
    const std::string &in = s.input;
    const bool tsv = in.size() > 4 && (in.compare(in.size() - 4, 4, ".tsv") == 0 ||
                                       in.compare(in.size() - 4, 4, ".TSV") == 0);
    return tsv ? '\t' : ',';
}

const char *usage_text() {
    return "usage: listing-host [options] [FILE.csv...]\n"
           "\n"
           "Prints a CSV table (a header line, then rows) as a paged listing through\n"
           "the lumzprls module. Without FILE, or with \"-\", the table is read from\n"
           "standard input. Column types are inferred: whole numbers (\"i\", or \"L\"\n"
           "beyond 32 bits), other numbers (\"f\") and text (\"c\"). An empty field is\n"
           "a missing value and shows as \"-\". The first column shown is the row's\n"
           "key and opens every panel (--key names others).\n"
           "\n"
           "Numbers print with the value they have in the table. A number is a sign,\n"
           "digits with an optional point, and an optional exponent (-2.50, 1e-3);\n"
           "anything else (+-5, 1,5, inf, 0x1F) is text, and so is a value with\n"
           "leading zeros (01234). A column shows every value with the most decimal\n"
           "places any has, or, where exponents make that wider than 40 digits, in\n"
           "scientific form with the most digits any has; a leading + and the sign\n"
           "of zero go. If one value would not print exactly so (9007199254740993\n"
           "beside 1.5, beyond a double), the whole column is text, as written.\n"
           "Shares divide by the column's exact total; a zero total shows \"-\".\n"
           "\n"
           "options:\n"
           "  --page-lines N    row lines per page, headings not counted (default 20)\n"
           "  --line-width N    widest line; columns that do not fit go to the next\n"
           "                    panel (default 80)\n"
           "  --single-pass     one pass, row by row: each row shows all its panels\n"
           "                    as one block\n"
           "  --options TEXT    option text for the module's finish: \"r\" right-aligns\n"
           "                    text columns, \"l\" draws a line under the headings\n"
           "  --share COLUMN    add a column with each row's share of COLUMN's total\n"
           "                    (a name or a number from 1; it must be numeric)\n"
           "  --trace           print every host routine call to standard error\n"
           "  --image PATH      load this module image instead of the one beside\n"
           "                    the program\n"
           "  --output FILE     write the listing to FILE instead of standard output\n"
           "  --format FORMAT   text, html (one document, a sheet a page when printed)\n"
           "                    or markdown (a table a panel page); without it an\n"
           "                    --output name ending .html or .md chooses, else text\n"
           "  --delimiter C     fields are separated by the byte C, or by tabs for\n"
           "                    \"tab\" (default: a comma; a tab for FILE.tsv)\n"
           "  --no-header       the first line is a row; the headings are 1, 2, ...\n"
           "  --columns LIST    show these columns in this order: names, numbers\n"
           "                    from 1 and ranges such as 3-5, comma-separated\n"
           "  --key LIST        columns that open every panel (default: the first\n"
           "                    column shown)\n"
           "  --number          open every panel with a column \"#\" of row numbers\n"
           "  --label NAME=TEXT show TEXT as the heading of column NAME; \\n in TEXT\n"
           "                    starts another heading line (repeatable)\n"
           "  --title TEXT      a line opening every page, in place of the file name\n"
           "                    (repeatable)\n"
           "  --footnote TEXT   a line ending every page (repeatable)\n"
           "  --by LIST         list each run of rows with equal values in these\n"
           "                    columns as a group of its own, from a new page\n"
           "  --sum LIST        add total rows of these numeric columns, exact: one\n"
           "                    after each group (\"sum of\") and one at the end\n"
           "  --count           show the number of rows on each total row\n"
           "  --help            print this text\n"
           "  --version         print the program's version and the module's\n"
           "  --                every argument after it is a file name\n"
           "\n"
           "tables as they come:\n"
           "  --encoding E      utf-8 (default), utf-16 or latin-1; a UTF-16 byte\n"
           "                    order mark is read as UTF-16 unless latin-1 is given\n"
           "  --missing W,...   fields equal to one of the words are missing values\n"
           "                    (default: none, only empty fields)\n"
           "  --ragged R        refuse (default) or pad: a short row is filled with\n"
           "                    missing values; a header one field shorter than every\n"
           "                    row is read as row names under an empty heading\n"
           "  --max-width N     a text cell line wider than N columns wraps onto\n"
           "                    further lines of its row\n"
           "  --cut             with --max-width, end such a line in an ellipsis\n"
           "                    instead\n"
           "  --block-rows N    list the table in blocks of N rows, each a listing\n"
           "                    of its own, in memory that does not grow with the\n"
           "                    table: the pages look as in one listing (types,\n"
           "                    widths and totals are the whole table's), and each\n"
           "                    block starts a new page; standard input is kept in\n"
           "                    a temporary file meanwhile\n"
           "\n"
           "A table with headings and no rows lists its headings and \"(no rows)\".\n"
           "A column reference that fits two columns (a name that is another's\n"
           "number, two equal names) is refused, as is an option given twice and\n"
           "an --options letter other than r and l. Several tables list one after\n"
           "another, each its own listing, in one output.\n"
           "\n"
           "Text is shown so that it cannot act on the terminal: a control byte or a\n"
           "byte that is not UTF-8 shows as \\xHH, a C1 control as \\u0080 to \\u009f,\n"
           "and a backslash as \\\\; a line break in a quoted field starts a new line\n"
           "of the cell. Columns align by display width: East Asian wide and\n"
           "fullwidth characters and emoji take two columns, combining marks and\n"
           "other zero-width characters none. Line ends may be LF, CRLF or CR; blank\n"
           "lines at the end are no rows; a NUL byte is bad input.\n"
           "\n"
           "Exit status: 0 listed; 1 the module reported a failure, or memory ran\n"
           "out; 2 bad input, a bad option, or a file that cannot be read or written.\n"
           "On failure nothing is printed and the one line on standard error says why.\n"
           "\n"
           "example:\n"
           "  listing-host --line-width 72 --options rl --share rain_mm tools/sample.csv\n";
}

bool parse_arguments(int argc, char **argv, settings &s, std::string &error) {
    bool options_over = false, have_input = false;
    std::vector<std::string> given;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (options_over || arg == "-" || arg.empty() || arg[0] != '-') {
            if (arg.empty()) {
                error = "an empty file name";
                return false;
            }
            // Standard input holds one table.
            const bool again =
                arg == "-" &&
                (s.input == "-" || std::count(s.more_inputs.begin(), s.more_inputs.end(), "-"));
            if (again) {
                error = "standard input (\"-\") is given twice";
                return false;
            }
            (have_input ? s.more_inputs.emplace_back() : s.input) = arg;
            have_input = true;
            continue;
        }
        if (arg == "--") {
            options_over = true;
            continue;
        }
        bool has_inline = false;
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            arg.erase(eq);
            has_inline = true;
        }
        auto value = [&](const char *&out) {
            if (has_inline) {
                out = argv[i] + (eq + 1);
            } else if (i + 1 < argc) {
                out = argv[++i];
            } else {
                error = arg + " needs a value";
                return false;
            }
            if (!*out) {
                error = arg + " has an empty value";
                return false;
            }
            // One value each: a second would silently win. Lines of text
            // may be given again: each adds one.
            const bool repeatable = arg == "--label" || arg == "--title" || arg == "--footnote";
            return repeatable || first_time(arg, given, error);
        };
        const char *v = nullptr;
        auto takes_value = [&](const std::string &name) {
            return name == "--page-lines" || name == "--line-width" || name == "--options" ||
                   name == "--share" || name == "--image" || name == "--output" ||
                   name == "--format" || is_reading_option(name) || is_shown_option(name);
        };
        if (has_inline && !takes_value(arg)) {
            error = "unknown option: " + std::string(argv[i]);
            return false;
        }
        if (arg == "--no-header" || arg == "--number" || arg == "--count") {
            (arg == "--number" ? s.number : arg == "--count" ? s.count : s.no_header) = true;
            continue;
        }
        if (is_shown_option(arg) || is_reading_option(arg)) {
            const auto take = is_shown_option(arg) ? shown_option : reading_option;
            if (!value(v) || !take(arg, v, s, error))
                return false;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            s.help = true;
        } else if (arg == "--version" || arg == "--cut") {
            (arg == "--version" ? s.version : s.cut) = true;
        } else if (arg == "--single-pass") {
            s.single_pass = true;
        } else if (arg == "--trace") {
            s.trace = true;
        } else if (!takes_value(arg)) {
            error = "unknown option: " + arg;
            return false;
        } else if (!value(v)) {
            return false;
        } else if (arg == "--page-lines") {
            if (!number_setting(arg, v, s.page_lines, error))
                return false;
        } else if (arg == "--line-width") {
            if (!number_setting(arg, v, s.line_width, error))
                return false;
        } else if (arg == "--options") {
            if (strspn(v, "rl") != strlen(v)) {
                error = std::string("bad --options: \"") + v + "\" (letters r and l)";
                return false;
            }
            s.options = v;
            s.has_options = true;
        } else if (arg == "--share") {
            s.share = v;
        } else if (arg == "--format") {
            s.format = v;
            if (s.format != "text" && s.format != "html" && s.format != "markdown") {
                error = "--format: \"" + s.format + "\" is not text, html or markdown";
                return false;
            }
        } else if (arg == "--image") {
            s.image = v;
        } else {
            s.output = v;
        }
    }
    return true;
}

} // namespace lh
