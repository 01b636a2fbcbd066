#include "reading/csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lh {

namespace {

csv_dialect separated_by(char delimiter) {
    csv_dialect d;
    d.delimiter = delimiter;
    return d;
}

} // namespace

csv_reader::csv_reader(std::string &text, char delimiter)
    : csv_reader(text, separated_by(delimiter)) {}

csv_reader::csv_reader(std::string &text, const csv_dialect &dialect, size_t longest)
    : text_(text), plain_stops_(csv_stops.plain), own_stops_{}, delimiter_(dialect.delimiter),
      dialect_(dialect), longest_(longest), skip_left_(dialect.skip) {
    // The comma keeps the table made at compile time.
    if (delimiter_ != ',') {
        for (unsigned char c : {(unsigned char)delimiter_, (unsigned char)'\r', (unsigned char)'\n',
                                (unsigned char)'\0'})
            own_stops_[c] = true;
        plain_stops_ = own_stops_;
    }
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) { // a byte order mark is no data
        pos_ = line_start_ = more_at_ = 3;
        text_.replace(0, 3, 3, filler);
    }
    // No field of a text of at most `longest` bytes is longer: the quick
    // path need not look.
    path_ = dialect.field_rules() || text_.size() > longest ? slower
            : dialect.line_rules()                          ? quick_after_lines
                                                            : quick;
    for (unsigned char c : {(unsigned char)delimiter_, (unsigned char)'\r', (unsigned char)'\n',
                            (unsigned char)'\0', (unsigned char)dialect.escape})
        run_stops_[c] = true;
    for (unsigned char c : {(unsigned char)'"', (unsigned char)'\r', (unsigned char)'\n',
                            (unsigned char)'\0', (unsigned char)dialect.escape})
        quoted_run_stops_[c] = true;
    for (char c : {' ', '\t'})
        if (is_space(c))
            run_stops_[(unsigned char)c] = true;
}

void csv_reader::line_break() {
    if (text_[pos_++] == '\r' && pos_ < text_.size() && text_[pos_] == '\n')
        pos_++;
    line_++;
    line_start_ = pos_;
}

bool csv_reader::nul_at(size_t pos, std::string &error) const {
    return field_error(line_, pos - line_start_ + 1, "a NUL byte, which no text holds", error);
}

bool csv_reader::field_error(long line, size_t column, const char *what, std::string &error) const {
    error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
    return false;
}

// What a field may hold, beyond which it is bad input; out of the way of
// the quick path.
bool csv_reader::too_long(long line, size_t column, std::string &error) const {
    const std::string what =
        "a field longer than " + std::to_string(longest_) + " bytes, the most a text value holds";
    return field_error(line, column, what.c_str(), error);
}

bool csv_reader::too_many_lines(long line, size_t column, std::string &error) const {
    const std::string what =
        "a field of more than " + std::to_string(most_cell_lines) + " lines, the most a cell holds";
    return field_error(line, column, what.c_str(), error);
}

// Most records open at once with a byte of their own; the rest pass the
// line rules. Inlined: it runs once a record.
inline __attribute__((always_inline)) bool csv_reader::lines_ahead(std::string &error) {
    if (skip_left_ == 0 && pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != '\r' && c != '\n' && c != dialect_.comment)
            return true;
    }
    return (skip_left_ == 0 || skip_lines(error)) && record_ahead(error);
}

// The fields of a record as they are handed out, into the room the record
// before left in the vector.
class record_fields {
  public:
    explicit record_fields(std::vector<std::string_view> &fields)
        : fields_(fields), next_(fields.data()), room_(fields.data() + fields.size()) {}
    ~record_fields() { fields_.resize((size_t)(next_ - fields_.data())); }
    void put(const char *f, size_t size) {
        if (next_ == room_)
            grow();
        *next_++ = std::string_view(f, size);
    }

  private:
    __attribute__((noinline)) void grow() {
        const size_t count = (size_t)(next_ - fields_.data());
        fields_.resize(std::max<size_t>(2 * count, 16));
        next_ = fields_.data() + count;
        room_ = fields_.data() + fields_.size();
    }
    std::vector<std::string_view> &fields_;
    std::string_view *next_, *room_;
};

