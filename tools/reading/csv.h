// A CSV reader for tables of separated fields (commas unless told another
// byte) with quoted fields: a quoted field may hold separators, line breaks
// and doubled quotes. Records end at LF, CRLF or
// a CR alone; a line break inside quotes is kept as LF. Line ends after the
// last record are no records. A NUL byte is no text: it is bad input.
//
// The reader works in place, so the table is read once and the fields it
// hands out point into it for as long as the text lives: each field ends
// with a NUL where it lies (a quoted one, unquoted, starts after its quote),
// and the bytes left between fields (quotes, the rest of a line end, a byte
// order mark, lines that are no records) become CR, which no field holds any
// more.
#ifndef LUMZPRLS_TOOLS_READING_CSV_H
#define LUMZPRLS_TOOLS_READING_CSV_H

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "reading/byte_runs.h"

namespace lh {

// How a table is written, beyond its separator. The reader's quick path
// reads the default and the line rules; the field rules take a slower one.
struct csv_dialect {
    char delimiter = ',';
    long skip = 0;     // physical lines before the first record, passed over unread
    char comment = 0;  // a line opening with this byte is no record (0: none)
    char escape = 0;   // this byte makes the byte after it field text (0: none)
    bool trim = false; // spaces and tabs around a field, outside quotes, are no part of it
    bool blank_lines_skipped = false; // a blank line is no record
    // Rules for lines that are no records, read between records, and rules
    // for the bytes of a field.
    bool line_rules() const { return skip || comment || blank_lines_skipped; }
    bool field_rules() const { return escape || trim; }
};

// The longest field a text value holds: the reference host keeps a stored
// text, and its NUL, in one string, which on these 32-bit builds holds at
// most 2^30 - 1 bytes. The descriptor's 32-bit length takes more: even the
// field fitted to --max-width, 2n + 3 bytes at most.
constexpr size_t longest_field = (1u << 30) - 2;
// The most lines a cell holds: the reference host counts a cell's lines in
// 16 bits.
constexpr long most_cell_lines = 65535;

// Bytes that end a run of field text: unquoted, the separators and line
// ends; quoted, the quote and line ends. Both stop at a NUL, which the
// string also keeps after its last byte, so a run needs no bounds check.
struct csv_stop_table {
    bool plain[256], quoted[256];
};
constexpr csv_stop_table make_csv_stops() {
    csv_stop_table t{};
    for (unsigned char c : {',', '\r', '\n', '\0'})
        t.plain[c] = true;
    for (unsigned char c : {'"', '\r', '\n', '\0'})
        t.quoted[c] = true;
    return t;
}
inline constexpr csv_stop_table csv_stops = make_csv_stops();

class csv_reader {
  public:
    // `delimiter` separates fields; it is no quote, line end or NUL.
    explicit csv_reader(std::string &text, char delimiter = ',');
    // A field longer than `longest` bytes, as read, is bad input.
    csv_reader(std::string &text, const csv_dialect &dialect, size_t longest = longest_field);

    // Reads the next record into `fields`, each ending at a NUL in the text.
    // Returns false at the end of the text or on malformed input; then
    // `error` says what and where, or is empty at the end.
    LH_BLOCKS bool next(std::vector<std::string_view> &fields, std::string &error);
    // Or, on the quick path only, hands each field of the next record to
    // out.put(start, size) as the scan finds it, so a reader of the fields
    // takes them while their bytes are at hand; each ends at its NUL once
    // this returns. The same results and errors as next.
    template <class Out>
    __attribute__((always_inline)) LH_BLOCKS bool next_to(Out &out, std::string &error);
    bool on_quick_path() const { return path_ == quick; }
    long line() const { return record_line_; } // where the last record began
    // Lines the dialect's skip passed over: fewer than it asks when the
    // text ends first.
    long lines_skipped() const { return skipped_; }
    // The fields read so far lie in text.data() up to here, the last NUL
    // included.
    size_t packed_size() const { return packed_; }
    const char *data() const { return text_.data(); }
    static constexpr char filler = '\r';

