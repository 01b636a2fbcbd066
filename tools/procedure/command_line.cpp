// listing-host's command line: its arguments read through the table of
// options, and the usage text made from the same table.
#include "procedure/command_line.h"

#include <algorithm>

#include "procedure/options.h"

namespace lh {

namespace {

// Where the reading of a command line has got to.
struct reading {
    int argc;
    char **argv;
    // Index of the argument being read, starting past the program's name; value_of moves it on
    // when a value is taken from the next argument.
    int i = 1;
    // Once set, each later argument is a file name, even one that opens with "-".
    bool options_over = false;
    bool have_input = false;
    std::vector<const option *> given = {}; // value options met, each allowed once
};

// A lone "-" stands for standard input, so it is no option. An empty argument also counts as a
// name, so that take_file_name can refuse it with its own message.
bool is_file_name(const reading &r, const std::string &arg) {
    return r.options_over || arg == "-" || arg.empty() || arg[0] != '-';
}

// The first name goes to s.input and later ones are appended to s.more_inputs, so the order on the
// command line is kept.
bool take_file_name(reading &r, const std::string &arg, settings &s, std::string &error) {
    if (arg.empty()) {
        error = "an empty file name";
        return false;
    }
    // Standard input holds one table.
    const bool again = arg == "-" && (s.input == "-" ||
                                      std::count(s.more_inputs.begin(), s.more_inputs.end(), "-"));
    if (again) {
        error = "standard input (\"-\") is given twice";
        return false;
    }
    (r.have_input ? s.more_inputs.emplace_back() : s.input) = arg;
    r.have_input = true;
    return true;
}

// The value of `o`: what follows its "=" (`inline_value`), else the next
// argument, whatever it looks like; nullptr with `error` set when there is
// none, it is empty, or `o` was given before and is not repeatable.
const char *value_of(reading &r, const option &o, const char *inline_value, std::string &error) {
    // An inline value may be empty without being null: "--share=" leaves v at an empty string, so
    // the next argument is not taken as the value and the test for an empty value refuses it.
    const char *v = inline_value;
    if (!v && r.i + 1 < r.argc)
        v = r.argv[++r.i];
    if (!v) {
        error = std::string(o.name) + " needs a value";
        return nullptr;
    }
    if (!*v) {
        error = std::string(o.name) + " has an empty value";
        return nullptr;
    }
    // Options are compared by the address of their table entry, not by spelling, so an alias and a
    // full name that lead to one entry count as the same option. Options without an argument never
    // come here and may be repeated.
    if (!o.repeatable && std::count(r.given.begin(), r.given.end(), &o)) {
        error = std::string(o.name) + " is given twice";
        return nullptr;
    }
    r.given.push_back(&o);
    return v;
}

// Handles one argument that is not a file name: looks up its entry, gets a value if the entry has
// an argument, and lets the entry's own take function store the result in the settings.
bool take_option(reading &r, const std::string &arg, settings &s, std::string &error) {
    // Only a long option takes its value after "=".
    const size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    const bool has_inline = eq != std::string::npos;
    // Without "=", eq is npos and substr gives the whole argument. For "--line-width=72", eq is
    // 12, the name is "--line-width" and the value starts at 13.
    const option *o = find_option(arg.substr(0, eq));
    // A value attached to an option that takes none is refused too, and the message shows the
    // argument as typed.
    if (!o || (has_inline && !o->argument)) {
        error = "unknown option: " + arg;
        return false;
    }
    // An entry with no take function marks the end of the options and changes no setting.
    if (!o->take) {
        r.options_over = true;
        return true;
    }
    if (!o->argument)
        return o->take(o->name, nullptr, s, error);
    // The inline value points into argv itself, at the current argument; this is worked out before
    // value_of can move r.i.
    const char *v = value_of(r, *o, has_inline ? r.argv[r.i] + eq + 1 : nullptr, error);
    return v && o->take(o->name, v, s, error);
}

// The help columns: names from the third, descriptions from the 21st, no
// line longer than 76.
const size_t help_indent = 20, help_width = 76;

// `text` in words, each line as long as fits, the first after `line`.
void wrap(std::string line, const std::string &text, std::string &out) {
    for (size_t p = text.find_first_not_of(' '); p != std::string::npos;
         p = text.find_first_not_of(' ', p)) {
        // The last word has no space after it: find gives npos, which min turns into the end of
        // the text.
        const size_t end = std::min(text.find(' ', p), text.size());
        const std::string word = text.substr(p, end - p);
        p = end;
        // The first test keeps a word too long for any line from leaving an empty line before it.
        // With 70 characters in the line, a word of 5 still fits (76) and one of 6 starts a new
        // line (77).
        if (line.size() > help_indent && line.size() + 1 + word.size() > help_width) {
            out += line + "\n";
            line.clear();
        }
        // A short head or a fresh line is padded to the description column; after that, words are
        // one space apart.
        if (line.size() < help_indent)
            line.resize(help_indent, ' ');
        else
            line += ' ';
        line += word;
    }
    out += line + "\n";
}

void help_entry(const option &o, std::string &out) {
    std::string head = "  ";
    if (o.alias)
        head += std::string(o.alias) + ", ";
    head += o.name;
    if (o.argument)
        head += std::string(" ") + o.argument;
    // A head of 19 characters still leaves one space before the description. From 20 on it gets a
    // line of its own, and wrap starts from an empty line.
    if (head.size() >= help_indent) {
        out += head + "\n";
        head.clear();
    }
    wrap(head, description(o), out);
}

// This text and the closing one do not pass through wrap, so their line breaks are kept by hand.
const char usage_opening[] =
    "usage: listing-host [options] [FILE.csv...]\n"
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
    "Shares divide by the column's exact total; a zero total shows \"-\".\n";

const char usage_closing[] =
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

} // namespace

// A separator set in the options wins; otherwise the name of the first table alone decides,
// whatever the names in more_inputs.
char table_delimiter(const settings &s) {
    if (s.delimiter)
        return s.delimiter;
    const std::string &in = s.input;
    // The size test also keeps the subtraction from wrapping round on short names. Only the two
    // spellings shown are matched, so "a.Tsv" gets a comma.
    const bool tsv = in.size() > 4 && (in.compare(in.size() - 4, 4, ".tsv") == 0 ||
                                       in.compare(in.size() - 4, 4, ".TSV") == 0);
    return tsv ? '\t' : ',';
}

std::string usage_text() {
    std::string out = usage_opening;
    for (const option_section &section : option_sections()) {
        out += std::string("\n") + section.heading + ":\n";
        for (const option &o : section.options)
            help_entry(o, out);
    }
    return out + usage_closing;
}

// Stops at the first argument refused; what earlier arguments set stays in `s`.
bool parse_arguments(int argc, char **argv, settings &s, std::string &error) {
    reading r{argc, argv};
    for (; r.i < argc; r.i++) {
        const std::string arg = argv[r.i];
        const bool taken =
            is_file_name(r, arg) ? take_file_name(r, arg, s, error) : take_option(r, arg, s, error);
        if (!taken)
            return false;
    }
    return true;
}

} // namespace lh
