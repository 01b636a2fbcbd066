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
// order mark) become CR, which no field holds any more.
#ifndef LUMZPRLS_TOOLS_READING_CSV_H
#define LUMZPRLS_TOOLS_READING_CSV_H

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace lh {

class csv_reader {
  public:
    // `delimiter` separates fields; it is no quote, line end or NUL.
    explicit csv_reader(std::string &text, char delimiter = ',');

    // Reads the next record into `fields`, each ending at a NUL in the text.
    // Returns false at the end of the text or on malformed input; then
    // `error` says what and where, or is empty at the end.
    bool next(std::vector<std::string_view> &fields, std::string &error);
    long line() const { return record_line_; } // where the last record began
    // The fields read so far lie in text.data() up to here, the last NUL
    // included.
    size_t packed_size() const { return packed_; }
    static constexpr char filler = '\r';

  private:
    bool at_end();
    void line_break(); // at a CR, LF or CRLF: steps over it
    bool nul_at(size_t pos, std::string &error) const;

    std::string &text_;
    const bool *plain_stops_; // bytes that end an unquoted field
    bool own_stops_[256];     // those of a delimiter other than the comma
    char delimiter_;
    size_t pos_ = 0; // next byte to read
    size_t packed_ = 0;
    size_t line_start_ = 0;
    size_t more_at_ = 0; // a byte that is no line end, once one was seen at or after pos_
    long line_ = 1;
    long record_line_ = 0;
};

// Steps through the fields a csv_reader left: each call gives the next one
// and its length.
class packed_fields {
  public:
    explicit packed_fields(const char *start) : p_(start) {}
    const char *next(size_t &size) {
        while (*p_ == csv_reader::filler)
            p_++;
        const char *f = p_;
        size = strlen(f);
        p_ += size + 1;
        return f;
    }

  private:
    const char *p_;
};

} // namespace lh

#endif
