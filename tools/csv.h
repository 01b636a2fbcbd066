// A CSV reader for comma-separated tables with quoted fields: a quoted field
// may hold commas, line breaks and doubled quotes. Records end at LF, CRLF or
// a CR alone; a line break inside quotes is kept as LF. Line ends after the
// last record are no records. A NUL byte is no text: it is bad input.
#ifndef LUMZPRLS_TOOLS_CSV_H
#define LUMZPRLS_TOOLS_CSV_H

#include <string>
#include <vector>

class csv_reader {
  public:
    explicit csv_reader(const std::string &text);

    // Reads the next record into `fields` (reusing their storage). Returns
    // false at the end of the text or on malformed input; then `error` says
    // what and where, or is empty at the end.
    bool next(std::vector<std::string> &fields, std::string &error);
    long line() const { return record_line_; } // where the last record began

  private:
    bool at_end();
    void line_break(); // at a CR, LF or CRLF: steps over it
    bool nul_at(size_t pos, std::string &error) const;

    const std::string &text_;
    size_t pos_ = 0;
    size_t line_start_ = 0;
    size_t more_at_ = 0; // a byte that is no line end, once one was seen at or after pos_
    long line_ = 1;
    long record_line_ = 0;
};

#endif