  private:
    bool at_end();
    template <class Out>
    __attribute__((always_inline)) LH_BLOCKS bool quick_record(Out &out, std::string &error);
    template <class Out>
    LH_BLOCKS size_t plain_fields(char *t, size_t n, size_t pos, char delimiter, Out &out);
    LH_BLOCKS bool plain_quoted(char *t, size_t n, char delimiter, size_t &end);
    LH_BLOCKS bool quoted_field(char *t, size_t n, size_t &end, std::string &error);
    void seal(char *t, size_t end, size_t next);
    size_t end_record(char *t, size_t n, size_t pos, size_t end);
    void line_break(); // at a CR, LF or CRLF: steps over it
    bool nul_at(size_t pos, std::string &error) const;
    bool field_error(long line, size_t column, const char *what, std::string &error) const;
    __attribute__((noinline, cold)) bool too_long(long line, size_t column,
                                                  std::string &error) const;
    __attribute__((noinline, cold)) bool too_many_lines(long line, size_t column,
                                                        std::string &error) const;
    // The slower path, for the field rules.
    bool next_in_dialect(std::vector<std::string_view> &fields, std::string &error);
    bool lines_ahead(std::string &error); // the line rules, at a record's start
    bool skip_lines(std::string &error);
    bool pass_line(std::string &error); // to the next line's start, its bytes filler
    bool record_ahead(std::string &error);
    bool rest_is_no_records();
    bool read_field(size_t &start, size_t &end, std::string &error);
    bool escaped(char *t, size_t &w, std::string &error); // at the escape byte
    bool is_space(char c) const {
        return dialect_.trim && (c == ' ' || c == '\t') && c != delimiter_;
    }

