// The survey of a table: one reading that checks its form, infers each
// column's type and format, and, where a double may not hold a value
// closely enough, checks that every value prints back as itself.
#include "survey/survey.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "reading/csv.h"
#include "rendering/number_text.h"
#include "survey/decimal.h"

namespace lh {
namespace {

// Longest heading: it is printed on every page.
constexpr size_t longest_heading = 4096;

bool digit_at(const char *p) {
    return (unsigned char)(*p - '0') < 10;
}

// The most places, figures and digits ahead of the point that a column's
// usual numbers have had, kept in 32 bits while the rows are read and put
// into the column after: the column's own are 64 bits, whose comparisons
// cost twice as much on these builds.
struct number_extent {
    int32_t places = 0, figures = 1, int_digits = 1;
    int32_t fewest_places = INT32_MAX;
    bool unshown = false; // a number not written as its cell would show it
};

// The usual numbers (7, -12, 4111.98, 0.146) straight into the column's
// extent in 32-bit steps, as read_shape would have them; false leaves the
// field to it (exponents, long texts, whole numbers that may not fit 32
// bits). Any digit run stops at the byte after the field: its NUL, or the
// separator, quote or line end the reader has yet to make one.
// widen_plain's whole number of `digits` digits after any sign: none of
// the counts past the point to take.
__attribute__((always_inline)) inline bool widen_whole(column &col, number_extent &x, const char *f,
                                                       int32_t digits) {
    const char lead = f[*f == '-' || *f == '+'];
    if (digits == 0 || digits > 9 || (digits > 1 && lead == '0'))
        return false;
    const bool zero = lead == '0'; // a single 0
    const int32_t figures = zero ? 1 : digits;
    x.figures = std::max(x.figures, figures);
    x.int_digits = std::max(x.int_digits, figures);
    x.fewest_places = 0;
    x.unshown |= *f == '+' || (zero && *f == '-');
    if (col.type != 'i' && col.type != 'L')
        col.type = 'f';
    return true;
}

__attribute__((always_inline)) inline bool widen_plain(column &col, number_extent &x, const char *f,
                                                       size_t size) {
    const char *digits = f + (*f == '-' || *f == '+');
    const char *p = digits;
    while (digit_at(p))
        p++;
    const int32_t int_len = (int32_t)(p - digits);
    if (p == f + size) // most often a whole number, whose places are none
        return widen_whole(col, x, f, int_len);
    const bool point = *p == '.';
    const char *fraction = p + point;
    if (point)
        for (p++; digit_at(p);)
            p++;
    const int32_t places = (int32_t)(p - fraction);
    if (p != f + size || size > 40 || int_len + places == 0 || (!point && int_len > 9))
        return false;
    if (int_len > 1 && *digits == '0') // 01234 is a code, not a number: field_shape says so
        return false;
    // The first significant digit, counted over both sides of the point.
    int32_t first = 0;
    if (int_len == 0 || *digits == '0') {
        const char *z = fraction;
        while (*z == '0')
            z++;
        first = int_len + (int32_t)(z - fraction);
    }
    const bool zero = first >= int_len + places;
    const int32_t figures = zero ? 1 : int_len + places - first;
    const int32_t int_digits = zero ? 1 : int_len - first;
    x.places = std::max(x.places, places);
    x.figures = std::max(x.figures, figures);
    x.int_digits = std::max(x.int_digits, int_digits);
    x.fewest_places = std::min(x.fewest_places, places);
    // "+5", ".5", "5." and "-0" show otherwise.
    x.unshown |= *f == '+' || int_len == 0 || (point && places == 0) || (zero && *f == '-');
    if (point || (col.type != 'i' && col.type != 'L'))
        col.type = 'f';
    return true;
}

void take_extents(std::vector<column> &cols, const std::vector<number_extent> &extents) {
    for (size_t j = 0; j < cols.size() && j < extents.size(); j++) {
        column &c = cols[j];
        c.places = std::max<int64_t>(c.places, extents[j].places);
        c.figures = std::max<int64_t>(c.figures, extents[j].figures);
        c.int_digits = std::max<int64_t>(c.int_digits, extents[j].int_digits);
        c.fewest_places = std::min<int64_t>(c.fewest_places, extents[j].fewest_places);
        c.unshown |= extents[j].unshown;
    }
}

// A field of a column not yet text; the field that makes the column text
// sets `made_text`.
__attribute__((always_inline)) inline void widen_number(column &col, number_extent &x,
                                                        std::string_view field, bool &made_text) {
    if (widen_plain(col, x, field.data(), field.size()))
        return;
    number_shape d;
    x.unshown = true; // an exponent, or a number past 32 bits: not measured here
    if (!field_shape(field.data(), field.size(), d) || d.leading_zero) {
        col.type = 'c';
        made_text = true;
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

// Inlined: a text column's field costs a test or two.
__attribute__((always_inline)) inline void widen(column &col, number_extent &x,
                                                 std::string_view field, bool &made_text) {
    col.longest = std::max(col.longest, field.size());
    if (field.empty())
        return;
    col.any = true;
    if (col.type != 'c')
        widen_number(col, x, field, made_text);
}

// A record that began on `line` made columns text: each keeps the field
// that did and where it lies, a line further on for each line break quoted
// before it. Only widen turns a column text while the rows are read.
__attribute__((noinline, cold)) void note_texts(std::vector<column> &cols,
                                                const std::vector<std::string_view> &fields,
                                                long line, const line_map &lines) {
    for (size_t j = 0; j < fields.size(); j++) {
        column &c = cols[j];
        if (c.type == 'c' && c.text_line == 0) {
            c.text_line = lines(line);
            c.text_value = std::string(fields[j]);
        }
        line += (long)std::count(fields[j].begin(), fields[j].end(), '\n');
    }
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

// The places a column shows, and whether each of its numbers is written
// just as it shows.
void settle(column &c) {
    c.decimals = shown_decimals(c);
    c.as_shown = c.any && !c.unshown && c.fewest_places == c.places &&
                 (c.format == 'f' || (c.format == 'i' && c.places == 0));
}

// A value that would not print as itself turns its column to text, which
// is still a column of numbers.
void check_values(const char *packed, const table_shape &t, std::vector<column> &cols) {
    packed_rows in(packed, t);
    std::vector<std::string_view> row;
    for (long r = 0; r < t.rows; r++) {
        in.next(row);
        for (size_t j = 0; j < cols.size(); j++) {
            column &c = cols[j];
            const char *f = row[j].data();
            const size_t size = row[j].size();
            if (c.type != 'f' || size == 0 ||
                (c.format == 'f' && c.int_digits + c.places <= safe_digits))
                continue;
            double x;
            decimal written, shown;
            if (!read_double(f, f + size, x) || !read_decimal(f, f + size, written) ||
                !read_decimal(real_text(x, c.format, shown_decimals(c)), shown) ||
                !same_value(written, shown)) {
                c.number_format = c.format;
                c.type = c.format = 'c';
                c.as_written = true;
            }
        }
    }
}

std::string line_text(long line) {
    return "line " + std::to_string(line) + ": ";
}

// The header's fields become the columns, their line breaks spaces.
bool read_header(const std::vector<std::string_view> &fields, long line, table_shape &t,
                 std::string &error) {
    for (std::string_view field : fields) {
        // A heading is a field like any other, and is shown on every page.
        if (field.size() > longest_heading) {
            error = line_text(line) + "the name of column " + std::to_string(t.cols.size() + 1) +
                    " is longer than " + std::to_string(longest_heading) + " bytes";
            return false;
        }
        std::string name(field);
        for (char &ch : name)
            if (ch == '\n')
                ch = ' ';
        t.cols.push_back(column{name});
    }
    t.header_fields = fields.size();
    return true;
}

// A row's field count against the header: a short row is padded when the
// rules allow it; a header one field shorter than the first row, under pad,
// names a first column of row names, but only if every row has them. A row
// without them shows the guess wrong, and the first row too long.
bool check_count(size_t got, long line, const read_rules &rules, table_shape &t, std::string &error,
                 const line_map &lines) {
    // Without a header the first line sets the count.
    const size_t header = t.header ? t.header_fields : t.cols.size();
    if (rules.pad && t.rows == 0 && got == header + 1) {
        t.cols.insert(t.cols.begin(), column{""});
        t.names_line = line;
        return true;
    }
    const size_t want = t.cols.size();
    if (got == want)
        return true;
    if (want != header) {
        error = line_text(lines(t.names_line)) + count_of(want, "field") + ", but the header has " +
                std::to_string(header) + " (with row names every row has " + std::to_string(want) +
                ", but line " + std::to_string(lines(line)) + " has " + std::to_string(got) + ")";
        return false;
    }
    if (got < want && rules.pad) {
        t.short_rows.emplace_back(t.rows, got);
        return true;
    }
    error = line_text(lines(line)) + count_of(got, "field") + ", but " +
            (t.header ? "the header has " : "the first line has ") + std::to_string(want);
    return false;
}

// "line 3, column 2: ..." from the reader, of the text's lines: the table's.
void map_line(std::string &error, const line_map &lines) {
    if (lines.offset == 0 || error.compare(0, 5, "line ") != 0)
        return;
    size_t end = 5;
    long line = 0;
    for (; end < error.size() && error[end] >= '0' && error[end] <= '9'; end++)
        line = line * 10 + (error[end] - '0');
    error.replace(5, end - 5, std::to_string(lines(line)));
}

// A field equal to a missing word: its bytes become filler, and the field
// the empty one at its end.
void blank_if_missing(std::string_view &f, const read_rules &rules) {
    for (const std::string &word : rules.missing)
        if (f == word) {
            char *p = const_cast<char *>(f.data());
            memset(p, csv_reader::filler, f.size());
            f = std::string_view(p + f.size(), 0);
            return;
        }
}

} // namespace

void blank_missing(std::vector<std::string_view> &fields, const read_rules &rules) {
    for (std::string_view &f : fields)
        blank_if_missing(f, rules);
}

namespace {

// A piece's type as its values left it, before its own formats were
// chosen: an empty column was never narrowed, and a column turned to text
// by the check was a column of numbers.
char values_type(const column &c) {
    return c.as_written ? 'f' : !c.any ? 'i' : c.type;
}

// Types only narrow, in this order.
int narrowness(char type) {
    return type == 'i' ? 0 : type == 'L' ? 1 : type == 'f' ? 2 : 3;
}

} // namespace

void merge_columns(std::vector<column> &into, const std::vector<column> &piece) {
    if (into.empty()) {
        into = piece;
        for (column &c : into) {
            c.type = values_type(c);
            c.as_written = false;
        }
        return;
    }
    for (size_t j = 0; j < into.size() && j < piece.size(); j++) {
        column &c = into[j];
        const column &p = piece[j];
        // Once a column is text, the survey reads no more numbers in it;
        // a piece read up to its own first text, as the whole would.
        const bool counted = c.type != 'c';
        const char type = values_type(p);
        if (narrowness(type) > narrowness(c.type))
            c.type = type;
        c.longest = std::max(c.longest, p.longest);
        c.any |= p.any;
        if (c.text_line == 0 && p.text_line != 0) { // the earliest piece's
            c.text_line = p.text_line;
            c.text_value = p.text_value;
        }
        if (counted && p.any) {
            c.places = std::max(c.places, p.places);
            c.figures = std::max(c.figures, p.figures);
            c.int_digits = std::max(c.int_digits, p.int_digits);
            c.exponent |= p.exponent;
            c.fewest_places = std::min(c.fewest_places, p.fewest_places);
            c.unshown |= p.unshown;
        }
    }
}

bool choose_merged_formats(std::vector<column> &cols) {
    for (column &c : cols)
        if (!c.any)
            c.type = 'c';
    return choose_formats(cols);
}

void check_piece(const char *packed, const table_shape &piece, std::vector<column> &cols) {
    check_values(packed, piece, cols);
}

void settle_merged(std::vector<column> &cols) {
    for (column &c : cols)
        settle(c);
}

std::string count_of(size_t n, const char *thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

packed_rows::packed_rows(const char *text, const table_shape &t)
    : end_(text + t.packed), in_(text, end_), t_(t) {
    size_t size;
    for (size_t j = 0; j < t.header_fields; j++)
        in_.next(size);
}

// The next row's fields in the text: a padded row has fewer.
inline size_t packed_rows::fields_ahead() {
    size_t have = t_.cols.size();
    if (short_ < t_.short_rows.size() && t_.short_rows[short_].first == row_)
        have = t_.short_rows[short_++].second;
    row_++;
    return have;
}

LH_BLOCKS void packed_rows::next(std::vector<std::string_view> &row) {
    const size_t have = fields_ahead();
    row.resize(t_.cols.size());
    in_.next_fields(row.data(), have);
    for (size_t j = have; j < row.size(); j++)
        row[j] = std::string_view();
}

const char *packed_rows::start_row(size_t &have) {
    have = fields_ahead();
    return in_.where();
}

namespace {

std::string visible_byte(char c) {
    return c == '\t' ? "the tab" : "'" + std::string(1, c) + "'";
}

// A byte the option names that the table's separator, or another option,
// already claims.
bool clash(const char *option, char byte, char other, const char *what, std::string &error) {
    if (!byte || byte != other)
        return true;
    error = std::string(option) + ": " + visible_byte(byte) + " is already " + what;
    return false;
}

std::string empty_table(const table_form &form, const csv_reader &in) {
    const std::string none = form.header ? "no header line" : "no rows";
    if (form.skip == 0)
        return "the table is empty: " + none;
    if (in.lines_skipped() < form.skip)
        return "the table is empty: it has " + count_of(in.lines_skipped(), "line") +
               ", and --skip passes over " + std::to_string(form.skip);
    return "the table is empty: " + none + " after the " + count_of(form.skip, "line") +
           " --skip passes over";
}

} // namespace

bool reading_dialect(const table_form &form, const read_rules &rules, csv_dialect &d,
                     std::string &error) {
    if (!clash("--comment", form.comment, form.delimiter, "the separator", error) ||
        !clash("--escape", form.escape, form.delimiter, "the separator", error) ||
        !clash("--escape", form.escape, form.comment, "the comment byte", error))
        return false;
    // Under trim a space or tab around a field is no part of it: it cannot
    // be the byte that makes the next one part of it.
    if (form.trim && (form.escape == ' ' || form.escape == '\t')) {
        error = "--escape: " + visible_byte(form.escape) + " is trimmed away under --trim";
        return false;
    }
    d = csv_dialect();
    d.delimiter = form.delimiter;
    d.skip = form.skip;
    d.comment = form.comment;
    d.escape = form.escape;
    d.trim = form.trim;
    d.blank_lines_skipped = rules.pad;
    return true;
}

namespace {

// The columns' numbers, as the rows are read, in 32-bit steps.
struct row_survey {
    std::vector<number_extent> extents;
    std::vector<std::string_view> fields;
};

// A record read into `fields` is a row: its fields widen their columns.
bool take_row(row_survey &s, long line, table_shape &t, const read_rules &rules, std::string &error,
              const line_map &lines) {
    std::vector<std::string_view> &fields = s.fields;
    if (!check_count(fields.size(), line, rules, t, error, lines))
        return false;
    if (!rules.missing.empty())
        blank_missing(fields, rules);
    bool made_text = false;
    if (s.extents.size() != t.cols.size()) // the first row may bring a column
        s.extents.resize(t.cols.size());
    // Held in locals: a column's type is a char, whose stores could
    // alias the vectors' own pointers.
    column *const cols = t.cols.data();
    number_extent *const x = s.extents.data();
    const std::string_view *const row = fields.data();
    for (size_t j = 0, count = fields.size(); j < count; j++)
        widen(cols[j], x[j], row[j], made_text);
    if (made_text)
        note_texts(t.cols, fields, line, lines);
    t.rows++;
    return true;
}

// The rows after the first record, each read into the vector and then
// surveyed: the way of every dialect.
bool record_rows(csv_reader &in, row_survey &s, table_shape &t, const read_rules &rules,
                 std::string &error, const line_map &lines) {
    while (in.next(s.fields, error))
        if (!take_row(s, in.line(), t, rules, error, lines))
            return false;
    return true;
}

// Takes each field of a row from the reader as it is found and widens its
// column there and then. A field past the columns is only counted: the row
// is refused. `Missing`: the rules name missing words.
template <bool Missing> class typed_fields {
  public:
    typed_fields(column *cols, number_extent *x, size_t count, const read_rules &rules)
        : cols_(cols), x_(x), count_(count), rules_(rules) {}
    void start_row() {
        j_ = 0;
        made_text_ = false;
    }
    __attribute__((always_inline)) void put(const char *f, size_t size) {
        std::string_view field(f, size);
        const size_t j = j_++;
        if (j < count_) {
            if (Missing)
                blank_if_missing(field, rules_);
            widen(cols_[j], x_[j], field, made_text_);
        }
    }
    size_t count() const { return j_; }
    bool made_text() const { return made_text_; }

  private:
    column *const cols_;
    number_extent *const x_;
    const size_t count_;
    const read_rules &rules_;
    size_t j_ = 0;
    bool made_text_ = false;
};

// A row typed as it was read made columns text: its fields again, from
// where they lie after the fields before it.
__attribute__((noinline, cold)) void note_row_texts(const char *from, size_t count, row_survey &s,
                                                    table_shape &t, long line,
                                                    const line_map &lines) {
    packed_fields again(from);
    s.fields.resize(count);
    for (std::string_view &f : s.fields) {
        size_t size;
        const char *p = again.next(size);
        f = std::string_view(p, size);
    }
    note_texts(t.cols, s.fields, line, lines);
}

// The rows after the first record, each field typed where the reader finds
// it: the quick path's, and only when no row brings or lacks a column.
template <bool Missing>
LH_BLOCKS bool typed_rows(csv_reader &in, row_survey &s, table_shape &t, const read_rules &rules,
                          std::string &error, const line_map &lines) {
    s.extents.resize(t.cols.size());
    typed_fields<Missing> out(t.cols.data(), s.extents.data(), t.cols.size(), rules);
    for (;;) {
        const size_t from = in.packed_size();
        out.start_row();
        if (!in.next_to(out, error))
            return true;
        if (!check_count(out.count(), in.line(), rules, t, error, lines))
            return false;
        if (out.made_text())
            note_row_texts(in.data() + from, out.count(), s, t, in.line(), lines);
        t.rows++;
    }
}

// Once every row is read: the columns' types, formats and places.
void finish_columns(const std::string &text, table_shape &t) {
    for (column &c : t.cols)
        if (!c.any)
            c.type = 'c';
    if (choose_formats(t.cols))
        check_values(text.data(), t, t.cols);
    for (column &c : t.cols)
        settle(c);
}

// The survey in the dialect its form asks for; `typed` lets the quick
// path type each field as it is read.
bool survey_in(std::string &text, table_shape &t, const read_rules &rules, std::string &error,
               const table_form &form, const line_map &lines, const csv_dialect &dialect,
               bool typed) {
    csv_reader in(text, dialect, rules.longest_field);
    row_survey s;
    t.header = form.header;
    if (!in.next(s.fields, error)) {
        map_line(error, lines);
        if (error.empty())
            error = empty_table(form, in);
        return false;
    }
    if (form.header) {
        if (!read_header(s.fields, lines(in.line()), t, error))
            return false;
    } else { // the first line is already a row, under the headings 1, 2, ...
        for (size_t j = 0; j < s.fields.size(); j++)
            t.cols.push_back(column{std::to_string(j + 1)});
        if (!take_row(s, in.line(), t, rules, error, lines))
            return false;
    }
    // Under pad the first row may bring a column, and a row may lack some.
    const bool fused = typed && in.on_quick_path() && !rules.pad;
    const auto rows = !fused                  ? record_rows
                      : rules.missing.empty() ? typed_rows<false>
                                              : typed_rows<true>;
    if (!rows(in, s, t, rules, error, lines))
        return false;
    if (!error.empty()) {
        map_line(error, lines);
        return false;
    }
    t.packed = in.packed_size();
    if (t.rows > 0) // a table of no rows keeps the columns' starting counts
        take_extents(t.cols, s.extents);
    finish_columns(text, t);
    return true;
}

} // namespace

bool survey(std::string &text, table_shape &t, const read_rules &rules, std::string &error,
            const table_form &form, const line_map &lines) {
    csv_dialect dialect;
    return reading_dialect(form, rules, dialect, error) &&
           survey_in(text, t, rules, error, form, lines, dialect, true);
}

bool survey_record_by_record(std::string &text, table_shape &t, const read_rules &rules,
                             std::string &error, const table_form &form, const line_map &lines) {
    csv_dialect dialect;
    return reading_dialect(form, rules, dialect, error) &&
           survey_in(text, t, rules, error, form, lines, dialect, false);
}

} // namespace lh