// Every byte is read at pos_ before anything is written at or before it: a
// field's text only moves down, when a doubled quote or a CRLF inside quotes
// shortens it, and what it leaves behind (quotes, separators, the rest of a
// line end) becomes filler.
bool csv_reader::next(std::vector<std::string_view> &fields, std::string &error) {
    error.clear();
    if (path_ != quick) {
        if (path_ == slower) {
            fields.clear();
            return next_in_dialect(fields, error);
        }
        if (!lines_ahead(error)) {
            fields.clear();
            return false;
        }
    } else if (at_end()) {
        fields.clear();
        return false;
    }
    record_fields out(fields);
    return quick_record(out, error);
}

// A quoted field on the quick path, from its opening quote at pos_: its
// text ends up from the byte after that quote to `end`, pos_ past its
// closing quote.
bool csv_reader::quoted_field(char *t, size_t n, size_t &end, std::string &error) {
    const long opened = line_;
    const size_t opened_column = pos_ - line_start_ + 1;
    t[pos_] = filler; // the opening quote
    const char *const text_end = t + n + 1;
    size_t r = ++pos_, w = r;
    for (;;) {
        const size_t stop = (size_t)(run_end(t + r, text_end, '"', csv_stops.quoted) - t);
        if (w != r) // text removed before: the run moves down
            memmove(t + w, t + r, stop - r);
        w += stop - r;
        pos_ = r = stop;
        if (r >= n)
            return field_error(opened, opened_column, "a quoted field is not closed", error);
        const char ch = t[r];
        if (ch == '"') {
            if (t[r + 1] == '"') {
                t[w++] = '"';
                r += 2;
                continue;
            }
            pos_ = r + 1;
            break;
        }
        if (ch == '\0')
            return nul_at(r, error);
        line_break();
        r = pos_;
        t[w++] = '\n';
    }
    end = w;
    if (pos_ < n && t[pos_] != delimiter_ && t[pos_] != '\n' && t[pos_] != '\r')
        return field_error(line_, pos_ - line_start_ + 1, "text after a closing quote", error);
    if (line_ - opened >= most_cell_lines)
        return too_many_lines(opened, opened_column, error);
    return true;
}

// ---- the line rules, and the slower path for the field rules ----
//
// The same in-place rules: a byte is read before anything is written at or
// before it, since an escape, a doubled quote or a line end only shortens a
// field, and every byte between two fields (a skipped line, a comment line,
// spaces trimmed away) becomes filler.

bool csv_reader::next_in_dialect(std::vector<std::string_view> &fields, std::string &error) {
    if (!lines_ahead(error))
        return false;
    record_line_ = line_;
    const size_t n = text_.size();
    char *t = &text_[0];
    record_fields out(fields);
    for (;;) {
        size_t start, end;
        if (!read_field(start, end, error))
            return false;
        out.put(t + start, end - start);
        if (t[pos_] != delimiter_) {
            pos_ = end_record(t, n, pos_, end);
            return true;
        }
        seal(t, end, ++pos_);
    }
}

// Skipped lines are physical lines: a quote in one opens nothing, and its
// line end ends it.
bool csv_reader::skip_lines(std::string &error) {
    for (; skip_left_ > 0 && pos_ < text_.size(); skip_left_--) {
        if (!pass_line(error))
            return false;
        skipped_++;
    }
    skip_left_ = 0;
    return true;
}

bool csv_reader::pass_line(std::string &error) {
    const size_t n = text_.size();
    char *t = &text_[0];
    for (; pos_ < n && t[pos_] != '\r' && t[pos_] != '\n'; pos_++) {
        if (t[pos_] == '\0')
            return nul_at(pos_, error);
        t[pos_] = filler;
    }
    if (pos_ < n) {
        const size_t from = pos_;
        line_break();
        memset(t + from, filler, pos_ - from);
    }
    return true;
}

// At a record's start, the lines that are no records (comment lines, and
// blank lines where those are skipped) are passed. False at the end of the
// table, when only line ends and such lines are left, or on an error.
bool csv_reader::record_ahead(std::string &error) {
    const size_t n = text_.size();
    for (;;) {
        if (pos_ >= n)
            return false;
        const char c = text_[pos_];
        const bool blank = c == '\r' || c == '\n';
        if ((dialect_.comment && c == dialect_.comment) ||
            (blank && dialect_.blank_lines_skipped)) {
            if (!pass_line(error))
                return false;
            continue;
        }
        return !blank || !rest_is_no_records();
    }
}

