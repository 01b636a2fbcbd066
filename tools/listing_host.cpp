// The listing procedure of listing-host: infer each column's type, describe
// the columns to the module, feed it every row, then finish, print and
// release in one call.
#include "listing_host.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "csv.h"
#include "host/decimal.h"
#include "host/reference.h"
#include "host/text.h"

namespace {

// Longest field the host takes; a longer one is bad input.
constexpr size_t longest_field = 4096;

bool parse_int64(const std::string &t, int64_t &v) {
    const char *b = t.data(), *e = b + t.size();
    if (b != e && *b == '+')
        b++;
    if (b == e || (*b == '-' && b + 1 == e))
        return false;
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

bool all_digits(const char *b, const char *e) {
    for (const char *p = b; p != e; p++)
        if (*p < '0' || *p > '9')
            return false;
    return b != e;
}

// A column's type, narrowed as its values are seen: i (32 bits), L (64
// bits), f (a double), c (text). Every number is read as an exact decimal
// first, so the column knows the most places and digits any value has.
struct column_info {
    std::string name;
    char type = 'i';
    char format = 'i'; // how the listing shows it: i, f (fixed places), e (scientific), c
    size_t longest = 0;
    int64_t places = 0;     // most decimal places of a value, trailing zeros counted
    int64_t figures = 1;    // most significant digits of a value, trailing zeros counted
    int64_t int_digits = 1; // most digits ahead of the point in fixed form
    bool exponent = false;
    bool any = false;
};

void widen(column_info &col, std::string_view field) {
    col.longest = std::max(col.longest, field.size());
    if (field.empty())
        return;
    col.any = true;
    if (col.type == 'c')
        return;
    host::number_shape d;
    if (!host::read_shape(field.data(), field.data() + field.size(), d) || d.leading_zero) {
        col.type = 'c';
        return;
    }
    col.places = std::max(col.places, d.places);
    col.figures = std::max(col.figures, d.figures);
    col.int_digits = std::max(col.int_digits, d.magnitude + 1);
    col.exponent |= d.exponent_form;
    if (d.integer_form && (col.type == 'i' || col.type == 'L') && d.fits_int64) {
        if (!d.fits_int32)
            col.type = 'L';
        return;
    }
    col.type = 'f';
}

// Fixed places, unless exponents make that wider than this.
constexpr int64_t widest_fixed = 40;
// A double is within 2^-53 of the value it was read from, so a value with at
// most this many digits, from the first one to the last place shown, prints
// back as itself.
constexpr int64_t safe_digits = 15;

// How each numeric column prints; true when some must be checked value by
// value, as a double may not hold them closely enough.
bool choose_formats(std::vector<column_info> &cols) {
    bool check = false;
    for (column_info &c : cols) {
        c.format = c.type == 'f' ? 'f' : c.type == 'L' ? 'i' : c.type;
        if (c.type != 'f')
            continue;
        if (c.exponent && c.int_digits + c.places > widest_fixed)
            c.format = 'e';
        check |= c.format == 'e' || c.int_digits + c.places > safe_digits;
    }
    return check;
}

int shown_decimals(const column_info &c) {
    return c.format == 'f' ? (int)c.places : c.format == 'e' ? (int)c.figures - 1 : 0;
}

// A value that would not print as itself turns its column to text.
void check_values(const char *packed, long rows, std::vector<column_info> &cols) {
    packed_fields in(packed);
    size_t size;
    for (size_t j = 0; j < cols.size(); j++)
        in.next(size);
    for (long r = 0; r < rows; r++)
        for (column_info &c : cols) {
            const char *f = in.next(size);
            if (c.type != 'f' || size == 0 ||
                (c.format == 'f' && c.int_digits + c.places <= safe_digits))
                continue;
            double x;
            host::decimal written, shown;
            if (!host::read_double(f, f + size, x) || !host::read_decimal(f, f + size, written) ||
                !host::read_decimal(host::real_text(x, c.format, shown_decimals(c)), shown) ||
                !host::same_value(written, shown))
                c.type = c.format = 'c';
        }
}

std::string quote_name(const std::string &name) {
    return "'" + name + "'";
}

struct table_shape {
    std::vector<column_info> cols;
    long rows = 0;
    size_t packed = 0; // bytes of the fields, read in place
};

// The one reading of the table: check its form and infer the column types.
// It leaves `text` as its fields back to back (csv_reader).
bool survey(std::string &text, table_shape &t, std::string &error) {
    csv_reader in(text);
    std::vector<std::string_view> fields;
    if (!in.next(fields, error)) {
        if (error.empty())
            error = "the table is empty: no header line";
        return false;
    }
    for (std::string_view field : fields) {
        // A heading is a field like any other, and is shown on every page.
        if (field.size() > longest_field) {
            error = "line " + std::to_string(in.line()) + ": the name of column " +
                    std::to_string(t.cols.size() + 1) + " is longer than " +
                    std::to_string(longest_field) + " bytes";
            return false;
        }
        std::string name(field);
        for (char &ch : name)
            if (ch == '\n')
                ch = ' ';
        t.cols.push_back(column_info{name});
    }
    while (in.next(fields, error)) {
        if (fields.size() != t.cols.size()) {
            error = "line " + std::to_string(in.line()) + ": " + std::to_string(fields.size()) +
                    " fields, but the header has " + std::to_string(t.cols.size());
            return false;
        }
        for (size_t j = 0; j < fields.size(); j++) {
            if (fields[j].size() > longest_field) {
                error = "line " + std::to_string(in.line()) + ": the value in column " +
                        quote_name(t.cols[j].name) + " is longer than " +
                        std::to_string(longest_field) + " bytes";
                return false;
            }
            widen(t.cols[j], fields[j]);
        }
        t.rows++;
    }
    if (!error.empty())
        return false;
    if (t.rows == 0) {
        error = "the table is empty: a header line but no rows";
        return false;
    }
    t.packed = in.packed_size();
    for (column_info &c : t.cols)
        if (!c.any)
            c.type = 'c';
    if (choose_formats(t.cols))
        check_values(text.data(), t.rows, t.cols);
    return true;
}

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

int find_column(const table_shape &t, const std::string &wanted) {
    for (size_t j = 0; j < t.cols.size(); j++)
        if (t.cols[j].name == wanted)
            return (int)j;
    int64_t n;
    if (all_digits(wanted.data(), wanted.data() + wanted.size()) && parse_int64(wanted, n) &&
        n >= 1 && n <= (int64_t)t.cols.size())
        return (int)n - 1;
    return -1;
}

std::string status_text(uint8_t status) {
    char buf[8];
    snprintf(buf, sizeof buf, "0x%02x", status);
    return buf;
}

} // namespace

const char *usage_text() {
    return "usage: listing-host [options] [FILE.csv]\n"
           "\n"
           "Prints a CSV table (a header line, then rows) as a paged listing through\n"
           "the lumzprls module. Without FILE, or with \"-\", the table is read from\n"
           "standard input. Column types are inferred: whole numbers (\"i\", or \"L\"\n"
           "beyond 32 bits), other numbers (\"f\") and text (\"c\"). An empty field is\n"
           "a missing value and shows as \"-\". The first column is the row's key and\n"
           "opens every panel.\n"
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
           "  --help            print this text\n"
           "  --                every argument after it is a file name\n"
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
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (options_over || arg == "-" || arg.empty() || arg[0] != '-') {
            if (arg.empty()) {
                error = "an empty file name";
                return false;
            }
            if (have_input) {
                error = "more than one table given: " + s.input + " and " + arg;
                return false;
            }
            s.input = arg;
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
            return true;
        };
        const char *v = nullptr;
        auto takes_value = [&](const std::string &name) {
            return name == "--page-lines" || name == "--line-width" || name == "--options" ||
                   name == "--share" || name == "--image" || name == "--output";
        };
        if (has_inline && !takes_value(arg)) {
            error = "unknown option: " + std::string(argv[i]);
            return false;
        }
        if (arg == "--help" || arg == "-h") {
            s.help = true;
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
            s.options = v;
            s.has_options = true;
        } else if (arg == "--share") {
            s.share = v;
        } else if (arg == "--image") {
            s.image = v;
        } else {
            s.output = v;
        }
    }
    return true;
}

