// The survey of a table and the one column record it makes, which the
// reference host's routines read. The survey's promise: every number of a
// column shows, in that column's format, as the value written in the table;
// the reference host totals shares from the shown values on that promise.
#ifndef LUMZPRLS_TOOLS_SURVEY_SURVEY_H
#define LUMZPRLS_TOOLS_SURVEY_SURVEY_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reading/csv.h"

namespace lh {

// One column: its type, narrowed as its values are seen (i 32 bits, L 64
// bits, f a double, c text), and how the listing shows it. Every number is
// read as an exact decimal first, so the column knows the most places and
// digits any value has.
struct column {
    std::string name; // the heading
    char type = 'i';
    // 'c' text, 'i' whole number, 'f' fixed decimals, 'e' scientific, 'g' shortest number
    char format = 'c';
    int decimals = 0; // places for 'f'; digits after the point for 'e'
    size_t longest = 0;
    int64_t places = 0;     // most decimal places of a value, trailing zeros counted
    int64_t figures = 1;    // most significant digits of a value, trailing zeros counted
    int64_t int_digits = 1; // most digits ahead of the point in fixed form
    bool exponent = false;
    bool any = false;
    bool as_written = false; // numbers shown as text by the exactness check: still right-aligned
    // The fewest places a usual number had, and whether any was written
    // otherwise than its cell shows it ("+5", ".5", "5.", "-0", exponents).
    int64_t fewest_places = INT64_MAX;
    bool unshown = false;
    // Every number of the column is written as its cell shows it: its text
    // is its cell's, as wide as its bytes.
    bool as_shown = false;
    // Shown as written: the format its numbers had, 'f' or 'e'.
    char number_format = 'c';
    // The value that made the column text, for a message to name: its line
    // in the table (0: none) and its text as read.
    long text_line = 0;
    std::string text_value = std::string();
};

// How fields are read: words that stand for a missing value, and whether a
// short row is filled with missing values (then a blank line is no row).
struct read_rules {
    std::vector<std::string> missing;
    bool pad = false;
    size_t longest_field = lh::longest_field; // bytes; a longer field is bad input
};

// How the table is written: its separator, whether its first line names
// the columns (without, the headings are the column numbers from 1), and
// the dialect it is written in.
struct table_form {
    char delimiter = ',';
    bool header = true;
    long skip = 0;     // lines before the header, not read
    char comment = 0;  // a line opening with it is no record
    char escape = 0;   // it makes the byte after it field text
    bool trim = false; // spaces and tabs around a field are no part of it
};

// The reader's rules for a table of this form read by these rules; false,
// with `error` set, when two of its bytes clash.
bool reading_dialect(const table_form &form, const read_rules &rules, csv_dialect &dialect,
                     std::string &error);

struct table_shape {
    std::vector<column> cols;
    bool header = true; // the first fields read are the headings, not a row
    long rows = 0;
    size_t packed = 0;        // bytes of the fields, read in place
    size_t header_fields = 0; // one fewer than the columns when the rows bring their names
    long names_line = 0;      // where the first row, which brought them, began
    // Padded rows, in order: the row (from 0) and the fields it has.
    std::vector<std::pair<long, size_t>> short_rows;
};

// Steps through the rows the survey packed, the header passed over; a
// padded row's missing fields are empty.
class packed_rows {
  public:
    packed_rows(const char *text, const table_shape &t);
    LH_BLOCKS void next(std::vector<std::string_view> &row);
    // Or a row read where it lies: where its fields start and how many of
    // them it has (the rest missing), then where the reader left off.
    const char *start_row(size_t &have);
    void end_row(const char *next) { in_ = packed_fields(next, end_); }
    const char *text_end() const { return end_; }

  private:
    size_t fields_ahead();
    const char *end_;
    packed_fields in_;
    const table_shape &t_;
    long row_ = 0;
    size_t short_ = 0;
};

// Where the lines of a piece of a table lie in the table: its first
// `opening` lines are the table's own, the rest `offset` lines further on.
struct line_map {
    long opening = 0;
    long offset = 0;
    long operator()(long line) const { return line > opening ? line + offset : line; }
};

// The one reading of the table: check its form and infer the column types
// and formats. It leaves `text` as its fields back to back (csv_reader).
// Missing words become empty fields where they lie. Messages name lines
// of the table `lines` maps the text to.
bool survey(std::string &text, table_shape &t, const read_rules &rules, std::string &error,
            const table_form &form = table_form(), const line_map &lines = line_map());
// The same survey with each record read whole before its fields are
// typed, as the dialects read: for tests to hold the two to one result.
bool survey_record_by_record(std::string &text, table_shape &t, const read_rules &rules,
                             std::string &error, const table_form &form = table_form(),
                             const line_map &lines = line_map());

// A field equal to a missing word is emptied where it lies: its bytes become
// filler, which no reader of the packed fields sees.
void blank_missing(std::vector<std::string_view> &fields, const read_rules &rules);

// A table surveyed in pieces, each a table of its own with the same header:
// merging the pieces' columns in turn, then settling the result, gives the
// record that one survey of the whole table makes. Between the two, when
// choose_merged_formats says so, every piece is checked again against the
// merged formats, as the whole survey checks every value.
void merge_columns(std::vector<column> &into, const std::vector<column> &piece);
bool choose_merged_formats(std::vector<column> &cols);
void check_piece(const char *packed, const table_shape &piece, std::vector<column> &cols);
void settle_merged(std::vector<column> &cols);

// "1 field", "3 fields".
std::string count_of(size_t n, const char *thing);

inline std::string quoted_name(const std::string &name) {
    return "'" + name + "'";
}

} // namespace lh

#endif