    std::string &text_;
    const bool *plain_stops_; // bytes that end an unquoted field
    bool own_stops_[256];     // those of a delimiter other than the comma
    char delimiter_;
    csv_dialect dialect_;
    // The quick path, the quick path after the line rules, or the slower
    // path.
    enum path_kind : unsigned char { quick, quick_after_lines, slower };
    path_kind path_ = quick;
    // Bytes that end a run of field text on the slower path, unquoted and
    // quoted: those of the quick path, and the escape byte, and (under trim)
    // spaces and tabs.
    bool run_stops_[256] = {}, quoted_run_stops_[256] = {};
    size_t longest_;
    long skip_left_;
    long skipped_ = 0;
    size_t pos_ = 0; // next byte to read
    size_t packed_ = 0;
    size_t line_start_ = 0;
    size_t more_at_ = 0; // a byte that is no line end, once one was seen at or after pos_
    long line_ = 1;
    long record_line_ = 0;
};

// ---- the quick path, here for each kind of field taker ----

template <class Out> inline bool csv_reader::next_to(Out &out, std::string &error) {
    error.clear();
    return !at_end() && quick_record(out, error);
}

// Only line ends left: the table is over. Inlined: it runs once a record.
inline __attribute__((always_inline)) bool csv_reader::at_end() {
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

// A field's text ends at `end` with a NUL where it lies (behind the read
// position now, or on the string's own terminator), and the bytes after
// it up to `next`, where the next field or record starts, become filler.
inline __attribute__((always_inline)) void csv_reader::seal(char *t, size_t end, size_t next) {
    t[end] = '\0';
    for (size_t k = end + 1; k < next; k++)
        t[k] = filler;
}

// A record's last field, its text ending at `end`, and what follows at pos:
// a line end, stepped over, or the end of the text.
inline __attribute__((always_inline)) size_t csv_reader::end_record(char *t, size_t n, size_t pos,
                                                                    size_t end) {
    if (pos < n) {
        if (t[++pos] == '\n' && t[pos - 1] == '\r')
            pos++;
        line_++;
        line_start_ = pos;
    }
    seal(t, end, pos);
    packed_ = end + 1;
    return pos;
}

template <class Out> inline bool csv_reader::quick_record(Out &out, std::string &error) {
    record_line_ = line_;
    const size_t n = text_.size();
    char *const t = &text_[0];
    const char delimiter = delimiter_; // a local: writes through t could alias a member
    size_t pos = pos_, end;
    for (;;) {
        if (t[pos] == '"') {
            pos_ = pos;
            if (!plain_quoted(t, n, delimiter, end) && !quoted_field(t, n, end, error))
                return false;
            out.put(t + pos + 1, end - pos - 1);
            pos = pos_;
        } else {
            pos = end = plain_fields(t, n, pos, delimiter, out);
        }
        if (t[pos] != delimiter)
            break;
        seal(t, end, ++pos);
    }
    if (t[pos] == '\0' && pos < n) {
        pos_ = pos;
        return nul_at(pos, error);
    }
    pos_ = end_record(t, n, pos, end);
    return true;
}

// Unquoted fields from pos, each handed out and each but the last ended
// with a NUL on its separator, for as long as each ends at a separator and
// the next opens with no quote; returns where the last one stops. Each
// block of sixteen bytes is looked at once, for all the fields that end in
// it, and a long field's middle 64 bytes at a time.
template <class Out>
inline __attribute__((always_inline)) size_t csv_reader::plain_fields(char *t, size_t n, size_t pos,
                                                                      char delimiter, Out &out) {
#if LH_HAVE_BLOCKS
    for (size_t base = pos; n + 1 - base >= 16; base += 16) { // the terminator stops every run
        unsigned mask = stop_mask(t + base, delimiter);
        // A long field: on past this block 64 bytes a look.
        if (!mask)
            base = (size_t)(past_clean_runs(t + base, t + n + 1, delimiter) - t);
        for (; mask; mask &= mask - 1) {
            const size_t stop = base + (size_t)__builtin_ctz(mask);
            out.put(t + pos, stop - pos);
            if (t[stop] != delimiter || t[stop + 1] == '"')
                return stop;
            t[stop] = '\0';
            pos = stop + 1;
        }
    }
#endif
    // The last bytes of the text, fewer than a block: a byte at a time.
    const size_t stop = (size_t)(run_end(t + pos, t + n + 1, delimiter, plain_stops_) - t);
    out.put(t + pos, stop - pos);
    return stop;
}

// Most quoted fields hold no quote, line break or NUL, and end where their
// closing quote is followed by a separator or a line end: such a field,
// from its opening quote at pos_, is read here in one look. Its text ends
// at `end`, pos_ past its closing quote; false, with nothing written, for
// any other.
inline __attribute__((always_inline)) bool csv_reader::plain_quoted(char *t, size_t n,
                                                                    char delimiter, size_t &end) {
    const size_t stop = (size_t)(run_end(t + pos_ + 1, t + n + 1, '"', csv_stops.quoted) - t);
    if (stop >= n || t[stop] != '"') // a quote left open, or a line end or NUL in quotes
        return false;
    const char after = t[stop + 1]; // the terminator, at the end of the text
    if (!(after == delimiter || after == '\n' || after == '\r' || stop + 1 == n))
        return false;
    t[pos_] = filler; // the opening quote
    end = stop;
    pos_ = stop + 1;
    return true;
}

// Steps through the fields a csv_reader left: each call gives the next one
// and its length. Given where the packed fields end, it looks for each NUL
// in blocks; without, the library's strlen does.
class packed_fields {
  public:
    explicit packed_fields(const char *start) : p_(start), end_(nullptr) {}
    packed_fields(const char *start, const char *end) : p_(start), end_(end) {}
    const char *where() const { return p_; } // the next field, or the filler before it
    LH_BLOCKS const char *next(size_t &size) {
        const char *f = p_;
        while (*f == csv_reader::filler)
            f++;
        const char *nul = end_ ? nul_at_or_after(f, end_) : f + strlen(f);
        size = (size_t)(nul - f);
        p_ = nul + 1;
        return f;
    }
    // The next `count` fields into `out`: with the end known, every field
    // that ends in the block of sixteen bytes where the one before it ended
    // from one look at that block, while no filler comes between them (no
    // field holds a filler byte).
    LH_BLOCKS void next_fields(std::string_view *out, size_t count) {
        const char *p = p_;
        for (std::string_view *const last = out + count; out != last;) {
            while (*p == csv_reader::filler)
                p++;
#if LH_HAVE_BLOCKS
            if (end_ && end_ - p >= 16)
                if (unsigned mask = nul_mask(p)) {
                    const char *const base = p;
                    do {
                        const char *nul = base + __builtin_ctz(mask);
                        *out++ = std::string_view(p, (size_t)(nul - p));
                        p = nul + 1;
                        mask &= mask - 1;
                    } while (mask && out != last && *p != csv_reader::filler);
                    continue;
                }
#endif
            const char *nul = end_ ? nul_at_or_after(p, end_) : p + strlen(p);
            *out++ = std::string_view(p, (size_t)(nul - p));
            p = nul + 1;
        }
        p_ = p;
    }

  private:
    const char *p_, *end_;
};

} // namespace lh

#endif
