// The survey of a table: one reading that checks its form, infers each
// column's type and format, and, where a double may not hold a value
// closely enough, checks that every value prints back as itself.
#include "survey.h"

#include <charconv>

#include "csv.h"
#include "decimal.h"
#include "number_text.h"

namespace lh {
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

void widen(column &col, std::string_view field) {
    col.longest = std::max(col.longest, field.size());
    if (field.empty())
        return;
    col.any = true;
    if (col.type == 'c')
        return;
    number_shape d;
    if (!read_shape(field.data(), field.data() + field.size(), d) || d.leading_zero) {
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
bool choose_formats(std::vector<column> &cols) {
    bool check = false;
    for (column &c : cols) {
        c.format = c.type == 'f' ? 'f' : c.type == 'L' ? 'i' : c.type;
        if (c.type != 'f')
            continue;
        if (c.exponent && c.int_digits + c.places > widest_fixed)
            c.format = 'e';
        check |= c.format == 'e' || c.int_digits + c.places > safe_digits;
    }
    return check;
}

int shown_decimals(const column &c) {
    return c.format == 'f' ? (int)c.places : c.format == 'e' ? (int)c.figures - 1 : 0;
}

// A value that would not print as itself turns its column to text.
void check_values(const char *packed, bool header, long rows, std::vector<column> &cols) {
    packed_fields in(packed);
    size_t size;
    for (size_t j = 0; header && j < cols.size(); j++)
        in.next(size);
    for (long r = 0; r < rows; r++)
        for (column &c : cols) {
            const char *f = in.next(size);
            if (c.type != 'f' || size == 0 ||
                (c.format == 'f' && c.int_digits + c.places <= safe_digits))
                continue;
            double x;
            decimal written, shown;
            if (!read_double(f, f + size, x) || !read_decimal(f, f + size, written) ||
                !read_decimal(real_text(x, c.format, shown_decimals(c)), shown) ||
                !same_value(written, shown)) {
                c.type = c.format = 'c';
                c.inexact = true;
            }
        }
}

// The fields of a row, checked and seen by their columns.
bool take_row(const csv_reader &in, const std::vector<std::string_view> &fields, table_shape &t,
              std::string &error) {
    if (fields.size() != t.cols.size()) {
        error = "line " + std::to_string(in.line()) + ": " + std::to_string(fields.size()) +
                " fields, but " + (t.header ? "the header has " : "the first line has ") +
                std::to_string(t.cols.size());
        return false;
    }
    for (size_t j = 0; j < fields.size(); j++) {
        if (fields[j].size() > longest_field) {
            error = "line " + std::to_string(in.line()) + ": the value in column " +
                    quoted_name(t.cols[j].name) + " is longer than " +
                    std::to_string(longest_field) + " bytes";
            return false;
        }
        widen(t.cols[j], fields[j]);
    }
    t.rows++;
    return true;
}

} // namespace

bool survey(std::string &text, table_shape &t, std::string &error, const table_form &form) {
    csv_reader in(text, form.delimiter);
    std::vector<std::string_view> fields;
    t.header = form.header;
    if (!in.next(fields, error)) {
        if (error.empty())
            error =
                form.header ? "the table is empty: no header line" : "the table is empty: no rows";
        return false;
    }
    if (!form.header) {
        for (size_t j = 0; j < fields.size(); j++)
            t.cols.push_back(column{std::to_string(j + 1)});
        if (!take_row(in, fields, t, error))
            return false;
        fields.clear(); // a row, not headings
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
        t.cols.push_back(column{name});
    }
    while (in.next(fields, error))
        if (!take_row(in, fields, t, error))
            return false;
    if (!error.empty())
        return false;
    if (t.rows == 0) {
        error = "the table is empty: a header line but no rows";
        return false;
    }
    t.packed = in.packed_size();
    for (column &c : t.cols)
        if (!c.any)
            c.type = 'c';
    if (choose_formats(t.cols))
        check_values(text.data(), t.header, t.rows, t.cols);
    for (column &c : t.cols)
        c.decimals = shown_decimals(c);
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

} // namespace lh
