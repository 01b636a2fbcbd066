#include "reading/csv.h"

#include <cstdint>

namespace lh {

namespace {

// Bytes that end a run of field text: unquoted, the separators and line
// ends; quoted, the quote and line ends. Both stop at a NUL, which the
// string also keeps after its last byte, so a run needs no bounds check.
struct stop_table {
    bool plain[256], quoted[256];
};
constexpr stop_table make_stops() {
    stop_table t{};
    for (unsigned char c : {',', '\r', '\n', '\0'})
        t.plain[c] = true;
    for (unsigned char c : {'"', '\r', '\n', '\0'})
        t.quoted[c] = true;
    return t;
}
constexpr stop_table stops = make_stops();

} // namespace

csv_reader::csv_reader(std::string &text, char delimiter)
    : text_(text), plain_stops_(stops.plain), own_stops_{}, delimiter_(delimiter) {
    // The comma keeps the table made at compile time.
    if (delimiter != ',') {
        for (unsigned char c : {delimiter, '\r', '\n', '\0'})
            own_stops_[c] = true;
        plain_stops_ = own_stops_;
    }
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) { // a byte order mark is no data
        pos_ = line_start_ = more_at_ = 3;
        text_.replace(0, 3, 3, filler);
    }
}

// Only line ends left: the table is over.
bool csv_reader::at_end() {
    if (pos_ < more_at_)
        return false;
    // Most records start at once with a byte of their own.
    if (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') {
        more_at_ = pos_ + 1;
        return false;
    }
    more_at_ = text_.find_first_not_of("\r\n", pos_);
    return more_at_ == std::string::npos;
}

void csv_reader::line_break() {
    if (text_[pos_++] == '\r' && pos_ < text_.size() && text_[pos_] == '\n')
        pos_++;
    line_++;
    line_start_ = pos_;
}

bool csv_reader::nul_at(size_t pos, std::string &error) const {
    error = "line " + std::to_string(line_) + ", column " + std::to_string(pos - line_start_ + 1) +
            ": a NUL byte, which no text holds";
    return false;
}

// Every byte is read at pos_ before anything is written at or before it: a
// field's text only moves down, when a doubled quote or a CRLF inside quotes
// shortens it, and what it leaves behind (quotes, separators, the rest of a
// line end) becomes filler.
bool csv_reader::next(std::vector<std::string_view> &fields, std::string &error) {
    error.clear();
    fields.clear();
    if (at_end())
        return false;
    record_line_ = line_;
    const size_t n = text_.size();
    char *t = &text_[0];
    for (;;) {
        size_t start = pos_, end;
        if (t[pos_] == '"') {
            const long opened = line_;
            const size_t opened_column = pos_ - line_start_ + 1;
            t[pos_] = filler; // the opening quote
            start = ++pos_;
            end = start;
            for (;;) {
                size_t r = pos_, w = end;
                if (r == w) { // nothing removed yet: the text is where it belongs
                    while (!stops.quoted[(unsigned char)t[r]])
                        r++;
                    w = r;
                } else {
                    while (!stops.quoted[(unsigned char)t[r]])
                        t[w++] = t[r++];
                }
                pos_ = r;
                end = w;
                if (pos_ >= n) {
                    error = "line " + std::to_string(opened) + ", column " +
                            std::to_string(opened_column) + ": a quoted field is not closed";
                    return false;
                }
                const char ch = t[pos_];
                if (ch == '"') {
                    pos_++;
                    if (t[pos_] == '"') {
                        t[end++] = '"';
                        pos_++;
                        continue;
                    }
                    break;
                }
                if (ch == '\0')
                    return nul_at(pos_, error);
                line_break();
                t[end++] = '\n';
            }
            if (pos_ < n && t[pos_] != delimiter_ && t[pos_] != '\n' && t[pos_] != '\r') {
                error = "line " + std::to_string(line_) + ", column " +
                        std::to_string(pos_ - line_start_ + 1) + ": text after a closing quote";
                return false;
            }
        } else {
            size_t r = pos_;
            const bool *plain = plain_stops_;
            while (!plain[(unsigned char)t[r]])
                r++;
            pos_ = end = r;
            if (pos_ < n && t[pos_] == '\0')
                return nul_at(pos_, error);
        }
        fields.emplace_back(t + start, end - start);
        const bool more = pos_ < n && t[pos_] == delimiter_;
        if (more)
            pos_++;
        else if (pos_ < n)
            line_break();
        // The NUL goes where the field ends, behind pos_ now or on the
        // string's own terminator; up to pos_ is filler.
        t[end] = '\0';
        for (size_t k = end + 1; k < pos_; k++)
            t[k] = filler;
        packed_ = end + 1;
        if (!more)
            return true;
    }
}

} // namespace lh