namespace {

// A module image is a path like any file argument: a bare name is in the
// current folder, never looked up on the system's library path.
std::string image_path(const std::string &name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos)
        return name;
    return "./" + name;
}

// The module has returned: an exception kept while it ran goes on now.
void take_pending(host::process &host) {
    if (std::exception_ptr e = host.pending_exception) {
        host.pending_exception = nullptr;
        std::rethrow_exception(e);
    }
}

// A whole number of an i or L column: the survey saw that it fits. Nine
// digits at most in 32 bits, which 64-bit arithmetic on i386 is not.
int64_t whole_number(const char *p, size_t size) {
    const bool negative = *p == '-';
    const size_t sign = *p == '-' || *p == '+';
    p += sign;
    uint64_t v;
    if (size - sign <= 9) {
        uint32_t w = 0;
        for (; *p; p++)
            w = w * 10 + (uint32_t)(*p - '0');
        v = w;
    } else {
        v = 0;
        for (; *p; p++)
            v = v * 10 + (uint64_t)(*p - '0');
    }
    return negative ? (int64_t)(0 - v) : (int64_t)v;
}

int list_table(const settings &s, std::string text, const listing_sink &out, std::string &error,
               const std::function<void(host::process &)> &adjust) {
    table_shape t;
    if (!survey(text, t, error))
        return exit_bad_input;
    int share_of = -1;
    if (!s.share.empty()) {
        share_of = find_column(t, s.share);
        if (share_of < 0) {
            error = "--share: no column " + quote_name(s.share);
            return exit_bad_input;
        }
        if (t.cols[share_of].type == 'c') {
            error = "--share: column " + quote_name(t.cols[share_of].name) + " is not numeric";
            return exit_bad_input;
        }
    }

    const int n = (int)t.cols.size() + (share_of >= 0 ? 1 : 0);
    host::process host;
    host.recording = false; // a big table would fill the log; the trace sees every call
    if (s.trace)
        host.trace = [](const host::call &c) {
            std::string line = host::trace_line(c) + "\n";
            fputs(line.c_str(), stderr);
        };
    std::unique_ptr<host::image> image;
    try {
        image = std::make_unique<host::image>(host, image_path(s.image));
    } catch (const std::runtime_error &e) {
        error = std::string("cannot load the module: ") + e.what();
        return exit_bad_input;
    }
    take_pending(host);
    if (!image->vector) {
        error = "cannot load the module: " +
                (s.image.empty() ? image->default_path() : image_path(s.image)) +
                " is not a lumzprls image: its init routine registered no entries";
        return exit_bad_input;
    }

    host::listing l(n, s.page_lines);
    l.ctx.single_pass = s.single_pass ? 1 : 0;
#ifndef __SANITIZE_ADDRESS__
    // Two blocks a row: from chunks, not an allocation each. The sanitizer
    // build keeps one allocation a block, so it still sees each one's bounds.
    l.pool.use_arena(true);
#endif
    std::vector<host::column> columns(n + 1);
    // Numbers are put in these for the module to read; text cells point
    // into the table itself.
    std::vector<uint64_t> numbers(n + 1);
    size_t wide = 0; // values the store keeps in 64 bits
    for (int v = 1; v <= n; v++) {
        const bool share = v > (int)t.cols.size();
        const column_info &c = t.cols[share ? share_of : v - 1];
        variable_descriptor &d = l.var(v);
        host::column &shown = columns[v];
        shown.heading = share ? "share of " + c.name : c.name;
        // The share column holds the same numbers until they become shares,
        // so its total is theirs, exactly.
        d.type_code = (uint8_t)c.type;
        shown.format = c.format;
        shown.decimals = shown_decimals(c);
        d.length = d.type_code == 'c' ? (uint32_t)std::max<size_t>(c.longest, 1) : 8;
        d.data_ref = &numbers[v];
        d.capture_direct = 1;
        if (c.type == 'f' || c.type == 'L' || share)
            wide += (size_t)t.rows;
        if (share) {
            // Known only once every row is in: deferred, and used, so the
            // module replays it before the second layout.
            d.deferral = -1;
            d.deferred_uses = 1;
        }
    }
    host::reference_host ref(host, l, columns);
    ref.sink = out;
    ref.reserve((size_t)t.rows * (size_t)n + 1, wide);
    ref.lend(text.data(), t.packed);
    ref.line_width = s.line_width;
    ref.title = s.input.empty() || s.input == "-" ? "(stdin)"
                                                  : s.input.substr(s.input.find_last_of("/\\") + 1);
    if (adjust)
        adjust(host);

    // One capture per row from the fields the survey packed, each value
    // where its descriptor points. An empty field keeps the store's missing
    // value (access 3: the module takes the handle as it stands).
    packed_fields in(text.data());
    std::vector<std::string_view> row(t.cols.size());
    size_t size;
    for (size_t j = 0; j < t.cols.size(); j++)
        in.next(size);
    for (int32_t tag = 1; tag <= t.rows; tag++) {
        for (std::string_view &f : row) {
            const char *p = in.next(size);
            f = std::string_view(p, size);
        }
        for (int v = 1; v <= n; v++) {
            const bool share = v > (int)t.cols.size();
            const std::string_view f = row[share ? share_of : v - 1];
            variable_descriptor &d = l.var(v);
            if (f.empty()) {
                d.access = access_held;
                d.value_handle = ref.missing_handle;
                continue;
            }
            d.access = access_direct;
            if (d.type_code == 'c') {
                d.data_ref = f.data(); // NUL-terminated in the table
            } else if (d.type_code == 'i') {
                const int32_t i = (int32_t)whole_number(f.data(), f.size());
                memcpy(&numbers[v], &i, 4);
            } else if (d.type_code == 'L') {
                const int64_t i = whole_number(f.data(), f.size());
                memcpy(&numbers[v], &i, 8);
            } else {
                double x;
                host::read_double(f.data(), f.data() + f.size(), x);
                memcpy(&numbers[v], &x, 8);
            }
        }
        const int32_t captured = image->zprls(&l.ctx, tag);
        take_pending(host);
        if (captured != 0) {
            error = "the module failed to capture row " + std::to_string(tag) + " (status byte " +
                    status_text(l.ctx.status) + ")";
            image->zprlsf(&l.ctx);
            if (l.pool.exhausted) // a block for the row found no memory
                throw std::bad_alloc();
            return exit_module_failed;
        }
    }

    const int32_t result = image->zprlsep(&l.ctx, s.has_options ? s.options.c_str() : nullptr);
    take_pending(host);
    for (const std::string &m : ref.messages)
        fprintf(stderr, "listing-host: module message: %s\n", host::visible(m).c_str());
    if (!ref.sink_error.empty()) {
        error = ref.sink_error;
        return exit_bad_input;
    }
    if (result < 0) {
        error = "the module reported the listing as failed (result " + std::to_string(result) +
                ", status byte " + status_text(l.ctx.status) + ")";
        return exit_module_failed;
    }
    return exit_ok;
}

} // namespace

int run_listing(const settings &s, std::string text, const listing_sink &out, std::string &error,
                const std::function<void(host::process &)> &adjust) {
    try {
        return list_table(s, std::move(text), out, error, adjust);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    error = "out of memory";
    return exit_module_failed;
}

int run_listing(const settings &s, std::string text, std::string &listing, std::string &error,
                const std::function<void(host::process &)> &adjust) {
    listing.clear();
    auto keep = [&listing](const char *p, size_t n, std::string &) {
        listing.append(p, n);
        return true;
    };
    const int status = run_listing(s, std::move(text), keep, error, adjust);
    if (status != exit_ok)
        std::string().swap(listing);
    return status;
}