// Only line ends and comment lines from pos_, a line's start, on.
bool csv_reader::rest_is_no_records() {
    if (pos_ < more_at_)
        return false;
    const char *t = text_.data();
    const size_t n = text_.size();
    size_t i = pos_;
    for (;;) {
        while (i < n && (t[i] == '\r' || t[i] == '\n'))
            i++;
        if (i >= n)
            return true;
        if (!dialect_.comment || t[i] != dialect_.comment)
            break;
        while (i < n && t[i] != '\r' && t[i] != '\n' && t[i] != '\0')
            i++;
        if (i < n && t[i] == '\0')
            break; // for the reader to refuse
    }
    more_at_ = i + 1;
    return false;
}

// At the escape byte: the byte after it is field text, and a line end after
// it (CR, LF or CRLF) a line break in the cell, as inside quotes.
bool csv_reader::escaped(char *t, size_t &w, std::string &error) {
    if (pos_ + 1 >= text_.size())
        return field_error(line_, pos_ - line_start_ + 1, "an escape at the end of the table",
                           error);
    const char c = t[pos_ + 1];
    if (c == '\0')
        return nul_at(pos_ + 1, error);
    pos_++;
    if (c == '\r' || c == '\n') {
        line_break();
        t[w++] = '\n';
        return true;
    }
    t[w++] = c;
    pos_++;
    return true;
}

// A field from pos_: its text ends up in [start, end), pos_ at what follows
// it (a separator, a line end or the end of the text).
bool csv_reader::read_field(size_t &start, size_t &end, std::string &error) {
    const size_t n = text_.size();
    char *t = &text_[0];
    while (is_space(t[pos_])) // the string's own NUL is no space
        t[pos_++] = filler;
    const long line = line_;
    const size_t column = pos_ - line_start_ + 1;
    size_t w;
    if (t[pos_] == '"') {
        t[pos_] = filler;
        start = w = ++pos_;
        for (;;) {
            size_t r = pos_;
            while (!quoted_run_stops_[(unsigned char)t[r]])
                t[w++] = t[r++];
            pos_ = r;
            if (pos_ >= n)
                return field_error(line, column, "a quoted field is not closed", error);
            const char ch = t[pos_];
            if (ch == '\0')
                return nul_at(pos_, error);
            if (ch == '"') {
                if (t[pos_ + 1] == '"') {
                    t[w++] = '"';
                    pos_ += 2;
                    continue;
                }
                pos_++;
                break;
            }
            if (ch == dialect_.escape) {
                if (!escaped(t, w, error))
                    return false;
                continue;
            }
            line_break();
            t[w++] = '\n';
        }
        end = w;
        while (is_space(t[pos_]))
            pos_++;
        if (pos_ < n && t[pos_] != delimiter_ && t[pos_] != '\n' && t[pos_] != '\r')
            return field_error(line_, pos_ - line_start_ + 1, "text after a closing quote", error);
    } else {
        start = w = pos_;
        size_t kept = w; // where the text ends but for spaces trimmed away
        for (;;) {
            size_t r = pos_;
            while (!run_stops_[(unsigned char)t[r]])
                t[w++] = t[r++];
            if (r != pos_)
                kept = w;
            pos_ = r;
            if (pos_ >= n)
                break;
            const char ch = t[pos_];
            if (ch == delimiter_ || ch == '\r' || ch == '\n')
                break;
            if (ch == '\0')
                return nul_at(pos_, error);
            if (ch == dialect_.escape) {
                if (!escaped(t, w, error))
                    return false;
                kept = w;
                continue;
            }
            t[w++] = ch; // a space or tab: the field's, if more text follows
            pos_++;
        }
        end = kept;
    }
    if (line_ - line >= most_cell_lines)
        return too_many_lines(line, column, error);
    if (end - start > longest_)
        return too_long(line, column, error);
    return true;
}

} // namespace lh
